// BMP files read and written: whole, in parts on several threads, from pipes,
// and replaced safely (file_io.h). EFOpenError when a named file cannot be
// opened; otherwise the errors of ReadBmp (picture/bmp_reader.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "picture/picture.h"

namespace files {

// LoadFromFile: the whole named file through ReadBmp. A large file's pixels
// are read on up to `threads` threads at once (0: one per core).
picture::Picture LoadBmpFile(const std::string& path, int threads = 1);

class InputFile;

// A pipe or device of which `bytes` have been read already: read on as far
// as the picture reaches, which the headers tell once they are in (the end
// of its pixel array), and no further, so that what follows it in the
// stream is left unread, as every other format leaves it; at most as far as
// any picture file can reach when the headers are longer than the first
// part read. The bytes of the file as far as they came.
std::vector<std::uint8_t> ReadBmpStreamBytes(const InputFile& file, std::vector<std::uint8_t> bytes);
// The picture of those bytes, through ReadBmp.
picture::Picture ReadBmpStream(const InputFile& file, std::vector<std::uint8_t> bytes);

// SaveToFile. The bytes go to a temporary file in the target's folder, which
// replaces the target only once every byte is written, so a failed save leaves
// an existing file as it was. EFCreateError when the file cannot be created,
// EWriteError when a write fails.
void SaveBmpFile(const picture::Picture& picture, const std::string& path);

}  // namespace files
