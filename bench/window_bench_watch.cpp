// Times what a user sees: runs a command that sends input (xdotool, with
// real input events), then watches a patch of the X screen until it shows the
// expected pixels, and prints the milliseconds from just before the command
// started to the first look at the screen that showed them.
//
//   window_bench_watch X Y EXPECTED.png TIMEOUT_SECONDS COMMAND [ARGS...]
//
// The patch is EXPECTED.png's size, with its top-left corner at (X, Y) on
// the screen. Exits 1 when the patch already shows the pixels before the
// command runs (nothing to time) or when it does not within the timeout.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>

namespace {

QImage ScreenPatch(QScreen& screen, int x, int y, QSize size) {
  return screen.grabWindow(0, x, y, size.width(), size.height()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Colours only: a PNG's colour space or alpha bits do not count.
bool SamePixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return false;
  for (int y = 0; y < a.height(); ++y) {
    const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      if ((p[x] ^ q[x]) & 0xFFFFFFu) return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  if (argc < 6) {
    std::fprintf(stderr, "usage: window_bench_watch X Y EXPECTED.png TIMEOUT_SECONDS COMMAND [ARGS...]\n");
    return 2;
  }
  const int x = std::atoi(argv[1]);
  const int y = std::atoi(argv[2]);
  const QImage expected = QImage(QString::fromLocal8Bit(argv[3])).convertToFormat(QImage::Format_RGB32);
  const auto timeout = std::chrono::duration<double>(std::atof(argv[4]));
  QStringList arguments;
  for (int i = 6; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (expected.isNull() || !screen) {
    std::fprintf(stderr, "window_bench_watch: no expected picture or no screen\n");
    return 2;
  }
  if (SamePixels(ScreenPatch(*screen, x, y, expected.size()), expected)) {
    std::fprintf(stderr, "window_bench_watch: the screen shows the expected pixels already\n");
    return 1;
  }

  QProcess input;
  const auto start = std::chrono::steady_clock::now();
  input.start(QString::fromLocal8Bit(argv[5]), arguments);
  for (;;) {
    const bool shown = SamePixels(ScreenPatch(*screen, x, y, expected.size()), expected);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (shown) {
      std::printf("%.1f\n", std::chrono::duration<double, std::milli>(elapsed).count());
      input.waitForFinished();
      return 0;
    }
    if (elapsed > timeout) {
      std::fprintf(stderr, "window_bench_watch: the expected pixels did not appear\n");
      input.waitForFinished();
      return 1;
    }
    // Looking costs the X server time too: a short pause between looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
