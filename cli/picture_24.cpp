#include "cli/picture_24.h"

#include <cstring>

namespace cli {

RowsTo24Bit::RowsTo24Bit(const picture::PictureFormat& format) : bits_(format.bits_per_pixel) {
  if (bits_ == 24) return;
  picture::PictureFormat one = format;
  one.width = 1;
  one.height = 1;
  // The lookup depends on the format alone: a one-pixel picture of it lends
  // its codec.
  shape_ = picture::Picture::Create(std::move(one));
  const auto rows = picture::PictureCanvas(shape_).ReadableRows();
  if (rows) codec_ = rows->codec;
}

void RowsTo24Bit::Row(const std::uint8_t* stored, std::int32_t width, std::uint8_t* bgr) const {
  if (codec_) return codec_->ToBgr(stored, 0, width, bgr);
  if (bits_ == 24) {
    std::memcpy(bgr, stored, static_cast<std::size_t>(width) * 3);
    return;
  }
  // 32 bits of blue, green, red and a byte that plays no part.
  for (std::int32_t x = 0; x < width; ++x, stored += 4, bgr += 3) std::memcpy(bgr, stored, 3);
}

}  // namespace cli
