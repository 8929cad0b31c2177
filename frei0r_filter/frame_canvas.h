// The engine's drawing surface over a video frame as frei0r hands it over:
// 4 bytes a pixel (red, green, blue, alpha), the top row first, rows
// width * 4 bytes apart.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/canvas.h"

namespace frei0r_filter {

// What a frame's pixels stand for: read, a pixel is its colour laid over the
// background, (c * a + bg * (255 - a)) / 255 rounded to the nearest, as a
// transparent picture is laid before it is transformed; drawn, a pixel is
// opaque.
class RgbaOverBackground final : public platform::PixelCodec {
 public:
  explicit RgbaOverBackground(platform::TColor background);

  void ToBgr(const std::uint8_t* row, std::int64_t x, std::int64_t count, std::uint8_t* bgr) const override;
  std::uint32_t StoredValue(platform::TColor colour) const override;
  platform::TColor ColourOf(const std::uint8_t* pixel) const;

 private:
  std::uint8_t background_[3];  // red, green, blue
};

class FrameCanvas final : public platform::TCanvas {
 public:
  // A frame that is only read.
  FrameCanvas(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
              std::shared_ptr<const RgbaOverBackground> codec);
  // A frame that is drawn on (and may be read as well).
  FrameCanvas(std::uint8_t* pixels, std::int32_t width, std::int32_t height,
              std::shared_ptr<const RgbaOverBackground> codec);

  std::int32_t Width() const override { return width_; }
  std::int32_t Height() const override { return height_; }
  platform::TColor Pixels(std::int32_t x, std::int32_t y) const override;
  void Rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) override;
  std::optional<platform::ReadOnlyPixelRows> ReadableRows() const override;
  std::optional<platform::WritablePixelRows> WritableRows(bool overwrite_all) override;

 protected:
  void DrawSpan(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) override;

 private:
  template <typename Byte>
  platform::PixelRowsOf<Byte> RowsAt(Byte* pixels) const;
  void Fill(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2, platform::TColor colour);

  const std::uint8_t* pixels_;
  std::uint8_t* writable_;  // null for a frame that is only read
  std::int32_t width_, height_;
  std::shared_ptr<const RgbaOverBackground> codec_;
};

}  // namespace frei0r_filter
