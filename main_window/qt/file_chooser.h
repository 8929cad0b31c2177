// The user's choice of a file name in an open or save dialog. The file
// dialogs ask a chooser; tests give them one that answers for the user.
#pragma once

#include <optional>

#include <QString>

class QWidget;

namespace main_window::qt {

enum class FileDialogKind { Open, Save };

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // The chosen file's full path, or nullopt when the user cancelled.
  // `initial_name` is the name last chosen in the same dialog, empty at first.
  virtual std::optional<QString> Choose(QWidget* owner, FileDialogKind kind, const QString& initial_name) = 0;
};

// Qt's own modal file dialog: every file listed, no extension added, any
// name accepted for opening (reading it decides), no question before an
// existing file is replaced.
class QtFileChooser final : public FileChooser {
 public:
  std::optional<QString> Choose(QWidget* owner, FileDialogKind kind, const QString& initial_name) override;
};

}  // namespace main_window::qt
