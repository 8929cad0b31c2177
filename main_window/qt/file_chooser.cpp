#include "main_window/qt/file_chooser.h"

#include <QFileDialog>

namespace main_window::qt {

std::optional<QString> QtFileChooser::Choose(QWidget* owner, FileDialogKind kind, const QString& initial_name) {
  QFileDialog dialog(owner);
  // The native dialogs cannot be told to accept a name that does not exist.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::AnyFile);
  if (kind == FileDialogKind::Open) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
  }
  if (!initial_name.isEmpty()) dialog.selectFile(initial_name);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.first();
}

}  // namespace main_window::qt
