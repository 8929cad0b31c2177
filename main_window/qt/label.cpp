#include "main_window/qt/label.h"

#include "main_window/qt/control_font.h"

namespace main_window::qt {

TLabel::TLabel(TForm& owner, const char* name, Bounds bounds, const QString& caption, int font_pixels)
    : QLabel(owner.Client()) {
  setTextFormat(Qt::PlainText);
  setFocusPolicy(Qt::NoFocus);
  setFont(ControlFont(font_pixels));
  setObjectName(QLatin1String(name));
  setGeometry(bounds.left, bounds.top, bounds.width, bounds.height);
  // Last, since it measures in the font set above; its resize replaces the width and height from
  // bounds.
  SetCaption(caption);
}

QSize TLabel::sizeHint() const { return TextExtent(font(), text()); }

void TLabel::SetCaption(const QString& caption) {
  setText(caption);
  resize(sizeHint());
}

}  // namespace main_window::qt
