// Facts of the BMP format that the picture, the reader and the writer share.
// Each is stated here once, so the three cannot disagree.
#pragma once

#include <cstdint>

namespace picture {

// Where each channel of a 16- or 32-bit pixel sits.
struct ChannelMasks {
  std::uint32_t red = 0, green = 0, blue = 0;
  friend bool operator==(const ChannelMasks&, const ChannelMasks&) = default;
};

// Values of the compression field.
inline constexpr std::uint32_t kCompressionNone = 0;
inline constexpr std::uint32_t kCompressionRle8 = 1;
inline constexpr std::uint32_t kCompressionRle4 = 2;
inline constexpr std::uint32_t kCompressionBitFields = 3;

// The file header, the two header forms a picture is written in, and the
// three masks that follow a 40-byte header with bit fields.
inline constexpr std::uint32_t kFileHeaderSize = 14;
inline constexpr std::uint32_t kCoreHeaderSize = 12;
inline constexpr std::uint32_t kInfoHeaderSize = 40;
inline constexpr std::uint32_t kMasksSize = 12;

// Bytes per colour-table entry: blue, green, red, and in the info form a
// reserved byte.
inline constexpr std::uint32_t kCoreEntrySize = 3;
inline constexpr std::uint32_t kInfoEntrySize = 4;

constexpr bool ValidBitsPerPixel(std::uint32_t bpp) {
  return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

// Only 16- and 32-bit pixels may be bit fields, read through masks.
constexpr bool BitFieldsAllowed(std::uint32_t bpp) { return bpp == 16 || bpp == 32; }

// A 16-bit file without masks is 5-5-5, not 5-6-5; a 32-bit one is 8-8-8.
inline constexpr ChannelMasks kMasks555{0x7C00, 0x03E0, 0x001F};
inline constexpr ChannelMasks kMasks888{0xFF0000, 0x00FF00, 0x0000FF};

// The masks of a 16- or 32-bit picture that has none of its own, for reading
// its pixels and for writing it with bit fields.
constexpr ChannelMasks DefaultMasks(std::uint32_t bpp) { return bpp == 16 ? kMasks555 : kMasks888; }

}  // namespace picture
