#include "platform/canvas.h"

namespace platform {

void TCanvas::LineTo(std::int32_t x, std::int32_t y) {
  const std::int64_t x0 = pen_x_, y0 = pen_y_;
  pen_x_ = x;
  pen_y_ = y;
  if (x0 == x && y0 != y) {
    // The start is drawn and the end is not: going down that is y0 .. y-1,
    // going up it is y+1 .. y0.
    if (y0 < y)
      DrawSpan(x0, y0, x0 + 1, y);
    else
      DrawSpan(x0, std::int64_t{y} + 1, x0 + 1, y0 + 1);
  } else if (y0 == y && x0 != x) {
    if (x0 < x)
      DrawSpan(x0, y0, x, y0 + 1);
    else
      DrawSpan(std::int64_t{x} + 1, y0, x0 + 1, y0 + 1);
  }
}

}  // namespace platform
