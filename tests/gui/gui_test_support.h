// Stand-ins for the user in widget tests: a reporter that records error
// boxes instead of showing them, and a chooser that answers file dialogs.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>
#include <QtTest>

#include "main_window/qt/application.h"
#include "main_window/qt/error_reporter.h"
#include "main_window/qt/file_chooser.h"

namespace gui_tests {

// How long a shown window may take to be exposed or activated: on a busy
// machine Xvfb and its window manager take more than QTest's 5 seconds, and
// only a display that never answers takes this long (ctest ends the test
// at 120 seconds).
constexpr int kWindowWaitMs = 60000;

struct Report {
  QWidget* owner = nullptr;
  QString caption;
  QString text;
};

class RecordingReporter final : public main_window::qt::ErrorReporter {
 public:
  std::vector<Report> reports;
  // Runs while the "box" is open, as a real box would take the focus.
  std::function<void()> while_open;

  void ShowError(QWidget* owner, const QString& caption, const QString& text) override {
    reports.push_back({owner, caption, text});
    if (while_open) while_open();
  }
};

class ScriptedChooser final : public main_window::qt::FileChooser {
 public:
  // One answer per dialog shown: a path, or nullopt for Cancel.
  std::deque<std::optional<QString>> answers;
  QStringList initial_names;  // what each dialog started with
  int unexpected = 0;         // dialogs shown with no answer left

  std::optional<QString> Choose(QWidget*, main_window::qt::FileDialogKind, const QString& initial_name) override {
    initial_names << initial_name;
    if (answers.empty()) {
      ++unexpected;
      return std::nullopt;
    }
    const bool cancel = !answers.front().has_value();
    const QString path = answers.front().value_or(QString());
    answers.pop_front();
    if (cancel) return std::nullopt;
    return path;
  }
};

// The main of a widget test: the application object on the offscreen
// platform (unless told otherwise), with error boxes recorded, and the test
// object made from it and the recorder.
template <typename Test>
int RunGuiTest(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  main_window::qt::TApplication app(argc, argv);
  app.Initialize();
  auto reporter = std::make_unique<RecordingReporter>();
  RecordingReporter* recorder = reporter.get();
  app.SetErrorReporter(std::move(reporter));
  Test test(app, recorder);
  return QTest::qExec(&test, argc, argv);
}

}  // namespace gui_tests
