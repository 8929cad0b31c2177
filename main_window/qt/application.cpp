#include "main_window/qt/application.h"

#include <algorithm>

#include <QDir>
#include <QIcon>
#include <QPointer>
#include <QWidget>

#include "main_window/qt/application_title.h"
#include "main_window/qt/control_font.h"
#include "main_window/qt/form.h"
#include "platform/report_text.h"

namespace main_window::qt {

namespace {

// Every image in this resource folder is one size or depth of the application icon.
constexpr auto kIconFolder = ":/MAINICON";

QIcon LoadApplicationIcon() {
  QIcon icon;
  const QDir folder(kIconFolder);
  for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) icon.addFile(folder.filePath(name));
  return icon;
}

}  // namespace

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv),
      title_(ApplicationTitle(applicationFilePath())),
      reporter_(std::make_unique<MessageBoxErrorReporter>()) {
  const QIcon icon = LoadApplicationIcon();
  if (!icon.isNull()) setWindowIcon(icon);
  RegisterControlFont();
}

TApplication::~TApplication() {
  // Forms go before the QApplication they were made under.
  while (!forms_.empty()) delete forms_.back();  // each form removes itself
}

void TApplication::SetErrorReporter(std::unique_ptr<ErrorReporter> reporter) { reporter_ = std::move(reporter); }

void TApplication::Initialize() {
  // The program ends when its main form closes (Terminate), not when the last
  // window of any kind goes away.
  setQuitOnLastWindowClosed(false);
}

void TApplication::Adopt(TForm* form) {
  forms_.push_back(form);
  form->DoCreate();
  if (!main_form_) main_form_ = form;
}

void TApplication::Forget(TForm* form) {
  std::erase(forms_, form);
  if (main_form_ == form) main_form_ = nullptr;
}

int TApplication::Run() {
  if (main_form_) main_form_->show();
  return exec();
}

void TApplication::Terminate() {
  // Not quit(): that asks every window to close, and the main form calls this
  // from inside its own closing. The loop ends once the current event is done.
  exit(0);
}

void TApplication::Dispatch(const std::function<void()>& handler) noexcept {
  if (!handler) return;
  try {
    handler();
  } catch (...) {
    HandleException();
  }
}

void TApplication::HandleException() noexcept {
  try {
    try {
      throw;
    } catch (const std::exception& error) {
      ShowException(error);
    } catch (...) {
      Report(QStringLiteral("Unknown exception"));
    }
  } catch (...) {
    // Showing the report failed in turn (no memory left for the box): there
    // is nothing more to show, and the window works on.
  }
}

void TApplication::ShowException(const std::exception& error) {
  Report(QString::fromStdString(platform::FailureMessage(error)));
}

void TApplication::Report(const QString& message) {
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
  // The box takes the focus while it is open; the user gets it back where it was.
  const QPointer<QWidget> active = activeWindow();
  const QPointer<QWidget> focused = focusWidget();
  QWidget* owner = active ? active.data() : main_form_;
  reporter_->ShowError(owner, title_, QString::fromStdString(platform::ReportText(message.toStdString())));
  if (active) active->activateWindow();
  if (focused) focused->setFocus(Qt::ActiveWindowFocusReason);
}

}  // namespace main_window::qt
