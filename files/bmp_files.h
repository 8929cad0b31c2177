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

// Where a large uncompressed BMP file keeps its pixel array, for reading it
// a part at a time instead of whole. `format` is that of the picture the file
// makes (colour counts included), `row_stride` its rows' length; no pixel
// memory is reserved, so that reading a band at a time needs only the band.
// Bytes past `pixel_bytes` are missing from the file and read as 0. Nothing
// for a file that is read whole (a small one, run-length data, headers longer
// than the first part of the file, not a regular file); the failures of
// LoadBmpFile otherwise.
struct BmpPixelArray {
  picture::PictureFormat format;
  std::size_t row_stride = 0;
  std::uint64_t pixel_start = 0;
  std::uint64_t pixel_bytes = 0;
};
std::optional<BmpPixelArray> FindBmpPixelArray(const InputFile& file);
// A pipe or device of which `bytes` have been read already: read on as far
// as a picture file can reach, which the headers tell once they are in, and
// through ReadBmp. An input that goes on beyond is refused (EInvalidGraphic)
// instead of being read until memory runs out.
picture::Picture ReadBmpStream(const InputFile& file, std::vector<std::uint8_t> bytes);

// SaveToFile. The bytes go to a temporary file in the target's folder, which
// replaces the target only once every byte is written, so a failed save leaves
// an existing file as it was. EFCreateError when the file cannot be created,
// EWriteError when a write fails.
void SaveBmpFile(const picture::Picture& picture, const std::string& path);

}  // namespace files
