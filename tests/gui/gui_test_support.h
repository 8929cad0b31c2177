// Stand-ins for the user in widget tests: a reporter that records error
// boxes instead of showing them, and a chooser that answers file dialogs.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "platform/qt/error_reporter.h"
#include "platform/qt/file_chooser.h"

namespace gui_tests {

struct Report {
  QWidget* owner = nullptr;
  QString caption;
  QString text;
};

class RecordingReporter final : public platform::qt::ErrorReporter {
 public:
  std::vector<Report> reports;
  // Runs while the "box" is open, as a real box would take the focus.
  std::function<void()> while_open;

  void ShowError(QWidget* owner, const QString& caption, const QString& text) override {
    reports.push_back({owner, caption, text});
    if (while_open) while_open();
  }
};

class ScriptedChooser final : public platform::qt::FileChooser {
 public:
  // One answer per dialog shown: a path, or nullopt for Cancel.
  std::deque<std::optional<QString>> answers;
  QStringList initial_names;  // what each dialog started with
  int unexpected = 0;         // dialogs shown with no answer left

  std::optional<QString> Choose(QWidget*, platform::qt::FileDialogKind, const QString& initial_name) override {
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

}  // namespace gui_tests
