// Where a save goes: the name resolved as the kernel resolves it for creating
// a file, without ever checking one object and then opening another.
//
// The folder part is opened and the last name looked up within it; ".." is
// never taken by name. An existing object is opened for writing once (so the
// system refuses what the user could not write in place: permission bits,
// immutable files, read-only mounts) and judged by its descriptor. Symbolic
// links at the last name are followed by hand, as the kernel would, so that
// a regular file at their end can be replaced by rename; links under /proc
// (/dev/stdout, /dev/fd/N) are no names and are opened by the kernel as they
// stand. Failures throw std::system_error with the system's error code.
#pragma once

#include <sys/stat.h>

#include <compare>
#include <optional>
#include <string>

#include "files/file_descriptor.h"

namespace files {

struct SaveTarget {
  // The folder and name to give the new file, unless `in_place` is open or
  // the folder is not (a regular file reached through /proc).
  FileDescriptor folder;
  std::string name;
  // The regular file that has the name now, when there is one, and that file
  // open for writing, not truncated: where a rename cannot replace it (other
  // hard links, a folder that refuses new files) it is written through this.
  std::optional<struct stat> replaced;
  FileDescriptor existing;
  // A device, pipe or socket, or one reached through /proc, open for
  // writing: these cannot be replaced, only written.
  FileDescriptor in_place;
  // One of this process's own descriptors, named as /proc/self/fd/N (or
  // /dev/stdout, /dev/fd/N): a copy of it, standing where it stands and
  // appending if it appends, to be written on as a stream, never reopened.
  FileDescriptor own;
};

SaveTarget FindSaveTarget(const std::string& path);

// What a save to `path` would write, told apart without opening anything
// for writing (a pipe opened to look at it could lose its reader): the
// object it would replace or write, else the folder the new file would be
// made in and its name there. Two paths that give equal values write one
// file. nullopt when the path leads nowhere a save could go.
struct SaveTargetId {
  dev_t device = 0;
  ino_t inode = 0;
  std::string new_name;  // empty: the object exists
  friend auto operator<=>(const SaveTargetId&, const SaveTargetId&) = default;
};
std::optional<SaveTargetId> IdentifySaveTarget(const std::string& path);

}  // namespace files
