#include "main_window/picture/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/exceptions.h"
#include "platform/system_text.h"

namespace pictures {

namespace fs = std::filesystem;

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const { return fd_; }
  // Closes now, so that a failing close can be reported.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Large transfers go in steps of this size: the kernel then copies through
// the caches instead of streaming a whole picture at once, which is measurably faster.
constexpr std::size_t kIoStep = std::size_t{1} << 20;

bool WriteAll(int fd, FileParts parts) {
  for (std::span<const std::uint8_t> bytes : parts) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), kIoStep));
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (n == 0) return false;
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
  }
  return true;
}

// The mode a plain create would give a new file.
mode_t DefaultFileMode() {
  // umask can only be read by setting it, so it is read once.
  static const mode_t mask = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return 0666 & ~mask;
}

// Follows symbolic links by hand, so that a link to a file that does not
// exist yet still names where the file goes.
fs::path ResolveLinks(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
    const fs::path target = fs::read_symlink(path, error);
    if (error) return path;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;  // a loop: creating through it fails with the system's text
}

void WriteInPlace(const std::string& full, const fs::path& target, const FileWriter& write) {
  FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (fd.Get() < 0) throw platform::EFCreateError(full, platform::SystemText(errno));
  if (!write(fd.Get()) || !fd.Close()) throw platform::EWriteError();
}

}  // namespace

std::string FullPath(const std::string& path) {
  std::error_code error;
  fs::path full = fs::absolute(path, error);
  if (error) return path;
  return full.lexically_normal().string();
}

InputFile::InputFile(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw platform::EFOpenError(FullPath(path), platform::SystemText(errno));
  struct stat info {};
  int error = ::fstat(fd_, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
  if (error != 0) {
    ::close(fd_);
    throw platform::EFOpenError(FullPath(path), platform::SystemText(error));
  }
  if (S_ISREG(info.st_mode)) size_ = static_cast<std::uint64_t>(info.st_size);
}

InputFile::~InputFile() { ::close(fd_); }

std::size_t InputFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const {
  std::size_t filled = 0;
  while (filled < into.size()) {
    const ssize_t n = ::pread(fd_, into.data() + filled, std::min(into.size() - filled, kIoStep),
                              static_cast<off_t>(offset + filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw platform::EReadError();
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

std::vector<std::uint8_t> InputFile::ReadAll() const {
  // One read of the size the file had (plus a byte to see its end); files
  // that grew, pipes and devices are read on in larger steps.
  std::vector<std::uint8_t> bytes(size_ > 0 ? static_cast<std::size_t>(size_) + 1 : 65536);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = ::read(fd_, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw platform::EReadError();
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

void ReplaceFileContents(const std::string& path, std::span<const std::uint8_t> bytes) {
  ReplaceFileContents(path, FileParts{bytes});
}

void ReplaceFileContents(const std::string& path, FileParts bytes) {
  ReplaceFileWith(path, [bytes](int fd) { return WriteAll(fd, bytes); });
}

void ReplaceFileWith(const std::string& path, const FileWriter& write) {
  const std::string full = FullPath(path);
  const fs::path target = ResolveLinks(full);

  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) throw platform::EFCreateError(full, platform::SystemText(EISDIR));
  if (exists && !S_ISREG(old.st_mode)) return WriteInPlace(full, target, write);

  // The temporary's name must stay a valid name even for a long target name.
  std::string name = target.filename().string().substr(0, 200);
  std::string temporary = (target.parent_path() / ("." + name + ".XXXXXX")).string();
  FileDescriptor fd(::mkstemp(temporary.data()));
  if (fd.Get() < 0) throw platform::EFCreateError(full, platform::SystemText(errno));

  // The owner (which only a privileged user may set), then the permissions
  // of the file being replaced, as changing the owner clears set-id bits.
  // Failing to copy them loses no data, so it is no error.
  if (exists) (void)!::fchown(fd.Get(), old.st_uid, old.st_gid);
  (void)!::fchmod(fd.Get(), exists ? (old.st_mode & 07777) : DefaultFileMode());
  // No fsync: the rename already makes a failed or partial write harmless,
  // and forcing the picture to disk would make every save wait for the device.
  bool written = false;
  try {
    written = write(fd.Get());
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  written = fd.Close() && written;
  if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    throw platform::EWriteError();
  }
}

}  // namespace pictures
