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
  std::uint64_t pixel_bytes = 0;       // read from pixel_start, all within the file
  std::uint32_t image_size_field = 0;  // the size the header gives the pixel data (0: none)
  // Bytes from where the file header says the pixels start to the end of
  // the file, where that lies inside the colour table (some writers leave
  // out the part of a core table they do not use); else 0.
  std::uint64_t bytes_from_stated_offset = 0;
};

// `head` is the file or its beginning; parts of the headers past the head
// count as past the end of the file, so callers with a short head that get
// EReadError retry with the whole file. The errors of ReadBmp.
BmpLayout ReadBmpLayout(const bmp::ByteView& head, std::uint64_t file_size);

// Whether the file holds every byte of an uncompressed pixel array but the
// last stored row's padding (readers fill the rest with 0; the tool refuses
// it): after the colour table, or after where the file header says the
// pixels start. Run-length data says so only when decoded (DecodeRle).
bool HoldsEveryPixel(const BmpLayout& layout);

// The size a BMP's headers claim, from its first bytes alone (26 are enough
// for every header form), before anything else of it is read or checked.
// Nothing when `head` is too short to say or starts as no BMP.
struct BmpSize {
  std::int64_t width = 0, height = 0;  // the height without its sign
};
bool StartsAsBmp(std::span<const std::uint8_t> head);
std::optional<BmpSize> PeekBmpSize(std::span<const std::uint8_t> head);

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
