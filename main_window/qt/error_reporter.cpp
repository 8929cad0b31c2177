#include "main_window/qt/error_reporter.h"

#include <QMessageBox>

namespace main_window::qt {

void MessageBoxErrorReporter::ShowError(QWidget* owner, const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);  // a file name may hold '<' or '&'
  box.exec();
}

}  // namespace main_window::qt
