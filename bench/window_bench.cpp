// Click to repainted view, inside the window program: the window as the
// program makes it, a picture loaded through its open dialog (the dialog
// answered at once), then "transform to CMY", restore, "transform to RGB",
// restore, each clicked with mouse events. Each click is timed from the
// press to the end of the event-loop pass that painted the view, so the
// handler, the paint and the hand-over of the painted area to the window
// system are all inside; the paint alone is shown beside it.
//
//   window_bench PICTURE.bmp [ROUNDS]
//
// Prints one line per click: name, median and fastest click-to-view time and
// median paint time, in milliseconds. Run it on the platform the window uses
// (xcb under an X server, as bench/window_bench.sh does) or offscreen.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include "main_window/gui/tform1.h"
#include "main_window/qt/application.h"
#include "main_window/qt/error_reporter.h"
#include "main_window/qt/file_chooser.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class AnswerWith final : public main_window::qt::FileChooser {
 public:
  explicit AnswerWith(QString path) : path_(std::move(path)) {}
  std::optional<QString> Choose(QWidget*, main_window::qt::FileDialogKind, const QString&) override { return path_; }

 private:
  QString path_;
};

class FailOnReport final : public main_window::qt::ErrorReporter {
 public:
  void ShowError(QWidget*, const QString&, const QString& text) override {
    std::fprintf(stderr, "window_bench: error box: %s\n", qPrintable(text));
    std::exit(1);
  }
};

// Paints the view itself so that the end of its paint event can be timed.
class PaintWatch final : public QObject {
 public:
  bool painted = false;
  Clock::duration paint_time{};

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    const auto start = Clock::now();
    watched->removeEventFilter(this);
    QCoreApplication::sendEvent(watched, event);
    watched->installEventFilter(this);
    paint_time = Clock::now() - start;
    painted = true;
    return true;
  }
};

struct Step {
  const char* name;
  QWidget* button;
  std::vector<double> click_to_view;
  std::vector<double> paint;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  main_window::qt::TApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_bench PICTURE.bmp [ROUNDS]\n");
    return 2;
  }
  const QString picture = QString::fromLocal8Bit(argv[1]);
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

  app.Initialize();
  app.SetErrorReporter(std::make_unique<FailOnReport>());
  main_window::TForm1* form = nullptr;
  app.CreateForm(form);
  form->OpenDialog1->SetChooser(std::make_shared<AnswerWith>(picture));
  form->show();
  if (!QTest::qWaitForWindowExposed(form)) {
    std::fprintf(stderr, "window_bench: the window was not shown\n");
    return 1;
  }

  PaintWatch watch;
  form->Image1->installEventFilter(&watch);
  std::vector<Step> steps = {{"load", form->Button5, {}, {}},
                             {"cmy", form->Button1, {}, {}},
                             {"restore (cmy)", form->Button3, {}, {}},
                             {"rgb", form->Button6, {}, {}},
                             {"restore (rgb)", form->Button3, {}, {}}};
  for (int round = 0; round < rounds; ++round) {
    for (Step& step : steps) {
      // Nothing left over from the last click.
      QTest::qWait(50);
      QApplication::processEvents();
      watch.painted = false;
      const auto start = Clock::now();
      QTest::mouseClick(step.button, Qt::LeftButton);
      while (!watch.painted) QApplication::processEvents(QEventLoop::AllEvents);
      const auto end = Clock::now();
      step.click_to_view.push_back(Milliseconds(end - start));
      step.paint.push_back(Milliseconds(watch.paint_time));
    }
  }
  if (form->Image1->Width() <= 0 || form->Image1->Picture().Empty()) {
    std::fprintf(stderr, "window_bench: nothing was loaded\n");
    return 1;
  }

  const QSize on_screen = form->Image1->visibleRegion().boundingRect().size();

  // Scrolling the large view: each step moves what is shown and paints the
  // strip that comes into sight; timed as the clicks are.
  std::vector<double> scroll_steps, scroll_paints;
  if (auto* area = form->findChild<QScrollArea*>()) {
    for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
      for (int i = 1; i <= 40; ++i) {
        QApplication::processEvents();
        watch.painted = false;
        const auto start = Clock::now();
        bar->setValue(bar->value() + bar->singleStep() * 3);
        while (!watch.painted) QApplication::processEvents(QEventLoop::AllEvents);
        scroll_steps.push_back(Milliseconds(Clock::now() - start));
        scroll_paints.push_back(Milliseconds(watch.paint_time));
      }
    }
  }

  std::printf("# %d x %d picture, %d rounds, view %d x %d on screen; milliseconds\n", form->Image1->Picture().Width(),
              form->Image1->Picture().Height(), rounds, on_screen.width(), on_screen.height());
  std::printf("# click          median   fastest  paint(median)   every click\n");
  for (const Step& step : steps) {
    std::printf("%-14s %8.1f %9.1f %10.1f      ", step.name, Median(step.click_to_view),
                *std::min_element(step.click_to_view.begin(), step.click_to_view.end()), Median(step.paint));
    for (double ms : step.click_to_view) std::printf(" %.0f", ms);
    std::printf("\n");
  }
  if (!scroll_steps.empty()) {
    std::printf("%-14s %8.1f %9.1f %10.1f       (%zu steps of 3 lines)\n", "scroll step", Median(scroll_steps),
                *std::min_element(scroll_steps.begin(), scroll_steps.end()), Median(scroll_paints),
                scroll_steps.size());
  }
  delete form;
  return 0;
}
