// A push button whose click runs its handler through the application object.
#pragma once

#include <functional>

#include <QPushButton>

#include "main_window/qt/form.h"

namespace main_window::qt {

class TButton final : public QPushButton {
 public:
  // `name` is the component's name (its objectName), as in "Button1".
  TButton(TForm& owner, const char* name, Bounds bounds, const QString& caption, int font_pixels);

  // Run on a mouse click, or on Space or Enter while the button has the focus.
  std::function<void()> OnClick;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace main_window::qt
