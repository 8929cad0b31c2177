// A deliberately simple canvas for tests: one TColor per pixel, every
// operation pixel by pixel.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/canvas.h"

namespace test_support {

// Keeps a picture in memory as one row-major array of colours. Rectangle with the brush colour and
// DrawSpan with the pen colour both end in Fill, which clips to the grid, while Pixels reads the
// array back and answers kOutsideColor beyond the edges.
class ColourGridCanvas final : public platform::TCanvas {
 public:
  // The fill colour is stored as given, top byte included, unlike colours that arrive through
  // Fill.
  ColourGridCanvas(std::int32_t width, std::int32_t height, platform::TColor fill = 0)
      : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height, fill) {}

  std::int32_t Width() const override { return width_; }
  std::int32_t Height() const override { return height_; }
  platform::TColor Pixels(std::int32_t x, std::int32_t y) const override {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return platform::kOutsideColor;
    return pixels_[Index(x, y)];
  }
  void Rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) override {
    Fill(x1, y1, x2, y2, Brush.Color);
  }
  // Neither clips nor masks: x and y must lie inside the grid, and Pixels returns the top byte of
  // c unchanged.
  void Set(std::int32_t x, std::int32_t y, platform::TColor c) { pixels_[Index(x, y)] = c; }

 protected:
  void DrawSpan(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) override {
    Fill(x1, y1, x2, y2, Pen.Color);
  }

 private:
  // Only the channels are stored: the top byte of a colour draws nothing.
  void Fill(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2, platform::TColor c) {
    // Clipping in 64 bits comes before the narrowing casts below, so far-off coordinates cannot
    // wrap. At width 4, a span from -2 to 9 becomes 0 to 4 and fills columns 0 to 3; an empty or
    // reversed span fills nothing.
    x1 = std::max<std::int64_t>(x1, 0);
    y1 = std::max<std::int64_t>(y1, 0);
    x2 = std::min<std::int64_t>(x2, width_);
    y2 = std::min<std::int64_t>(y2, height_);
    for (std::int64_t y = y1; y < y2; ++y)
      for (std::int64_t x = x1; x < x2; ++x)
        pixels_[Index(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y))] = c & 0xFFFFFF;
  }
  std::size_t Index(std::int32_t x, std::int32_t y) const {
    // At width 10, x = 3 and y = 2 give 23.
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x);
  }

  std::int32_t width_, height_;
  std::vector<platform::TColor> pixels_;
};

}  // namespace test_support
