#include "picture/bmp_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <vector>

#include "picture/bmp_bytes.h"
#include "picture/bmp_format.h"
#include "picture/bmp_layout.h"
#include "picture/bmp_rle.h"
#include "picture/picture_limits.h"
#include "platform/exceptions.h"

namespace picture {

namespace {

using bmp::ByteView;

// The info-header family read as the 40-byte header, zero-filled where a
// short form ends: the OS/2 2.x forms (16, 64), Windows V2/V3 (52, 56, masks
// inside), V4 (108) and V5 (124). Any other size is no header we know.
bool KnownInfoHeaderSize(std::uint32_t size) {
  return size == 16 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124;
}

// What the headers say, before any pixel is looked at.
struct Headers {
  PictureFormat format;  // compression as in the file; counts in the fields below
  std::uint32_t compression = 0;
  std::uint32_t image_size_field = 0;
  std::uint32_t colours_used = 0;
  std::uint32_t colours_important = 0;
  std::uint64_t end = 0;  // offset after the header and any masks that follow it
  unsigned entry_size = kInfoEntrySize;
};

Headers ReadCoreHeader(const ByteView& file) {
  if (!file.Has(kFileHeaderSize, kCoreHeaderSize)) throw platform::EReadError();
  Headers h;
  const std::size_t at = kFileHeaderSize;
  h.format.width = file.U16(at + 4);
  h.format.height = file.U16(at + 6);
  if (file.U16(at + 8) != 1) throw platform::EInvalidGraphic();
  h.format.bits_per_pixel = file.U16(at + 10);
  h.format.header_form = HeaderForm::Core;
  if (h.format.width == 0 || h.format.height == 0) throw platform::EInvalidGraphic();
  h.end = kFileHeaderSize + kCoreHeaderSize;
  h.entry_size = kCoreEntrySize;
  return h;
}

Headers ReadInfoHeader(const ByteView& file, std::uint32_t size) {
  if (!KnownInfoHeaderSize(size)) throw platform::EInvalidGraphic();
  if (!file.Has(kFileHeaderSize, size)) throw platform::EReadError();
  std::array<std::uint8_t, 124> copy{};
  const auto whole = file.Sub(kFileHeaderSize, size);
  std::copy_n(whole.begin(), std::min<std::size_t>(size, copy.size()), copy.begin());
  const ByteView header(copy);

  Headers h;
  const std::int32_t width = header.I32(4);
  const std::int32_t height = header.I32(8);
  if (header.U16(12) != 1) throw platform::EInvalidGraphic();
  // A negative width, no rows or columns, and a height with no positive
  // counterpart are no picture.
  if (width <= 0 || height == 0 || height == std::numeric_limits<std::int32_t>::min())
    throw platform::EInvalidGraphic();
  h.format.width = width;
  h.format.height = height < 0 ? -height : height;
  h.format.row_order = height < 0 ? RowOrder::TopDown : RowOrder::BottomUp;
  h.format.bits_per_pixel = header.U16(14);
  h.compression = header.U32(16);
  h.image_size_field = header.U32(20);
  h.format.x_pixels_per_metre = header.I32(24);
  h.format.y_pixels_per_metre = header.I32(28);
  h.colours_used = header.U32(32);
  h.colours_important = header.U32(36);
  h.end = kFileHeaderSize + std::uint64_t{size};

  const bool bit_fields = h.compression == kCompressionBitFields && BitFieldsAllowed(h.format.bits_per_pixel);
  if (bit_fields) {
    // The 40-byte header is followed by the masks; the longer forms hold them.
    ChannelMasks masks;
    if (size == kInfoHeaderSize) {
      if (!file.Has(h.end, kMasksSize)) throw platform::EReadError();
      const auto at = static_cast<std::size_t>(h.end);
      masks = {file.U32(at), file.U32(at + 4), file.U32(at + 8)};
      h.end += kMasksSize;
    } else {
      masks = {header.U32(40), header.U32(44), header.U32(48)};
    }
    h.format.masks = masks;
  }
  return h;
}

// Combinations this reader makes into a picture; the rest are refused.
void CheckFormat(const Headers& h) {
  const auto bpp = h.format.bits_per_pixel;
  if (!ValidBitsPerPixel(bpp)) throw platform::EInvalidGraphic();
  switch (h.compression) {
    case kCompressionNone:
      return;
    case kCompressionBitFields:
      if (!BitFieldsAllowed(bpp)) throw platform::EInvalidGraphic();
      return;
    case kCompressionRle8:
    case kCompressionRle4:
      if (bpp != (h.compression == kCompressionRle8 ? 8 : 4)) throw platform::EInvalidGraphic();
      // Run-length data is bottom-up by definition.
      if (h.format.row_order == RowOrder::TopDown) throw platform::EInvalidGraphic();
      return;
    default:  // embedded JPEG or PNG, Huffman, RLE24, alpha bit fields
      throw platform::EInvalidGraphic();
  }
}

}  // namespace

// `head` is the file or its beginning; parts of the headers past the head
// count as past the end of the file, so callers with a short head that get
// EReadError retry with the whole file.
BmpLayout ReadBmpLayout(const ByteView& head, std::uint64_t file_size) {
  // An empty file would otherwise read as the empty picture and silently
  // wipe whatever it replaces.
  if (file_size == 0) throw platform::EInvalidGraphic();
  if (!head.Has(0, kFileHeaderSize)) throw platform::EReadError();
  if (head.U16(0) != 0x4D42) throw platform::EInvalidGraphic();  // "BM"
  const std::uint32_t pixel_offset = head.U32(10);

  if (!head.Has(kFileHeaderSize, 4)) throw platform::EReadError();
  const std::uint32_t header_size = head.U32(kFileHeaderSize);
  Headers h = header_size == kCoreHeaderSize ? ReadCoreHeader(head) : ReadInfoHeader(head, header_size);
  CheckFormat(h);

  // Colour table. colours used may exceed what the depth can index; the
  // entries are read (so the pixels are found) but at most 256 are kept.
  const auto bpp = h.format.bits_per_pixel;
  const std::uint64_t colour_count = h.colours_used != 0 ? h.colours_used : bpp <= 8 ? (1u << bpp) : 0;
  if (!head.Has(h.end, colour_count * h.entry_size)) throw platform::EReadError();
  const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(colour_count, 256));
  h.format.colour_table.resize(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    const auto e = head.Sub(static_cast<std::size_t>(h.end) + i * h.entry_size, h.entry_size);
    h.format.colour_table[i] = {e[0], e[1], e[2], h.entry_size == kInfoEntrySize ? e[3] : std::uint8_t{0}};
  }
  const std::uint64_t table_end = h.end + colour_count * h.entry_size;

  const auto layout = PixelArrayLayoutFor(h.format.width, h.format.height, bpp);
  if (!layout || !PlausibleForFile(layout->total_bytes, file_size)) throw platform::EInvalidGraphic();

  BmpLayout out;
  // Many writers leave a gap before the pixels; the file header's offset says
  // where they are. An offset into the headers or past the file is ignored.
  out.pixel_start = pixel_offset >= table_end && pixel_offset < file_size ? pixel_offset : table_end;
  if (pixel_offset >= h.end && pixel_offset < table_end) out.bytes_from_stated_offset = file_size - pixel_offset;
  // Uncompressed rows take what their size says whatever the size field
  // claims: some writers leave the rows' padding out of it.
  const bool run_length = h.compression == kCompressionRle8 || h.compression == kCompressionRle4;
  const std::uint64_t image_size = !run_length || h.image_size_field == 0 ? layout->total_bytes : h.image_size_field;
  out.pixel_bytes = std::min(image_size, file_size - out.pixel_start);
  if (run_length) {
    out.run_length = h.compression == kCompressionRle8 ? bmp::RleKind::Rle8 : bmp::RleKind::Rle4;
    h.format.compression = kCompressionNone;
  } else {
    h.format.compression = h.compression;
  }
  out.format = std::move(h.format);
  out.colours_used = h.colours_used;
  out.colours_important = h.colours_important;
  out.image_size_field = h.image_size_field;
  return out;
}

bool HoldsEveryPixel(const BmpLayout& layout) {
  const PictureFormat& f = layout.format;
  const auto array = PixelArrayLayoutFor(f.width, f.height, f.bits_per_pixel);
  if (!array || array->total_bytes == 0) return true;
  const std::uint64_t last_row = (std::uint64_t{static_cast<std::uint32_t>(f.width)} * f.bits_per_pixel + 7) / 8;
  const std::uint64_t needed = array->total_bytes - array->row_stride + last_row;
  return layout.pixel_bytes >= needed || layout.bytes_from_stated_offset >= needed;
}

bool StartsAsBmp(std::span<const std::uint8_t> head) { return head.size() >= 2 && head[0] == 'B' && head[1] == 'M'; }

std::optional<BmpSize> PeekBmpSize(std::span<const std::uint8_t> head) {
  const ByteView file(head);
  // The file header, the header's size, and the width and height of either form.
  if (!StartsAsBmp(head) || !file.Has(0, kFileHeaderSize + 12)) return std::nullopt;
  const std::size_t at = kFileHeaderSize;
  if (file.U32(at) == kCoreHeaderSize) return BmpSize{file.U16(at + 4), file.U16(at + 6)};
  const std::int64_t height = file.I32(at + 8);
  return BmpSize{file.I32(at + 4), height < 0 ? -height : height};
}

Picture ReadBmp(std::span<const std::uint8_t> bytes) {
  bool complete = true;
  return ReadBmp(bytes, complete);
}

Picture ReadBmp(std::span<const std::uint8_t> bytes, bool& complete) {
  const ByteView file(bytes);
  BmpLayout layout = ReadBmpLayout(file, file.Size());
  const auto data =
      file.Sub(static_cast<std::size_t>(layout.pixel_start), static_cast<std::size_t>(layout.pixel_bytes));

  // Asked before the format moves into the picture.
  complete = layout.run_length || HoldsEveryPixel(layout);
  Picture picture = MakeBmpPicture(layout, [&](const Picture& p, std::span<std::uint8_t> pixels) {
    if (layout.run_length) {
      complete = bmp::DecodeRle(*layout.run_length, data, p.Width(), p.Height(), p.RowStride(), pixels);
    } else {
      // One block: the missing end of a short file stays 0.
      std::memcpy(pixels.data(), data.data(), std::min(data.size(), pixels.size()));
    }
  });
  if (layout.run_length) picture.KeepFileBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  return picture;
}

}  // namespace picture
