// The drawing surface of an image view: draws on the view's picture and
// marks the view for repainting, which happens once the handler has returned
// (or, for drawing that does the rows on the screen first, as soon as those
// are done).
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "picture/picture.h"
#include "platform/canvas.h"

namespace main_window::qt {

class ImageCanvas final : public platform::TCanvas {
 public:
  using RowRange = std::pair<std::int32_t, std::int32_t>;

  // `changed` is called whenever a drawing operation may have changed pixels;
  // `shown_rows` tells which rows are on the screen and `show_rows` shows
  // them now (see TCanvas::ShownRows).
  ImageCanvas(picture::Picture& picture, std::function<void()> changed,
              std::function<std::optional<RowRange>()> shown_rows, std::function<void()> show_rows)
      : picture_(picture),
        surface_(picture),
        changed_(std::move(changed)),
        shown_rows_(std::move(shown_rows)),
        show_rows_(std::move(show_rows)) {}

  std::int32_t Width() const override { return surface_.Width(); }
  std::int32_t Height() const override { return surface_.Height(); }
  platform::TColor Pixels(std::int32_t x, std::int32_t y) const override { return surface_.Pixels(x, y); }
  void Rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) override;
  std::optional<platform::ReadOnlyPixelRows> ReadableRows() const override { return surface_.ReadableRows(); }
  std::optional<platform::WritablePixelRows> WritableRows(bool overwrite_all) override;
  std::optional<RowRange> ShownRows() const override { return shown_rows_(); }
  void ShownRowsDrawn() override { show_rows_(); }

 protected:
  void DrawSpan(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) override;

 private:
  picture::Picture& picture_;
  picture::PictureCanvas surface_;
  std::function<void()> changed_;
  std::function<std::optional<RowRange>()> shown_rows_;
  std::function<void()> show_rows_;
};

}  // namespace main_window::qt
