// A folder of this process's own for temporaries, its own and those of the
// libraries it uses (which put theirs in $TMPDIR): made in $TMPDIR (else
// /tmp) as "quellmark-XXXXXX", 0700, and removed with everything in it when
// the object ends and by every signal that ends the process (see
// removal_on_signal.h). A library's temporary cannot be guarded by name, as
// the library makes it; a folder that holds them all can.
#pragma once

#include <optional>
#include <string>

#include "files/file_descriptor.h"
#include "files/removal_on_signal.h"

namespace files {

class PrivateTemporaryFolder {
 public:
  // Throws std::system_error with the system's reason when the folder cannot
  // be made (no such $TMPDIR, no room, no permission).
  PrivateTemporaryFolder();
  PrivateTemporaryFolder(const PrivateTemporaryFolder&) = delete;
  PrivateTemporaryFolder& operator=(const PrivateTemporaryFolder&) = delete;
  ~PrivateTemporaryFolder();

  // The folder's full name, to be given as $TMPDIR to what runs after.
  const std::string& Path() const { return path_; }

 private:
  FileDescriptor parent_;
  std::string name_, path_;
  std::optional<RemovalOnSignal> removal_;
};

// Where temporaries go: $TMPDIR, else /tmp.
std::string TemporaryFolderPath();

}  // namespace files
