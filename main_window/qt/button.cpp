#include "main_window/qt/button.h"

#include <QKeyEvent>

#include "main_window/qt/application.h"
#include "main_window/qt/control_font.h"

namespace main_window::qt {

TButton::TButton(TForm& owner, const char* name, Bounds bounds, const QString& caption, int font_pixels)
    : QPushButton(caption, owner.Client()) {
  // No button is the default one: Enter in a text field clicks nothing.
  setAutoDefault(false);
  setDefault(false);
  setFocusPolicy(Qt::StrongFocus);
  setFont(ControlFont(font_pixels));
  setObjectName(QLatin1String(name));
  setGeometry(bounds.left, bounds.top, bounds.width, bounds.height);
  TApplication& application = owner.Application();
  connect(this, &QPushButton::clicked, this, [this, &application] { application.Dispatch(OnClick); });
}

void TButton::keyPressEvent(QKeyEvent* event) {
  // Qt's push buttons take Enter only as default buttons of a dialog; the
  // focused button here takes it like Space.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    event->accept();
    click();
    return;
  }
  QPushButton::keyPressEvent(event);
}

}  // namespace main_window::qt
