#include "main_window/qt/edit.h"

#include <QFocusEvent>

#include "main_window/qt/control_font.h"

namespace main_window::qt {

TEdit::TEdit(TForm& owner, const char* name, Bounds bounds, const QString& text, int font_pixels)
    : QLineEdit(text, owner.Client()) {
  setFont(ControlFont(font_pixels));
  setFocusPolicy(Qt::StrongFocus);
  setObjectName(QLatin1String(name));
  setGeometry(bounds.left, bounds.top, bounds.width, bounds.height);
  // Construction with a text leaves the cursor at its end; at 0, a text wider than the field shows
  // its beginning.
  setCursorPosition(0);
}

void TEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
      selectAll();
      break;
    default:
      break;
  }
}

}  // namespace main_window::qt
