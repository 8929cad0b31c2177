#include "cli/picture_24.h"

#include <cstring>

namespace cli {

using picture::Picture;
using picture::PictureFormat;

Picture To24Bit(const Picture& source) {
  if (source.Empty()) return {};
  PictureFormat format;
  format.width = source.Width();
  format.height = source.Height();
  format.x_pixels_per_metre = source.Format().x_pixels_per_metre;
  format.y_pixels_per_metre = source.Format().y_pixels_per_metre;
  Picture result = Picture::Create(std::move(format));

  const std::int32_t w = result.Width(), h = result.Height();
  const std::size_t stride = result.RowStride();
  // Every pixel byte is written below and the padding is already 0.
  const auto out = result.PixelArrayForWriting(true);
  const int source_bpp = source.Format().bits_per_pixel;
  for (std::int32_t y = 0; y < h; ++y) {
    std::uint8_t* row = out.data() + static_cast<std::size_t>(h - 1 - y) * stride;
    if (source.HasBgrRows() && source_bpp == 24) {
      std::memcpy(row, source.RowForReading(y), static_cast<std::size_t>(w) * 3);
    } else if (source.HasBgrRows()) {
      const std::uint8_t* in = source.RowForReading(y);
      for (std::int32_t x = 0; x < w; ++x, in += 4, row += 3) std::memcpy(row, in, 3);
    } else {
      for (std::int32_t x = 0; x < w; ++x, row += 3) {
        const platform::TColor c = source.PixelColor(x, y);
        row[0] = platform::BlueOf(c);
        row[1] = platform::GreenOf(c);
        row[2] = platform::RedOf(c);
      }
    }
  }
  return result;
}

}  // namespace cli
