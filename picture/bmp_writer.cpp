#include "picture/bmp_writer.h"

#include <algorithm>

#include "picture/bmp_bytes.h"
#include "picture/bmp_format.h"

namespace picture {

namespace {

using bmp::PutU16;
using bmp::PutU32;

// Everything before the pixel array: file header, header, masks, colour table.
std::vector<std::uint8_t> EncodeHeaders(const PictureFormat& f, std::size_t pixel_bytes) {
  const std::uint32_t bpp = f.bits_per_pixel;
  const bool core = f.header_form == HeaderForm::Core;
  const bool bit_fields = f.compression == kCompressionBitFields && BitFieldsAllowed(bpp);

  // Entries written: for 8 bits or fewer at most 256 and no more than colours
  // used; above, the optional table read with the picture. The core form
  // always has 2^bpp entries (padded with black), and none above 8 bits.
  std::size_t entries = std::min<std::size_t>(f.colour_table.size(), 256);
  if (bpp <= 8 && f.colours_used > 0) entries = std::min<std::size_t>(entries, f.colours_used);
  if (core) entries = bpp <= 8 ? (std::size_t{1} << bpp) : 0;

  const std::size_t header_part = core ? kCoreHeaderSize + kCoreEntrySize * entries
                                       : kInfoHeaderSize + (bit_fields ? kMasksSize : 0) + kInfoEntrySize * entries;
  const std::size_t offset = kFileHeaderSize + header_part;

  std::vector<std::uint8_t> out;
  out.reserve(offset);
  out.push_back('B');
  out.push_back('M');
  PutU32(out, static_cast<std::uint32_t>(offset + pixel_bytes));
  PutU16(out, 0);
  PutU16(out, 0);
  PutU32(out, static_cast<std::uint32_t>(offset));

  if (core) {
    PutU32(out, kCoreHeaderSize);
    PutU16(out, static_cast<std::uint32_t>(f.width));
    PutU16(out, static_cast<std::uint32_t>(f.height));
    PutU16(out, 1);
    PutU16(out, bpp);
  } else {
    PutU32(out, kInfoHeaderSize);
    PutU32(out, static_cast<std::uint32_t>(f.width));
    const std::int32_t height = f.row_order == RowOrder::TopDown ? -f.height : f.height;
    PutU32(out, static_cast<std::uint32_t>(height));
    PutU16(out, 1);
    PutU16(out, bpp);
    PutU32(out, bit_fields ? kCompressionBitFields : kCompressionNone);
    PutU32(out, static_cast<std::uint32_t>(pixel_bytes));
    PutU32(out, static_cast<std::uint32_t>(f.x_pixels_per_metre));
    PutU32(out, static_cast<std::uint32_t>(f.y_pixels_per_metre));
    PutU32(out, static_cast<std::uint32_t>(entries));
    PutU32(out, f.colours_important);
    if (bit_fields) {
      const ChannelMasks m = f.masks.value_or(DefaultMasks(bpp));
      PutU32(out, m.red);
      PutU32(out, m.green);
      PutU32(out, m.blue);
    }
  }

  for (std::size_t i = 0; i < entries; ++i) {
    const ColorEntry e = i < f.colour_table.size() ? f.colour_table[i] : ColorEntry{};
    out.push_back(e.blue);
    out.push_back(e.green);
    out.push_back(e.red);
    if (!core) out.push_back(0);
  }
  return out;
}

std::vector<std::uint8_t> EncodeHeaders(const Picture& picture) {
  return EncodeHeaders(picture.Format(), picture.PixelArray().size());
}

}  // namespace

std::vector<std::uint8_t> EncodeBmpHeaders(const PictureFormat& format, std::size_t pixel_bytes) {
  return EncodeHeaders(format, pixel_bytes);
}

std::vector<std::uint8_t> EncodeBmp(const Picture& picture) {
  if (const auto* kept = picture.KeptFileBytes()) return *kept;
  if (picture.Empty()) return {};
  std::vector<std::uint8_t> bytes = EncodeHeaders(picture);
  const auto pixels = picture.PixelArray();
  bytes.insert(bytes.end(), pixels.begin(), pixels.end());
  return bytes;
}

BmpFileParts EncodeBmpParts(const Picture& picture) {
  if (const auto* kept = picture.KeptFileBytes()) return {{}, *kept};
  if (picture.Empty()) return {};
  return {EncodeHeaders(picture), picture.PixelArray()};
}

}  // namespace picture
