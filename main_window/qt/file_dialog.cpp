#include "main_window/qt/file_dialog.h"

#include <QFile>

namespace main_window::qt {

TFileDialog::TFileDialog(TForm& owner, FileDialogKind kind)
    : owner_(owner), kind_(kind), chooser_(std::make_shared<QtFileChooser>()) {}

bool TFileDialog::Execute() {
  const std::optional<QString> chosen = chooser_->Choose(&owner_, kind_, file_name_);
  if (!chosen) return false;
  file_name_ = *chosen;
  return true;
}

std::string TFileDialog::FileNameForSystem() const { return QFile::encodeName(file_name_).toStdString(); }

}  // namespace main_window::qt
