// The image view paints straight from the picture's rows: every pixel format
// shows exactly the colours of the full display copy (PictureToImage), in any
// exposed part and scrolled; a change of many pixels asks for one repaint;
// painting never gives a shared picture pixels of its own.
#include <algorithm>
#include <cstdint>
#include <optional>

#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include "files/bmp_files.h"
#include "gui_test_support.h"
#include "line_art/stripe_transform.h"
#include "main_window/qt/application.h"
#include "main_window/qt/form.h"
#include "main_window/qt/image.h"
#include "main_window/qt/picture_image.h"
#include "picture/bmp_reader.h"
#include "picture/picture.h"

using main_window::qt::TApplication;
using main_window::qt::TForm;
using main_window::qt::TImage;
using picture::ChannelMasks;
using picture::ColorEntry;
using picture::Picture;
using picture::PictureFormat;
using picture::RowOrder;

namespace {

struct FormatCase {
  const char* name;
  int bits;
  int table_entries;  // palette formats: fewer than 2^bits leaves indexes with no entry
  std::optional<ChannelMasks> masks;
  RowOrder order;
};

// Every pixel byte arbitrary (padding and unused bits included), so that
// indexes past the table, unused high bits and filler bytes all occur.
Picture RawPicture(const FormatCase& c, int width, int height) {
  PictureFormat format;
  format.width = width;
  format.height = height;
  format.bits_per_pixel = static_cast<std::uint16_t>(c.bits);
  format.row_order = c.order;
  if (c.masks) {
    format.compression = picture::kCompressionBitFields;
    format.masks = c.masks;
  }
  for (int i = 0; i < c.table_entries; ++i) {
    format.colour_table.push_back({static_cast<std::uint8_t>(i * 37 + 5), static_cast<std::uint8_t>(255 - i * 11),
                                   static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(i)});
  }
  Picture picture = Picture::Create(format);
  std::uint32_t state = 2463534242u;
  for (std::uint8_t& byte : picture.PixelArrayForWriting()) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<std::uint8_t>(state >> 7);
  }
  return picture;
}

QImage Shown(QWidget& view, const QRect& area) {
  return view.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
}

// Counts the paint events a widget receives.
class PaintCounter final : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

Q_DECLARE_METATYPE(FormatCase)

class ImageViewTest : public QObject {
  Q_OBJECT

 public:
  ImageViewTest(TApplication& app, gui_tests::RecordingReporter*) : app_(app) {}

 private slots:
  void everyFormatShowsAsTheDisplayCopy_data() {
    QTest::addColumn<FormatCase>("format");
    const ChannelMasks masks565{0xF800, 0x07E0, 0x001F};
    const ChannelMasks bgr32{0xFF0000, 0xFF00, 0xFF};
    const ChannelMasks rgb32{0xFF, 0xFF00, 0xFF0000};
    const ChannelMasks ten_bits{0x3FF00000, 0xFFC00, 0x3FF};
    const FormatCase cases[] = {
        {"1 bit", 1, 2, std::nullopt, RowOrder::BottomUp},
        {"1 bit, one entry", 1, 1, std::nullopt, RowOrder::BottomUp},
        {"4 bits", 4, 16, std::nullopt, RowOrder::BottomUp},
        {"4 bits, five entries, top-down", 4, 5, std::nullopt, RowOrder::TopDown},
        {"8 bits", 8, 256, std::nullopt, RowOrder::BottomUp},
        {"8 bits, ten entries", 8, 10, std::nullopt, RowOrder::BottomUp},
        {"16 bits 5-5-5", 16, 0, std::nullopt, RowOrder::BottomUp},
        {"16 bits 5-6-5 masks, top-down", 16, 0, masks565, RowOrder::TopDown},
        {"24 bits", 24, 0, std::nullopt, RowOrder::BottomUp},
        {"24 bits, top-down", 24, 0, std::nullopt, RowOrder::TopDown},
        {"24 bits with a table", 24, 3, std::nullopt, RowOrder::BottomUp},
        {"32 bits", 32, 0, std::nullopt, RowOrder::BottomUp},
        {"32 bits, standard masks, top-down", 32, 0, bgr32, RowOrder::TopDown},
        {"32 bits, red in the low byte", 32, 0, rgb32, RowOrder::BottomUp},
        {"32 bits, 10-10-10", 32, 0, ten_bits, RowOrder::BottomUp},
    };
    for (const FormatCase& c : cases) QTest::newRow(c.name) << c;
  }
  void everyFormatShowsAsTheDisplayCopy() {
    QFETCH(FormatCase, format);
    // An odd width: pixels of 1 and 4 bits start inside a byte, rows are padded.
    const Picture picture = RawPicture(format, 37, 23);
    const QImage expected = main_window::qt::PictureToImage(picture);
    TForm form(app_);
    auto* view = new TImage(form, "Image1", {0, 0, 10, 10}, /*auto_size=*/true, true);
    view->SetPicture(picture);
    QCOMPARE(Shown(*view, view->rect()), expected);
    // A part of the view paints the same pixels at the same place.
    for (const QRect part : {QRect(3, 5, 17, 9), QRect(36, 0, 1, 23), QRect(0, 22, 37, 1)}) {
      QCOMPARE(Shown(*view, part), expected.copy(part));
    }
  }

  // Files as the reader gives them, where the test data is at hand.
  void suitePicturesShowAsTheDisplayCopy() {
    const QDir suite(QStringLiteral(QUELLMARK_BMPSUITE_DIR));
    if (!suite.exists()) QSKIP("bmpsuite test data not found at " QUELLMARK_BMPSUITE_DIR);
    int shown = 0;
    TForm form(app_);
    auto* view = new TImage(form, "Image1", {0, 0, 10, 10}, /*auto_size=*/true, true);
    for (const char* folder : {"g", "q"}) {
      for (const QFileInfo& file : QDir(suite.filePath(QLatin1String(folder))).entryInfoList({"*.bmp"}, QDir::Files)) {
        Picture picture;
        try {
          picture = files::LoadBmpFile(file.absoluteFilePath().toStdString());
        } catch (...) {
          continue;  // refused files show nothing new
        }
        if (picture.Empty()) continue;
        view->SetPicture(picture);
        const QImage expected = main_window::qt::PictureToImage(picture);
        if (Shown(*view, view->rect()) != expected) QFAIL(qPrintable(file.fileName()));
        ++shown;
      }
    }
    QVERIFY2(shown > 50, "too few suite pictures were read");
  }

  // A view larger than the window shows the right part once scrolled.
  void scrolledViewShowsItsVisiblePart() {
    const FormatCase c{"24 bits", 24, 0, std::nullopt, RowOrder::BottomUp};
    const Picture picture = RawPicture(c, 1200, 900);
    TForm form(app_);
    TImage* view = nullptr;
    QScrollArea* area = nullptr;
    ShowScrolled(form, picture, QPoint(700, 500), view, area);
    if (QTest::currentTestFailed()) return;
    QWidget* viewport = area->viewport();
    const QImage seen = viewport->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage expected = main_window::qt::PictureToImage(picture);
    QCOMPARE(seen, expected.copy(QRect(QPoint(700, 500), viewport->size())));
    // The whole view at once: wide enough to be painted in many bands.
    QCOMPARE(Shown(*view, view->rect()), expected);
  }

  // A transform of a picture taller than the screen shows the rows on the
  // screen before it returns, in the one repaint of the change, and the
  // view is then the whole result.
  void aTransformShowsTheScreensRowsBeforeItEnds() {
    const FormatCase c{"24 bits", 24, 0, std::nullopt, RowOrder::BottomUp};
    const Picture source = RawPicture(c, 400, 3000);
    TForm form(app_);
    TImage* view = nullptr;
    QScrollArea* area = nullptr;
    ShowScrolled(form, source, QPoint(0, 1500), view, area);
    if (QTest::currentTestFailed()) return;
    QApplication::processEvents();
    PaintCounter counter;
    view->installEventFilter(&counter);

    Picture original = source;
    picture::PictureCanvas from(original);
    line_art::TransformToCmy({}, view->Width(), view->Height(), from, view->Canvas());
    QCOMPARE(counter.paints, 1);  // before the handler's end
    QApplication::processEvents();
    QCOMPARE(counter.paints, 1);
    Picture expected = source;
    picture::PictureCanvas from_again(original), onto(expected);
    line_art::TransformToCmy({}, expected.Width(), expected.Height(), from_again, onto);
    QCOMPARE(view->Picture().PixelArray().size(), expected.PixelArray().size());
    QVERIFY(
        std::equal(expected.PixelArray().begin(), expected.PixelArray().end(), view->Picture().PixelArray().begin()));
    QWidget* viewport = area->viewport();
    QCOMPARE(viewport->grab().toImage().convertToFormat(QImage::Format_RGB32),
             main_window::qt::PictureToImage(expected).copy(QRect(QPoint(0, 1500), viewport->size())));
  }

  // Drawing thousands of spans, or replacing the picture, repaints once; the
  // painting reads a shared picture without giving it pixels of its own.
  void aChangeRepaintsOnceAndCopiesOnlyAfterShowing() {
    const FormatCase c{"24 bits", 24, 0, std::nullopt, RowOrder::BottomUp};
    const Picture source = RawPicture(c, 300, 200);
    TForm form(app_);
    auto* view = new TImage(form, "Image1", {0, 0, 10, 10}, /*auto_size=*/true, true);
    view->SetPicture(source);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, gui_tests::kWindowWaitMs));
    PaintCounter counter;
    view->installEventFilter(&counter);

    QApplication::processEvents();
    counter.paints = 0;
    view->Canvas().Pen.Color = platform::RgbColor(9, 8, 7);
    for (int x = 0; x < 300; ++x) {
      view->Canvas().MoveTo(x, 0);
      view->Canvas().LineTo(x, 200);
    }
    QTRY_COMPARE(counter.paints, 1);
    QApplication::processEvents();
    QCOMPARE(counter.paints, 1);
    QCOMPARE(Shown(*view, QRect(299, 199, 1, 1)).pixel(0, 0), qRgb(9, 8, 7));

    counter.paints = 0;
    view->SetPicture(source);                           // as restore does
    QVERIFY(view->Picture().SharesPixelsWith(source));  // nothing copied before it is shown
    QTRY_COMPARE(counter.paints, 1);
    // Once shown, the view takes pixels of its own for the next drawing,
    // without another repaint and without a change anyone could see.
    QTRY_VERIFY(!view->Picture().SharesPixelsWith(source));
    QApplication::processEvents();
    QCOMPARE(counter.paints, 1);
    QCOMPARE(Shown(*view, view->rect()), main_window::qt::PictureToImage(source));
    QCOMPARE(view->Picture().PixelArray().size(), source.PixelArray().size());
    QVERIFY(std::equal(source.PixelArray().begin(), source.PixelArray().end(), view->Picture().PixelArray().begin()));
    QCOMPARE(view->Picture().Format().colours_used, source.Format().colours_used);
  }

 private:
  // `picture` in an auto-sized view on a 300 x 200 form, scrolled so that
  // `corner` of the picture is at the top left of what is shown.
  static void ShowScrolled(TForm& form, const Picture& picture, QPoint corner, TImage*& view, QScrollArea*& area) {
    form.resize(300, 200);
    view = new TImage(form, "Image1", {0, 0, 10, 10}, /*auto_size=*/true, true);
    view->SetPicture(picture);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, gui_tests::kWindowWaitMs));
    area = form.findChild<QScrollArea*>();
    QVERIFY(area);
    area->horizontalScrollBar()->setValue(corner.x());
    area->verticalScrollBar()->setValue(corner.y());
    QTRY_COMPARE(view->mapTo(area->viewport(), QPoint(0, 0)), -corner);
  }

  TApplication& app_;
};

int main(int argc, char** argv) { return gui_tests::RunGuiTest<ImageViewTest>(argc, argv); }

#include "image_view_test.moc"
