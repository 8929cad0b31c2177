// A static text that sizes itself to its caption.
#pragma once

#include <QLabel>

#include "main_window/qt/form.h"

namespace main_window::qt {

class TLabel final : public QLabel {
 public:
  // `bounds` gives the place; the size follows the caption.
  // `name` is the component's name (its objectName), as in "Button1".
  TLabel(TForm& owner, const char* name, Bounds bounds, const QString& caption, int font_pixels);

  void SetCaption(const QString& caption);

  // The caption's TextExtent in the label's font, not Qt's own measure.
  QSize sizeHint() const override;
};

}  // namespace main_window::qt
