// Where a BMP file's pixels are and what picture they make, read from its
// headers' bytes: shared by the decoder and the code that reads files a part
// at a time (files/bmp_files.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "picture/bmp_bytes.h"
#include "picture/bmp_rle.h"
#include "picture/picture.h"

namespace picture {

// Where the pixels are and what picture they make, from the headers.
struct BmpLayout {
  PictureFormat format;  // as the picture is made: run-length data decodes uncompressed
  std::uint32_t colours_used = 0;
  std::uint32_t colours_important = 0;
  std::optional<bmp::RleKind> run_length;
  std::uint64_t pixel_start = 0;
  std::uint64_t pixel_bytes = 0;  // read from pixel_start, all within the file
};

// `head` is the file or its beginning; parts of the headers past the head
// count as past the end of the file, so callers with a short head that get
// EReadError retry with the whole file. The errors of ReadBmp.
BmpLayout ReadBmpLayout(const bmp::ByteView& head, std::uint64_t file_size);

// A picture of the layout's format whose pixel array `fill` writes. The
// header's counts are set afterwards, as changing pixels zeroes them.
template <typename Fill>
Picture MakeBmpPicture(BmpLayout& layout, Fill fill) {
  Picture picture = Picture::Create(std::move(layout.format));
  fill(picture, picture.PixelArrayForWriting(true));
  picture.SetColourCounts(layout.colours_used, layout.colours_important);
  return picture;
}

}  // namespace picture
