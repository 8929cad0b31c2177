// A picture's own drawing surface without its rows, so that a transform
// takes the drawing-order path over the canvas operations: what it draws into any format
// is what drawing through the canvas has always stored.
#pragma once

#include "picture/picture.h"
#include "platform/canvas.h"

namespace test_support {

class CanvasOnly final : public platform::TCanvas {
 public:
  explicit CanvasOnly(picture::Picture& picture) : picture_(picture) {}
  std::int32_t Width() const override { return picture_.Width(); }
  std::int32_t Height() const override { return picture_.Height(); }
  platform::TColor Pixels(std::int32_t x, std::int32_t y) const override { return picture_.PixelColor(x, y); }
  void Rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) override {
    picture_.FillRect(x1, y1, x2, y2, Brush.Color);
  }

 protected:
  void DrawSpan(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) override {
    picture_.FillRect(x1, y1, x2, y2, Pen.Color);
  }

 private:
  picture::Picture& picture_;
};

}  // namespace test_support
