#include "files/file_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "files/file_descriptor.h"
#include "files/save_target.h"
#include "files/temporary_folder.h"
#include "picture/picture_limits.h"
#include "platform/exceptions.h"
#include "platform/system_text.h"

namespace files {

namespace fs = std::filesystem;

namespace {

// Large transfers go in steps of this size: the kernel then copies through
// the caches instead of streaming a whole picture at once, which is measurably faster.
constexpr std::size_t kIoStep = std::size_t{1} << 20;

void WriteInPlace(FileDescriptor fd, const FileWriter& write) {
  if (!write(fd.Get()) || !fd.Close()) throw platform::EWriteError(errno);
}

// Where the new content is put together when the target itself must keep its
// inode: an unnamed (or, where the file system has none, a guarded hidden)
// file in $TMPDIR or /tmp, else memory.
class StagingFile {
 public:
  StagingFile(TemporaryKind kind, const std::string& target) {
    folder_ = FileDescriptor(::open(TemporaryFolderPath().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder_.Valid()) {
      try {
        file_.emplace(folder_.Get(), "quellmark-save-" + target, 0600, kind);
        return;
      } catch (const std::system_error&) {
        // No room for files there: memory holds the content instead.
      }
    }
    memory_ = FileDescriptor(::memfd_create("quellmark-save", MFD_CLOEXEC));
    if (!memory_.Valid()) throw std::system_error(errno, std::generic_category());
  }
  int Descriptor() const { return file_ ? file_->Descriptor() : memory_.Get(); }
  // The complete content on the device under a name, for as long as the
  // copy over the target lasts: what a SIGKILL or a power cut there leaves
  // is the whole new content beside the cut target. False when the flush
  // fails (memory has nothing to flush).
  bool Keep() {
    if (!file_) return true;
    try {
      file_->KeepUnderAName();
      return true;
    } catch (const std::system_error& e) {
      errno = e.code().value();
      return false;
    }
  }

 private:
  FileDescriptor folder_;
  std::optional<TemporaryFile> file_;  // removes itself unless published, which it never is
  FileDescriptor memory_;
};

// Copies the complete `from` to `to`: over its start, cut to the length and
// flushed when `over` (in place), else from where `to` stands (a stream).
// The old bytes are overwritten only here, after room for the new ones has
// been reserved where the file system can reserve it.
bool CopyStaged(int from, int to, bool over) {
  struct stat info {};
  if (::fstat(from, &info) != 0) return false;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (over && size > 0 && ::fallocate(to, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 &&
      (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
    return false;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, kIoStep)));
  for (std::uint64_t done = 0; done < size;) {
    const ssize_t n =
        ::pread(from, buffer.data(), std::min<std::uint64_t>(buffer.size(), size - done), static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    const std::span<const std::uint8_t> bytes{buffer.data(), static_cast<std::size_t>(n)};
    if (!(over ? WriteAllAt(to, bytes, done) : WriteAllOf(to, {bytes}))) return false;
    done += static_cast<std::uint64_t>(n);
  }
  if (!over) return true;
  return ::ftruncate(to, static_cast<off_t>(size)) == 0 && ::fsync(to) == 0;
}

// The new content goes to a staging file first; a failure there, or a signal,
// leaves the target as it was. Only the final copy writes the target, and no
// signal that can be caught cuts it short: one that comes meanwhile ends the
// process once the target is whole and flushed.
void CopyWhenComplete(FileDescriptor target, bool over, const std::string& name, const FileWriter& write,
                      TemporaryKind kind, const std::function<platform::EFCreateError(int)>& refuse) {
  std::optional<StagingFile> staging;
  try {
    staging.emplace(kind, name);
  } catch (const std::system_error& e) {
    throw refuse(e.code().value());
  }
  if (!write(staging->Descriptor()) || !staging->Keep()) throw platform::EWriteError(errno);
  bool copied = false;
  {
    const SignalsHeldOff held;
    copied = CopyStaged(staging->Descriptor(), target.Get(), over) && target.Close();
  }
  if (!copied) throw platform::EWriteError(errno);
}

void SaveFile(const std::string& path, const FileWriter& write, TemporaryKind kind, bool keep_existing) {
  const auto refuse = [&](int error) { return platform::EFCreateError(FullPath(path), platform::SystemText(error)); };
  SaveTarget target;
  std::optional<TemporaryFile> temporary;
  try {
    target = FindSaveTarget(path);
  } catch (const std::system_error& e) {
    throw refuse(e.code().value());
  }
  const std::string name = fs::path(path).filename().string();
  if (target.own.Valid()) {
    // This process's own descriptor (/dev/stdout) is the open file as it
    // stands: one that appends, or has been written to, is written on from
    // where it stands, as standard output is; one at its start is replaced
    // in place. Either gets the picture only once it is complete.
    struct stat info {};
    if (::fstat(target.own.Get(), &info) != 0 || !S_ISREG(info.st_mode))
      return WriteInPlace(std::move(target.own), write);
    if (keep_existing) throw FileExists();
    const int flags = ::fcntl(target.own.Get(), F_GETFL);
    const bool appended = flags < 0 || (flags & O_APPEND) != 0 || ::lseek(target.own.Get(), 0, SEEK_CUR) != 0;
    return CopyWhenComplete(std::move(target.own), !appended, name, write, kind, refuse);
  }
  if (target.in_place.Valid()) return WriteInPlace(std::move(target.in_place), write);
  const bool replacing = target.replaced.has_value();
  if (replacing && keep_existing && S_ISREG(target.replaced->st_mode)) throw FileExists();
  // A new file in place of the old one would leave the old content under the
  // file's other names, and a name reached through /proc has no folder entry.
  if (replacing && (!target.folder.Valid() || target.replaced->st_nlink > 1))
    return CopyWhenComplete(std::move(target.existing), true, name, write, kind, refuse);
  try {
    temporary.emplace(target.folder.Get(), target.name, replacing ? 0600 : 0666, kind);
    if (replacing) {
      // The owner (which only a privileged user may set), then the
      // permissions, as changing the owner clears set-id bits. Failing to
      // copy them loses no data, so it is no error.
      const int fd = temporary->Descriptor();
      (void)!::fchown(fd, target.replaced->st_uid, target.replaced->st_gid);
      (void)!::fchmod(fd, target.replaced->st_mode & 07777);
    }
  } catch (const std::system_error& e) {
    const int error = e.code().value();
    // A folder that refuses new files, holding a file the user may write.
    if (replacing && (error == EACCES || error == EROFS || error == EPERM))
      return CopyWhenComplete(std::move(target.existing), true, name, write, kind, refuse);
    throw refuse(error);
  }
  target.existing = FileDescriptor();
  if (!write(temporary->Descriptor())) throw platform::EWriteError(errno);
  try {
    if (keep_existing)
      temporary->PublishAsNew();
    else
      temporary->Publish(target.replaced.has_value());
  } catch (const std::system_error& e) {
    // Flushing or closing reports a write that failed; naming the file is
    // creating it.
    const int error = e.code().value();
    if (keep_existing && error == EEXIST) throw FileExists();
    if (error == EIO || error == ENOSPC || error == EDQUOT) throw platform::EWriteError(error);
    throw refuse(error);
  }
}

}  // namespace

bool NamesRegularFile(const std::string& path) {
  struct stat about {};
  return ::stat(path.c_str(), &about) == 0 && S_ISREG(about.st_mode);
}

bool WriteAllAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), std::min(bytes.size(), kIoStep), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = 0;  // no reason given; never an earlier call's
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool WriteAllOf(int fd, FileParts parts) {
  for (std::span<const std::uint8_t> bytes : parts) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), kIoStep));
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (n == 0) {
        errno = 0;  // no reason given; never an earlier call's
        return false;
      }
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
  }
  return true;
}

std::string FullPath(const std::string& path) {
  std::error_code error;
  fs::path full = fs::absolute(path, error);
  if (error) return path;
  return full.lexically_normal().string();
}

InputFile::InputFile(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw platform::EFOpenError(FullPath(path), platform::SystemText(errno));
  if (const int error = Examine(); error != 0) {
    ::close(fd_);
    throw platform::EFOpenError(FullPath(path), platform::SystemText(error));
  }
}

InputFile::InputFile(int descriptor) : fd_(::fcntl(descriptor, F_DUPFD_CLOEXEC, 0)) {
  if (fd_ < 0) throw platform::EReadError();
  if (Examine() != 0) {
    ::close(fd_);
    throw platform::EReadError();
  }
  // Read from where the descriptor stands, as a stream: a regular file's
  // offsets would count from its start.
  regular_ = false;
  size_ = 0;
}

int InputFile::Examine() {
  struct stat info {};
  const int error = ::fstat(fd_, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
  regular_ = error == 0 && S_ISREG(info.st_mode);
  if (regular_) size_ = static_cast<std::uint64_t>(info.st_size);
  return error;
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

bool InputFile::ReadOn(std::vector<std::uint8_t>& bytes, std::uint64_t total) const {
  // The room for the bytes doubles as they arrive, but only the step being
  // read is touched: an endless input costs memory only as far as it has
  // been read (twice that for the moment the room is moved).
  constexpr std::size_t kFirstRoom = 65536;
  std::size_t filled = bytes.size();
  const auto limit = static_cast<std::size_t>(std::min<std::uint64_t>(total, SIZE_MAX));
  bool ended = false;
  while (filled < limit) {
    if (filled == bytes.capacity()) {
      std::size_t room = std::max(bytes.capacity() * 2, kFirstRoom);
      if (regular_ && size_ >= filled) room = std::max<std::uint64_t>(room, size_ + 1);
      // Past half the limit, room for all of it: one more doubling for the
      // last few bytes would move the whole buffer again.
      if (room > limit / 2) room = limit;
      bytes.reserve(room);
    }
    bytes.resize(std::min({bytes.capacity(), filled + kIoStep, limit}));
    const ssize_t n = ::read(fd_, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw platform::EReadError();
    }
    if (n == 0) {
      ended = true;
      break;
    }
    filled += static_cast<std::size_t>(n);
    bytes.resize(filled);
  }
  bytes.resize(filled);
  return ended;
}

std::vector<std::uint8_t> InputFile::ReadAll(std::vector<std::uint8_t> bytes) const {
  ReadOn(bytes, picture::kMaxImageFileBytes + 1);
  if (bytes.size() > picture::kMaxImageFileBytes) throw platform::EInvalidGraphic();
  return bytes;
}

void ReplaceFileContents(const std::string& path, std::span<const std::uint8_t> bytes) {
  ReplaceFileContents(path, FileParts{bytes});
}

void ReplaceFileContents(const std::string& path, FileParts bytes) {
  ReplaceFileWith(path, [bytes](int fd) { return WriteAllOf(fd, bytes); });
}

void ReplaceFileWith(const std::string& path, const FileWriter& write) {
  ReplaceFileWith(path, write, TemporaryKind::UnnamedWherePossible);
}

void ReplaceFileWith(const std::string& path, const FileWriter& write, TemporaryKind kind) {
  SaveFile(path, write, kind, false);
}

void CreateFileWith(const std::string& path, const FileWriter& write) {
  CreateFileWith(path, write, TemporaryKind::UnnamedWherePossible);
}

void CreateFileWith(const std::string& path, const FileWriter& write, TemporaryKind kind) {
  SaveFile(path, write, kind, true);
}

}  // namespace files
