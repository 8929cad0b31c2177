// The application object: the title, the icon, the forms, the message loop
// and the one place where a failing handler is caught and reported.
//
// Error convention: handlers run through Dispatch(), which catches whatever
// they throw and shows it in the error box. Nothing else in this layer
// catches, and nothing that Qt calls may throw past Dispatch(), so no
// exception ever travels through Qt's own code.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QString>

#include "main_window/qt/error_reporter.h"

namespace main_window::qt {

class TForm;

class TApplication : public QApplication {
 public:
  // Forms the title from the executable's file name, loads the icon and
  // registers the controls' font where it is not installed.
  TApplication(int& argc, char** argv);
  ~TApplication() override;

  const QString& Title() const { return title_; }

  // The seam for tests: reports go to `reporter` instead of a message box.
  void SetErrorReporter(std::unique_ptr<ErrorReporter> reporter);

  void Initialize();
  // The main window always owns its own taskbar entry here; kept so that the
  // start-up reads as it does elsewhere.
  bool MainFormOnTaskBar = false;

  // Creates a form owned by the application, stores it in `form`, runs its
  // OnCreate handler; the first form created becomes the main form.
  template <class Form>
  void CreateForm(Form*& form) {
    form = new Form(*this);
    Adopt(form);
  }
  TForm* MainForm() const { return main_form_; }

  // Shows the main form and runs the message loop until Terminate().
  int Run();
  // Asks the loop to end after the current message.
  void Terminate();

  // Runs an event handler; a failure it throws is reported and goes no further.
  void Dispatch(const std::function<void()>& handler) noexcept;
  // Reports the exception being handled; call only inside a catch block.
  void HandleException() noexcept;
  void ShowException(const std::exception& error);

 private:
  friend class TForm;
  void Adopt(TForm* form);
  void Forget(TForm* form);  // the form is being destroyed
  void Report(const QString& message);

  QString title_;
  std::unique_ptr<ErrorReporter> reporter_;
  std::vector<TForm*> forms_;  // owned
  TForm* main_form_ = nullptr;
};

}  // namespace main_window::qt
