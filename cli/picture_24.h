// Stored rows of any uncompressed BMP form turned into plain 24-bit rows.
#pragma once

#include <cstdint>
#include <memory>

#include "picture/picture.h"

namespace cli {

// Rows stored as `format` says as blue, green, red rows: the colours the
// picture's own pixel lookup reads (palette, masks, 16 and 32 bits), which
// the transforms read from the whole picture (Picture::PixelColor).
class RowsTo24Bit {
 public:
  explicit RowsTo24Bit(const picture::PictureFormat& format);
  // `width` pixels of the stored row `stored` into `bgr`.
  void Row(const std::uint8_t* stored, std::int32_t width, std::uint8_t* bgr) const;

 private:
  int bits_;
  picture::Picture shape_;
  std::shared_ptr<const platform::PixelCodec> codec_;
};

}  // namespace cli
