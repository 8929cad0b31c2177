// Where the application object sends a failure report: normally a message
// box; tests put a recorder in its place.
#pragma once

#include <QString>

class QWidget;

namespace main_window::qt {

class ErrorReporter {
 public:
  virtual ~ErrorReporter() = default;
  // Shows `text` under `caption` and returns once the user has dismissed it.
  virtual void ShowError(QWidget* owner, const QString& caption, const QString& text) = 0;
};

// A modal box over `owner` with the error icon and a single OK button.
class MessageBoxErrorReporter final : public ErrorReporter {
 public:
  void ShowError(QWidget* owner, const QString& caption, const QString& text) override;
};

}  // namespace main_window::qt
