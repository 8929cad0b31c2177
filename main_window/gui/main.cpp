// quellmark: the window program.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QtGlobal>

#include "main_window/gui/tform1.h"
#include "main_window/qt/application.h"

namespace {

// Qt ends a program whose display cannot be reached with a few lines about
// plugins and an abort. While the application object is made, its messages
// are held back: a fatal one becomes one line saying what is missing and
// exit code 1 (with Qt's own lines after it when the display is not what
// failed, so the real reason is not lost); otherwise they are shown as usual
// once it stands.
class StartupMessages {
 public:
  StartupMessages() { previous_ = qInstallMessageHandler(&Hold); }
  ~StartupMessages() {
    qInstallMessageHandler(previous_);
    for (const std::string& line : held_) std::fprintf(stderr, "%s\n", line.c_str());
    held_.clear();
  }
  StartupMessages(const StartupMessages&) = delete;
  StartupMessages& operator=(const StartupMessages&) = delete;

 private:
  static void Hold(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    held_.push_back(qFormatLogMessage(type, context, message).toStdString());
    if (type != QtFatalMsg) return;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
      std::fprintf(stderr, "quellmark: the window cannot open: there is no display (DISPLAY is not set)\n");
    } else if (DisplayUnreachable()) {
      std::fprintf(stderr, "quellmark: the window cannot open: no display answers at DISPLAY=%s\n", display);
    } else {
      std::fprintf(stderr, "quellmark: the window cannot open at DISPLAY=%s; the window system said:\n", display);
      for (const std::string& line : held_) std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
    std::_Exit(1);  // the application object is half made: nothing to clean up
  }

  static bool DisplayUnreachable() {
    for (const std::string& line : held_)
      if (line.find("could not connect to display") != std::string::npos) return true;
    return false;
  }

  static inline std::vector<std::string> held_;
  QtMessageHandler previous_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  std::optional<StartupMessages> startup(std::in_place);
  main_window::qt::TApplication Application(argc, argv);
  startup.reset();
  main_window::TForm1* Form1 = nullptr;

  Application.Initialize();
  Application.MainFormOnTaskBar = true;
  Application.CreateForm(Form1);
  Application.Run();
  return 0;
}
