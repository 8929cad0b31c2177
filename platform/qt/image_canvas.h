// The drawing surface of an image view: draws on the view's picture and
// marks the view for repainting, which happens once the handler has returned.
#pragma once

#include <functional>

#include "main_window/picture/picture.h"
#include "platform/canvas.h"

namespace platform::qt {

class ImageCanvas final : public platform::TCanvas {
 public:
  // `changed` is called whenever a drawing operation may have changed pixels.
  ImageCanvas(pictures::Picture& picture, std::function<void()> changed)
      : picture_(picture), surface_(picture), changed_(std::move(changed)) {}

  std::int32_t Width() const override { return surface_.Width(); }
  std::int32_t Height() const override { return surface_.Height(); }
  platform::TColor Pixels(std::int32_t x, std::int32_t y) const override { return surface_.Pixels(x, y); }
  void Rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) override;
  std::optional<platform::ReadOnlyPixelRows> ReadableRows() const override { return surface_.ReadableRows(); }
  std::optional<platform::WritablePixelRows> WritableRows(bool overwrite_all) override;

 protected:
  void DrawSpan(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) override;

 private:
  pictures::Picture& picture_;
  pictures::PictureCanvas surface_;
  std::function<void()> changed_;
};

}  // namespace platform::qt
