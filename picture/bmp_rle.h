// Run-length decoding of RLE8 and RLE4 pixel data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace picture::bmp {

enum class RleKind : std::uint8_t { Rle8, Rle4 };

// Decodes `data` into a zeroed bottom-up pixel array of 8 (Rle8) or 4 (Rle4)
// bits per pixel. Pixels the stream never reaches (deltas, early ends of line
// or of the bitmap, a stream cut short) stay 0, palette entry 0. Runs that
// reach past the right edge or the top are dropped; nothing is written or read
// outside the two buffers. False when the data stops short, before its end
// marker and its last row: the rest of the picture is missing, not left out.
bool DecodeRle(RleKind kind, std::span<const std::uint8_t> data, std::int32_t width, std::int32_t height,
               std::size_t row_stride, std::span<std::uint8_t> pixels);

}  // namespace picture::bmp
