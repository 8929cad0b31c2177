#include "main_window/picture/temporary_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace pictures {

namespace {

[[noreturn]] void ThrowSystemError(int error) { throw std::system_error(error, std::generic_category()); }

// ".name.XXXXXX", the target's name cut so that the whole stays a valid name.
std::string HiddenName(const std::string& target) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<unsigned char, 6> random{};
  if (::getrandom(random.data(), random.size(), GRND_NONBLOCK) != static_cast<ssize_t>(random.size())) {
    // Only uniqueness matters, and O_EXCL and linkat refuse a name in use.
    static std::atomic<unsigned> counter{0};
    const unsigned n = (counter++ + static_cast<unsigned>(::getpid())) * 2654435761u;
    std::memcpy(random.data(), &n, sizeof n);
  }
  // Built by appending: GCC 12 warns falsely (-Wrestrict) about "." + string at -O3.
  std::string name(".");
  name.append(target, 0, 200).append(".");
  for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name;
}

// What a file system without unnamed files answers to O_TMPFILE.
bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

TemporaryFile::TemporaryFile(int folder, std::string target, mode_t mode, TemporaryKind kind)
    : folder_(folder), target_(std::move(target)) {
  if (kind == TemporaryKind::UnnamedWherePossible) {
    fd_ = FileDescriptor(::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (fd_.Valid()) return;
    if (!NoUnnamedFiles(errno)) ThrowSystemError(errno);
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = HiddenName(target_);
    fd_ = FileDescriptor(::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd_.Valid()) {
      name_ = std::move(name);
      removal_.emplace(folder_, name_);
      return;
    }
    if (errno != EEXIST) ThrowSystemError(errno);
  }
  ThrowSystemError(EEXIST);
}

TemporaryFile::~TemporaryFile() {
  if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
}

// An unnamed file gets a name by linking its descriptor: directly where the
// kernel lets the process (always since 6.10; before, with
// CAP_DAC_READ_SEARCH), else through its /proc entry.
void TemporaryFile::NameUnnamed(const std::string& name) {
  if (::linkat(fd_.Get(), "", folder_, name.c_str(), AT_EMPTY_PATH) == 0) return;
  if (errno == EEXIST) ThrowSystemError(EEXIST);
  const std::string self = "/proc/self/fd/" + std::to_string(fd_.Get());
  if (::linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) != 0) ThrowSystemError(errno);
}

void TemporaryFile::Publish(bool replaces_a_file) {
  if (replaces_a_file && ::fsync(fd_.Get()) != 0) ThrowSystemError(errno);
  if (Named()) {
    // Some file systems report failed writes only at the close.
    if (!fd_.Close()) ThrowSystemError(errno);
  } else if (!replaces_a_file) {
    // A new file takes its name in one step, unless one has appeared meanwhile.
    try {
      NameUnnamed(target_);
      Finish(false);
      return;
    } catch (const std::system_error& e) {
      if (e.code().value() != EEXIST) throw;
    }
  }
  if (!Named()) {
    // A link cannot replace a name, so the file is linked under a hidden name
    // and renamed over the target; the hidden name is guarded meanwhile.
    for (int attempt = 0;; ++attempt) {
      std::string name = HiddenName(target_);
      try {
        NameUnnamed(name);
      } catch (const std::system_error& e) {
        if (e.code().value() != EEXIST || attempt == 100) throw;
        continue;
      }
      name_ = std::move(name);
      removal_.emplace(folder_, name_);
      break;
    }
  }
  if (::renameat(folder_, name_.c_str(), folder_, target_.c_str()) != 0) ThrowSystemError(errno);
  name_.clear();
  removal_.reset();
  Finish(replaces_a_file);
}

void TemporaryFile::Finish(bool flush_folder) {
  if (fd_.Valid() && !fd_.Close()) ThrowSystemError(errno);
  if (!flush_folder) return;
  // The folder must be opened for reading to be flushed. A file system that
  // cannot flush folders (EINVAL) has nothing more to do.
  const FileDescriptor folder(::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Valid() && ::fsync(folder.Get()) != 0 && errno != EINVAL) ThrowSystemError(errno);
}

}  // namespace pictures
