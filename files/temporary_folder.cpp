#include "files/temporary_folder.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace files {

namespace {

[[noreturn]] void ThrowSystemError(int error) { throw std::system_error(error, std::generic_category()); }

std::string RandomName() {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    // Only uniqueness matters, and mkdirat refuses a name in use.
    const auto n = static_cast<unsigned>(::getpid()) * 2654435761u ^ static_cast<unsigned>(std::rand());
    for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(n >> (i * 5));
  }
  std::string name = "quellmark-";
  for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name;
}

}  // namespace

std::string TemporaryFolderPath() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

PrivateTemporaryFolder::PrivateTemporaryFolder() {
  const std::string parent = TemporaryFolderPath();
  parent_ = FileDescriptor(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent_.Valid()) ThrowSystemError(errno);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = RandomName();
    // Guarded before it exists, so that no signal finds it unguarded.
    RemovalOnSignal& removal = removal_.emplace(parent_.Get(), name, true);
    int error = 0;
    const bool made = removal.Change([&] {
      const bool done = ::mkdirat(parent_.Get(), name.c_str(), 0700) == 0;
      error = errno;
      return done;
    });
    if (made) {
      name_ = std::move(name);
      path_ = (std::filesystem::path(parent) / name_).string();
      return;
    }
    removal_.reset();
    if (error != EEXIST) ThrowSystemError(error);
  }
  ThrowSystemError(EEXIST);
}

PrivateTemporaryFolder::~PrivateTemporaryFolder() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path_, error))
    std::filesystem::remove_all(entry.path(), error);
  removal_->Change([&] {
    ::unlinkat(parent_.Get(), name_.c_str(), AT_REMOVEDIR);
    return false;
  });
}

}  // namespace files
