#include "main_window/qt/image_canvas.h"

namespace main_window::qt {

void ImageCanvas::Rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  surface_.Pen = Pen;
  surface_.Brush = Brush;
  changed_();  // before drawing: a drawing that fails half way has still changed pixels
  surface_.Rectangle(x1, y1, x2, y2);
}

std::optional<platform::WritablePixelRows> ImageCanvas::WritableRows(bool overwrite_all) {
  auto rows = surface_.WritableRows(overwrite_all);
  if (rows) changed_();
  return rows;
}

void ImageCanvas::DrawSpan(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
  changed_();
  // The same span the picture's own surface draws for LineTo.
  picture_.FillRect(x1, y1, x2, y2, Pen.Color);
}

}  // namespace main_window::qt
