// The limits of a picture, checked in this one place before any pixel memory
// is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace picture {

// Largest pixel array made: it must fit the 32-bit size fields of a BMP file
// (with room for the headers and a full colour table) and the memory of the
// machines the tool runs on. 6000 x 4000 at 32 bits is 96 MB.
inline constexpr std::uint64_t kMaxPixelArrayBytes = 0xFFFFFFFFull - 0x10000ull;

// The longest file a picture is read from. A BMP file's size field has 32
// bits; the headers, masks and a full colour table fit in the rest. Inputs of
// unknown length (pipes, devices) are refused beyond it rather than read
// until memory runs out.
inline constexpr std::uint64_t kMaxImageFileBytes = (1ull << 32) + 0x10000ull;

// A file that holds less than this share of the pixel array it claims is
// refused instead of being padded with zeros: a 60-byte file cannot stand for
// a 50000 x 50000 picture. Run-length files may compress far, but not this far.
inline constexpr std::uint64_t kMaxExpansionOfFileBytes = 1024;
// Below this size any claim is allowed, so short test files and small
// truncated pictures still read.
inline constexpr std::uint64_t kAlwaysAllowedPixelArrayBytes = 16ull << 20;

struct PixelArrayLayout {
  std::size_t row_stride = 0;
  std::size_t total_bytes = 0;
};

// Row stride ((width * bpp + 31) div 32) * 4 and the size of `rows` rows, or
// nullopt when a value is negative or the array would exceed kMaxPixelArrayBytes.
std::optional<PixelArrayLayout> PixelArrayLayoutFor(std::int64_t width, std::int64_t rows,
                                                    std::uint32_t bits_per_pixel);

// Whether a file of `file_bytes` may make a pixel array of `pixel_array_bytes`.
bool PlausibleForFile(std::uint64_t pixel_array_bytes, std::uint64_t file_bytes);

}  // namespace picture
