// Reading Windows BMP files into pictures.
//
// Errors (platform exceptions, message included): EReadError when the bytes
// end inside the file header, the masks or the colour table; EInvalidGraphic
// for no "BM", planes not 1, a file of 0 bytes, or a header that cannot be
// made into a picture (see picture_limits.h); EOSError when the system
// refuses the memory; EFOpenError when a named file cannot be opened.
// A failed read hands out nothing: callers assign the result only on success.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "main_window/picture/picture.h"

namespace pictures {

Picture ReadBmp(std::span<const std::uint8_t> bytes);

// LoadFromFile: the whole named file through ReadBmp. A large file's pixels
// are read on up to `threads` threads at once (0: one per core).
Picture LoadBmpFile(const std::string& path, int threads = 1);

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
  PictureFormat format;
  std::size_t row_stride = 0;
  std::uint64_t pixel_start = 0;
  std::uint64_t pixel_bytes = 0;
};
std::optional<BmpPixelArray> FindBmpPixelArray(const InputFile& file);
// A pipe or device of which `bytes` have been read already: read on as far
// as a picture file can reach, which the headers tell once they are in, and
// through ReadBmp. An input that goes on beyond is refused (EInvalidGraphic)
// instead of being read until memory runs out.
Picture ReadBmpStream(const InputFile& file, std::vector<std::uint8_t> bytes);

}  // namespace pictures
