#include "files/save_target.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace files {

namespace {

[[noreturn]] void ThrowSystemError(int error) { throw std::system_error(error, std::generic_category()); }

// The kernel follows at most 40 links in one lookup.
constexpr int kMaxLinks = 40;

struct SplitName {
  std::string folder;
  std::string name;  // empty, "." or "..": the path names a folder
};

SplitName Split(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool NamesAFolder(const std::string& name) { return name.empty() || name == "." || name == ".."; }

// A path whose last part is a folder ("x/", "x/.."): no file can be made
// there. The answer is the kernel's own for what the path names.
[[noreturn]] void RefuseFolderPath(int folder, const std::string& path) {
  const FileDescriptor object(::openat(folder, path.c_str(), O_PATH | O_CLOEXEC));
  if (!object.Valid()) ThrowSystemError(errno);
  struct stat info {};
  if (::fstat(object.Get(), &info) != 0) ThrowSystemError(errno);
  ThrowSystemError(S_ISDIR(info.st_mode) ? EISDIR : ENOTDIR);
}

FileDescriptor OpenFolder(int at, const std::string& folder) {
  FileDescriptor fd(::openat(at, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) ThrowSystemError(errno);
  return fd;
}

bool OnProc(int folder) {
  struct statfs info {};
  return ::fstatfs(folder, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

// The kernel refuses to follow a link in a sticky, world-writable folder
// (such as /tmp) that belongs neither to the user nor to the folder's owner:
// another user's link there must not redirect a save.
void CheckLinkMayBeFollowed(int folder, const std::string& name) {
  struct stat dir {
  }, link{};
  if (::fstat(folder, &dir) != 0 || ::fstatat(folder, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0)
    ThrowSystemError(errno);
  const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
  if (shared && link.st_uid != ::geteuid() && link.st_uid != dir.st_uid) ThrowSystemError(EACCES);
}

std::string ReadLink(int folder, const std::string& name) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
    if (n < 0) ThrowSystemError(errno);
    if (static_cast<std::size_t>(n) < buffer.size()) return {buffer.data(), static_cast<std::size_t>(n)};
    buffer.resize(buffer.size() * 2);
  }
}

// Opened by the kernel as the name stands, links followed: a target that is
// written where it is. A regular file has no folder entry here to replace; it
// is overwritten once the new content is complete.
SaveTarget OpenInPlace(int folder, const std::string& name) {
  SaveTarget target;
  FileDescriptor fd(::openat(folder, name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (!fd.Valid()) ThrowSystemError(errno);
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) ThrowSystemError(errno);
  if (S_ISREG(info.st_mode)) {
    target.replaced = info;
    target.existing = std::move(fd);
  } else {
    target.in_place = std::move(fd);
  }
  return target;
}

bool SameObject(int a, int b) {
  struct stat first {
  }, second{};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The descriptor number that `name` in `folder` stands for when the folder
// is this process's own /proc/self/fd (our open descriptor pins the folder's
// inode, so a fresh look-up of /proc/self/fd finds the same one); else -1.
int OwnDescriptorNumber(int folder, const std::string& name) {
  if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) return -1;
  const FileDescriptor own(::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!own.Valid() || !SameObject(folder, own.Get())) return -1;
  return std::stoi(name);
}

}  // namespace

SaveTarget FindSaveTarget(const std::string& path) {
  if (path.empty()) ThrowSystemError(ENOENT);
  SplitName split = Split(path);
  if (NamesAFolder(split.name)) RefuseFolderPath(AT_FDCWD, path);
  FileDescriptor folder = OpenFolder(AT_FDCWD, split.folder);
  std::string name = std::move(split.name);

  for (int links = 0; links <= kMaxLinks; ++links) {
    // Write access is checked once, on the object itself; O_NOFOLLOW stops at
    // a link (ELOOP) instead of opening what it points to.
    FileDescriptor existing(::openat(folder.Get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (existing.Valid()) {
      struct stat info {};
      if (::fstat(existing.Get(), &info) != 0) ThrowSystemError(errno);
      SaveTarget target;
      if (S_ISREG(info.st_mode)) {
        target.replaced = info;
        target.existing = std::move(existing);
      } else {
        target.in_place = std::move(existing);
      }
      target.folder = std::move(folder);
      target.name = std::move(name);
      return target;
    }
    if (errno == ENOENT) {
      SaveTarget target;
      target.folder = std::move(folder);
      target.name = std::move(name);
      return target;
    }
    if (errno != ELOOP) ThrowSystemError(errno);

    // A link. Those under /proc stand for open files, pipes and sockets;
    // what they read as is no name.
    if (OnProc(folder.Get())) {
      if (const int number = OwnDescriptorNumber(folder.Get(), name); number >= 0) {
        SaveTarget target;
        target.own = FileDescriptor(::fcntl(number, F_DUPFD_CLOEXEC, 0));
        if (!target.own.Valid()) ThrowSystemError(errno == EBADF ? ENOENT : errno);
        return target;
      }
      return OpenInPlace(folder.Get(), name);
    }
    CheckLinkMayBeFollowed(folder.Get(), name);
    const std::string to = ReadLink(folder.Get(), name);
    split = Split(to);
    if (NamesAFolder(split.name)) RefuseFolderPath(folder.Get(), to);
    // Relative to the folder the link is in, as the kernel takes it.
    folder = OpenFolder(folder.Get(), split.folder);
    name = std::move(split.name);
  }
  ThrowSystemError(ELOOP);
}

std::optional<SaveTargetId> IdentifySaveTarget(const std::string& path) {
  try {
    if (path.empty()) return std::nullopt;
    SplitName split = Split(path);
    if (NamesAFolder(split.name)) return std::nullopt;
    FileDescriptor folder = OpenFolder(AT_FDCWD, split.folder);
    std::string name = std::move(split.name);
    for (int links = 0; links <= kMaxLinks; ++links) {
      struct stat info {};
      if (::fstatat(folder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT || ::fstat(folder.Get(), &info) != 0) return std::nullopt;
        return SaveTargetId{info.st_dev, info.st_ino, name};
      }
      // What a link under /proc stands for is the open object itself.
      if (S_ISLNK(info.st_mode) && OnProc(folder.Get()) && ::fstatat(folder.Get(), name.c_str(), &info, 0) != 0)
        return std::nullopt;
      if (!S_ISLNK(info.st_mode)) return SaveTargetId{info.st_dev, info.st_ino, {}};
      const std::string to = ReadLink(folder.Get(), name);
      split = Split(to);
      if (NamesAFolder(split.name)) return std::nullopt;
      folder = OpenFolder(folder.Get(), split.folder);
      name = std::move(split.name);
    }
  } catch (const std::system_error&) {
  }
  return std::nullopt;
}

}  // namespace files
