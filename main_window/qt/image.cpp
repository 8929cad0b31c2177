#include "main_window/qt/image.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include "main_window/qt/picture_image.h"

namespace main_window::qt {

TImage::TImage(TForm& owner, const char* name, Bounds bounds, bool auto_size, bool visible)
    : QWidget(owner.Client()),
      canvas_(
          picture_, [this] { PictureChanged(); }, [this] { return ShownRows(); },
          [this] { repaint(visibleRegion().boundingRect()); }),
      auto_size_(auto_size) {
  setFocusPolicy(Qt::NoFocus);
  setObjectName(QLatin1String(name));
  setGeometry(bounds.left, bounds.top, bounds.width, bounds.height);
  setVisible(visible);
}

void TImage::SetPicture(picture::Picture picture) {
  picture_ = std::move(picture);
  own_pixels_after_paint_ = !picture_.Empty();
  repaint_requested_ = false;  // so that the change below always asks for a repaint
  if (auto_size_ && picture_.Width() > 0 && picture_.Height() > 0) resize(picture_.Width(), picture_.Height());
  PictureChanged();
}

std::optional<std::pair<std::int32_t, std::int32_t>> TImage::ShownRows() const {
  // Only worth it where the screen shows part of the picture's rows.
  const QRect shown = visibleRegion().boundingRect();
  if (shown.isEmpty() || (shown.top() <= 0 && shown.bottom() + 1 >= picture_.Height())) return std::nullopt;
  return std::pair{shown.top(), shown.bottom() + 1};
}

void TImage::PictureChanged() {
  // A transform may draw millions of spans: one repaint request is enough.
  if (repaint_requested_) return;
  repaint_requested_ = true;
  update();
}

void TImage::paintEvent(QPaintEvent* event) {
  repaint_requested_ = false;
  if (picture_.Empty()) return;
  QPainter painter(this);
  // Only what is exposed: a scroll or a partly covered view paints a strip.
  for (const QRect& exposed : event->region()) DrawPictureArea(painter, picture_, exposed, display_band_);
  if (own_pixels_after_paint_) {
    // A picture set on the image shares its pixels (with the loaded file's
    // picture, or with the original on restore), so the next drawing on it
    // would first copy them all into fresh memory. Once the new picture is
    // on the screen, that copy is made while the program waits for the
    // user, and a click then pays only for its drawing.
    own_pixels_after_paint_ = false;
    QTimer::singleShot(0, this, [this] {
      try {
        picture_.OwnPixels();
      } catch (const std::exception&) {
        // No memory for it now: the drawing that needs it tries again and
        // reports the failure as its own.
      }
    });
  }
}

}  // namespace main_window::qt
