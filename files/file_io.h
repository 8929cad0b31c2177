// Reading files and replacing them whole, with the platform's errors.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/temporary_file.h"

namespace files {

// The full path of `path` as failure messages name it: absolute, with "."
// and ".." resolved by name (links are not followed).
std::string FullPath(const std::string& path);

// Whether `path` names a regular file (links followed), found without
// opening it: a pipe opened only to look at it could lose its writer.
bool NamesRegularFile(const std::string& path);

// A file open for reading: a regular file, or a pipe or device read as a
// stream. EFOpenError (full path, system text) when it cannot be opened or
// is a folder; EReadError when a read fails part way.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  // An open descriptor, such as standard input, read as a stream from where
  // it stands (the descriptor itself stays open). EReadError when it cannot
  // be used.
  explicit InputFile(int descriptor);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // The size the file has when opened (0 for pipes and devices).
  std::uint64_t Size() const { return size_; }
  // Whether it is a regular file, which can be read at any offset.
  bool Regular() const { return regular_; }
  // The descriptor, for a reader of its own that goes on where ReadOn stopped.
  int Descriptor() const { return fd_; }
  // Up to into.size() bytes from `offset` of a regular file; fewer only at
  // the end of the file.
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const;
  // Reads on from where the last read ended, appending to `bytes` until it
  // holds `total` bytes or the input ends; true when it ended. `bytes` grows
  // only as far as bytes arrive.
  bool ReadOn(std::vector<std::uint8_t>& bytes, std::uint64_t total) const;
  // Every byte, to the end of the file as it is now, after `bytes` that
  // have been read from it already. EInvalidGraphic for an input longer than
  // any picture file (kMaxImageFileBytes), such as an endless device.
  std::vector<std::uint8_t> ReadAll(std::vector<std::uint8_t> bytes = {}) const;

 private:
  // Notes what kind of file fd_ is; the error code of a failure, else 0.
  int Examine();

  int fd_ = -1;
  bool regular_ = false;
  std::uint64_t size_ = 0;
};

// Makes the named file hold exactly `bytes`. The name is resolved as the
// kernel resolves it (see save_target.h): a target the user could not write
// in place, a link loop or a missing folder is refused. The bytes go to a
// temporary file in the target's folder (see temporary_file.h) that takes the
// name only once all are written, so a failure or a signal leaves an existing
// file as it was and no temporary behind; a replaced file is flushed to the
// device before the rename and its folder after it. A replaced file keeps its
// permissions (and owner, where allowed); a name that is a symbolic link
// replaces the file the link points to. A device, a pipe, or a link under
// /proc such as /dev/stdout is written in place, as it cannot be replaced.
// A regular file that a new file must not replace (it has other hard links,
// its folder refuses new files although the file itself may be written, or
// it is named through /proc) keeps its inode: the bytes go to a temporary in
// $TMPDIR (or /tmp, else memory) and are copied over the file only once all
// are there, so that only that last copy can fail part way.
// EFCreateError (full path, system text) when the file cannot be created or
// named, EWriteError when a write, the flush or the close fails.
void ReplaceFileContents(const std::string& path, std::span<const std::uint8_t> bytes);
// The same for a file made of several parts, written one after another.
using FileParts = std::initializer_list<std::span<const std::uint8_t>>;
void ReplaceFileContents(const std::string& path, FileParts bytes);
// Writes every byte of the parts to `fd` from where it stands; false when a
// write fails.
bool WriteAllOf(int fd, FileParts parts);
// Writes every byte to a regular file `fd` at `offset`, leaving its position
// alone; false when a write fails.
bool WriteAllAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset);
// The same for a file whose bytes an encoder streams: `write` gets an open
// descriptor positioned at the start and returns false when a write failed,
// with errno saying why (EWriteError follows, carrying it); an exception it throws passes through, with the
// same guarantee that the target keeps its bytes and no temporary is left.
using FileWriter = std::function<bool(int fd)>;
void ReplaceFileWith(const std::string& path, const FileWriter& write);
// The same with the temporary made as `kind` says; tests force the named
// form that file systems without unnamed files get.
void ReplaceFileWith(const std::string& path, const FileWriter& write, TemporaryKind kind);

// A regular file that a save must not replace (CreateFileWith).
class FileExists : public std::runtime_error {
 public:
  FileExists() : std::runtime_error("the file exists") {}
};
// As ReplaceFileWith, but a regular file of that name, there at the start or
// made by someone else while the bytes are written, is kept as it is:
// FileExists then, and nothing else changes. A device or a pipe is written
// as ReplaceFileWith writes it.
void CreateFileWith(const std::string& path, const FileWriter& write);
void CreateFileWith(const std::string& path, const FileWriter& write, TemporaryKind kind);

}  // namespace files
