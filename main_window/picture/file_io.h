// Reading files and replacing them whole, with the platform's errors.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace pictures {

// The full path of `path` as failure messages name it: absolute, with "."
// and ".." resolved by name (links are not followed).
std::string FullPath(const std::string& path);

// A file open for reading. EFOpenError (full path, system text) when it
// cannot be opened or is a folder; EReadError when a read fails part way.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // The size the file has when opened (0 for pipes and devices).
  std::uint64_t Size() const { return size_; }
  // Up to into.size() bytes from `offset`; fewer only at the end of the file.
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const;
  // Every byte, to the end of the file as it is now.
  std::vector<std::uint8_t> ReadAll() const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Makes the named file hold exactly `bytes`. They go to a temporary file in
// the same folder that is renamed over the target once all are written and
// closed, so a failure leaves an existing file as it was and no temporary
// behind. A replaced file keeps its permissions (and owner, where allowed); a
// name that is a symbolic link replaces the file the link points to. A target
// that is a device or a pipe is written in place, as it cannot be replaced.
// EFCreateError (full path, system text) when the file cannot be created,
// EWriteError when a write, the close or the rename fails.
void ReplaceFileContents(const std::string& path, std::span<const std::uint8_t> bytes);
// The same for a file made of several parts, written one after another.
using FileParts = std::initializer_list<std::span<const std::uint8_t>>;
void ReplaceFileContents(const std::string& path, FileParts bytes);
// The same for a file whose bytes an encoder streams: `write` gets an open
// descriptor positioned at the start and returns false when a write failed
// (EWriteError follows); an exception it throws passes through, with the
// same guarantee that the target keeps its bytes and no temporary is left.
using FileWriter = std::function<bool(int fd)>;
void ReplaceFileWith(const std::string& path, const FileWriter& write);

}  // namespace pictures
