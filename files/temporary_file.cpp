#include "files/temporary_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace files {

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
    fd_ = FileDescriptor(::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (fd_.Valid()) return;
    if (!NoUnnamedFiles(errno)) ThrowSystemError(errno);
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = HiddenName(target_);
    // Guarded before it exists, so that no signal finds it unguarded.
    RemovalOnSignal& removal = removal_.emplace(folder_, name);
    int error = 0;
    const bool created = removal.Change([&] {
      const int fd = ::openat(folder_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      error = errno;
      fd_ = FileDescriptor(fd);
      return fd_.Valid();
    });
    if (created) {
      name_ = std::move(name);
      return;
    }
    removal_.reset();
    if (error != EEXIST) ThrowSystemError(error);
  }
  ThrowSystemError(EEXIST);
}

TemporaryFile::~TemporaryFile() {
  if (name_.empty()) return;
  removal_->Change([&] {
    ::unlinkat(folder_, name_.c_str(), 0);
    return false;
  });
}

// An unnamed file gets a name by linking its descriptor: directly where the
// kernel lets the process (always since 6.10; before, with
// CAP_DAC_READ_SEARCH), else through its /proc entry. Returns 0 or the
// error; it takes no lock, so that it may run as a guarded change.
int TemporaryFile::LinkUnnamed(const char* name, const char* proc_entry) const {
  if (::linkat(fd_.Get(), "", folder_, name, AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  if (::linkat(AT_FDCWD, proc_entry, folder_, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

void TemporaryFile::KeepUnderAName() {
  if (::fsync(fd_.Get()) != 0) ThrowSystemError(errno);
  if (Named()) return;
  const std::string proc_entry = "/proc/self/fd/" + std::to_string(fd_.Get());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = HiddenName(target_);
    RemovalOnSignal& removal = removal_.emplace(folder_, name);
    int error = 0;
    const bool linked = removal.Change([&] {
      error = LinkUnnamed(name.c_str(), proc_entry.c_str());
      return error == 0;
    });
    if (linked) {
      name_ = std::move(name);
      // The new name, too, reaches the device.
      const FileDescriptor folder(::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (folder.Valid() && ::fsync(folder.Get()) != 0 && errno != EINVAL) ThrowSystemError(errno);
      return;
    }
    removal_.reset();
    if (error != EEXIST) ThrowSystemError(error);
  }
  ThrowSystemError(EEXIST);
}

void TemporaryFile::Publish(bool replaces_a_file) {
  if (replaces_a_file && ::fsync(fd_.Get()) != 0) ThrowSystemError(errno);
  const std::string proc_entry = "/proc/self/fd/" + std::to_string(fd_.Get());
  if (Named()) {
    // Some file systems report failed writes only at the close.
    if (!fd_.Close()) ThrowSystemError(errno);
  } else if (!replaces_a_file) {
    // A new file takes its name in one step, unless one has appeared meanwhile.
    const int error = LinkUnnamed(target_.c_str(), proc_entry.c_str());
    if (error == 0) {
      Finish(false);
      return;
    }
    if (error != EEXIST) ThrowSystemError(error);
  }
  const auto rename_over_target = [&] { return ::renameat(folder_, name_.c_str(), folder_, target_.c_str()); };
  int error = 0;
  if (Named()) {
    removal_->Change([&] {
      error = rename_over_target() == 0 ? 0 : errno;
      return error != 0;
    });
  } else {
    // A link cannot replace a name, so the file is linked under a hidden name
    // and renamed over the target at once, in one guarded change: only
    // SIGKILL, between those two calls, can leave the hidden name.
    for (int attempt = 0;; ++attempt) {
      name_ = HiddenName(target_);
      RemovalOnSignal& removal = removal_.emplace(folder_, name_);
      bool linked = false;
      removal.Change([&] {
        error = LinkUnnamed(name_.c_str(), proc_entry.c_str());
        linked = error == 0;
        if (linked) error = rename_over_target() == 0 ? 0 : errno;
        return linked && error != 0;
      });
      if (linked) break;
      name_.clear();
      removal_.reset();
      if (error != EEXIST || attempt == 100) break;
    }
  }
  if (error != 0) {
    // The destructor removes a hidden name that could not be renamed.
    ThrowSystemError(error);
  }
  name_.clear();
  removal_.reset();
  Finish(replaces_a_file);
}

void TemporaryFile::PublishAsNew() {
  if (!Named()) {
    const std::string proc_entry = "/proc/self/fd/" + std::to_string(fd_.Get());
    // A link never replaces a name: EEXIST where one has appeared meanwhile.
    if (const int error = LinkUnnamed(target_.c_str(), proc_entry.c_str())) ThrowSystemError(error);
    Finish(false);
    return;
  }
  if (!fd_.Close()) ThrowSystemError(errno);
  int error = 0;
  removal_->Change([&] {
    // Where the file system has no rename that refuses a name in use, a
    // second link refuses it, and the hidden name goes afterwards.
    if (::renameat2(folder_, name_.c_str(), folder_, target_.c_str(), RENAME_NOREPLACE) == 0) return false;
    error = errno;
    if (error != EINVAL && error != ENOSYS) return true;
    error = ::linkat(folder_, name_.c_str(), folder_, target_.c_str(), 0) == 0 ? 0 : errno;
    if (error == 0) ::unlinkat(folder_, name_.c_str(), 0);
    return error != 0;
  });
  if (error != 0) ThrowSystemError(error);
  name_.clear();
  removal_.reset();
}

void TemporaryFile::Finish(bool flush_folder) {
  if (fd_.Valid() && !fd_.Close()) ThrowSystemError(errno);
  if (!flush_folder) return;
  // The folder must be opened for reading to be flushed. A file system that
  // cannot flush folders (EINVAL) has nothing more to do.
  const FileDescriptor folder(::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Valid() && ::fsync(folder.Get()) != 0 && errno != EINVAL) ThrowSystemError(errno);
}

}  // namespace files
