// A one-line text field that takes any text.
#pragma once

#include <string>

#include <QLineEdit>

#include "main_window/qt/form.h"

namespace main_window::qt {

class TEdit final : public QLineEdit {
 public:
  // `name` is the component's name (its objectName), as in "Button1".
  TEdit(TForm& owner, const char* name, Bounds bounds, const QString& text, int font_pixels);

  // The text as typed, in UTF-8.
  std::string Text() const { return text().toStdString(); }

 protected:
  // Entered from the keyboard, the field selects all its text.
  void focusInEvent(QFocusEvent* event) override;
};

}  // namespace main_window::qt
