// An image view: holds a picture, shows it unscaled from its top-left
// corner and, with AutoSize, takes the picture's size whenever the picture
// has pixels. The view's own size is kept apart from the picture's.
#pragma once

#include <cstdint>
#include <vector>

#include <QRgb>
#include <QWidget>

#include "main_window/qt/form.h"
#include "main_window/qt/image_canvas.h"
#include "picture/picture.h"

namespace main_window::qt {

class TImage final : public QWidget {
 public:
  // `name` is the component's name (its objectName), as in "Button1".
  TImage(TForm& owner, const char* name, Bounds bounds, bool auto_size, bool visible);

  const picture::Picture& Picture() const { return picture_; }
  // Assignment: shares the picture's pixels until one side draws.
  void SetPicture(picture::Picture picture);

  // The surface of the picture; drawing on it repaints the view afterwards.
  platform::TCanvas& Canvas() { return canvas_; }

  std::int32_t Width() const { return width(); }
  std::int32_t Height() const { return height(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void PictureChanged();
  // The picture's rows on the screen, when that is not all of them.
  std::optional<std::pair<std::int32_t, std::int32_t>> ShownRows() const;

  picture::Picture picture_;
  ImageCanvas canvas_;
  bool auto_size_;
  // Painting reads the picture's rows as they are; only the part on the
  // screen is converted, a band at a time, through this buffer.
  std::vector<QRgb> display_band_;
  bool repaint_requested_ = false;       // the picture changed since the last paint
  bool own_pixels_after_paint_ = false;  // a picture was set: see paintEvent
};

}  // namespace main_window::qt
