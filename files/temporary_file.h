// The file a save writes before it takes the target's name.
//
// Where the file system allows, it has no name at all (O_TMPFILE) until it is
// complete, so nothing is left behind whatever ends the process; replacing a
// file, it is linked under a hidden name and renamed over the target by the
// next call, and only a SIGKILL between the two can leave that name. Elsewhere it
// is a hidden file ".name.XXXXXX" beside the target, removed on failure and
// by every signal that ends the process (see removal_on_signal.h); only
// SIGKILL or a power cut can leave that one behind. Failures throw std::system_error with
// the system's error code, which callers turn into the platform's message.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "files/file_descriptor.h"
#include "files/removal_on_signal.h"

namespace files {

enum class TemporaryKind { UnnamedWherePossible, Named };

class TemporaryFile {
 public:
  // A new, empty file in `folder` (a descriptor that must outlive this
  // object), to be published as `target` there; open for reading too, so
  // that it can also hold content to be copied elsewhere. `mode` is that of a new file
  // before the umask.
  TemporaryFile(int folder, std::string target, mode_t mode, TemporaryKind kind);
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // Removes the file unless it was published.
  ~TemporaryFile();

  int Descriptor() const { return fd_.Get(); }
  bool Named() const { return !name_.empty(); }

  // Flushes the file and, when it has no name, gives it a hidden one, removed
  // like a named temporary's: its content then outlives a SIGKILL or a power
  // cut, for the moments a copy of it is the only complete one.
  void KeepUnderAName();

  // Gives the complete file the target's name, replacing whatever has it.
  // When it replaces a file, the bytes reach the device before the rename
  // and the folder's new entry after it, so that a power cut leaves the old
  // file or the new one, never the name without its data.
  void Publish(bool replaces_a_file);
  // Gives it the target's name only where no file has that name by then:
  // std::system_error EEXIST otherwise, the other file left as it is.
  void PublishAsNew();

 private:
  int LinkUnnamed(const char* name, const char* proc_entry) const;
  void Finish(bool flush_folder);

  int folder_;
  std::string target_;
  std::string name_;  // of a named temporary, until it is published
  FileDescriptor fd_;
  std::optional<RemovalOnSignal> removal_;
};

}  // namespace files
