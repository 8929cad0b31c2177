// The stand-in layer on its own: the one place where handler failures are
// caught and reported, the error box, the image view and its display copy.
#include <new>
#include <stdexcept>

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "gui_test_support.h"
#include "main_window/qt/application.h"
#include "main_window/qt/button.h"
#include "main_window/qt/file_chooser.h"
#include "main_window/qt/form.h"
#include "main_window/qt/image.h"
#include "main_window/qt/picture_image.h"
#include "picture/picture.h"
#include "platform/exceptions.h"

using main_window::qt::TApplication;
using main_window::qt::TButton;
using main_window::qt::TForm;
using main_window::qt::TImage;
using picture::Picture;
using picture::PictureFormat;

namespace {

// The whole picture takes one colour, since FillRect's right and bottom edges lie just outside the
// filled area. At 8 bits the fill has to be one of the two table entries to be shown exactly:
// RgbColor(0x10, 0x20, 0x30) is entry 1, and 0 is the black of entry 0.
Picture MakePicture(int width, int height, int bits, platform::TColor fill) {
  PictureFormat format;
  format.width = width;
  format.height = height;
  format.bits_per_pixel = static_cast<std::uint16_t>(bits);
  if (bits == 8) {
    format.colour_table = {{0, 0, 0, 0}, {0x30, 0x20, 0x10, 0}};  // black, then 0x102030 (b, g, r)
  }
  Picture picture = Picture::Create(format);
  picture.FillRect(0, 0, width, height, fill);
  return picture;
}

}  // namespace

class ControlsTest : public QObject {
  Q_OBJECT

 public:
  // The reporter comes as a reference to the pointer variable in RunGuiTest. That variable is
  // declared before the test object and so outlives it; the recorder itself was moved into the
  // application.
  ControlsTest(TApplication& app, gui_tests::RecordingReporter*& reporter) : app_(app), reporter_(reporter) {}

 private slots:
  // QtTest calls this before each slot and again before each data row, so a count of one report
  // means one from the current row alone.
  void init() { reporter_->reports.clear(); }

  // Whatever a handler throws stops at the dispatcher and becomes one report.
  void dispatchReportsFailures_data() {
    // `kind` is the case number in the handler's switch below, and `text` is the whole report
    // expected. A message already ending in a space, as in row 1, gets no full stop.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("platform error, full stop added") << 0 << "ゼロによる除算.";
    QTest::newRow("message ending in a space kept") << 1 << "ファイル /x は開けません。 y ";
    QTest::newRow("memory ran out") << 2 << "メモリが足りません.";
    QTest::newRow("other standard exception") << 3 << "boom.";
  }
  void dispatchReportsFailures() {
    QFETCH(int, kind);
    QFETCH(QString, text);
    TForm form(app_);
    auto* button = new TButton(form, "Button1", {0, 0, 80, 30}, "go", 16);
    bool after_throw = false;
    button->OnClick = [&] {
      switch (kind) {
        case 0:
          throw platform::EDivByZero();
        case 1:
          throw platform::EFOpenError("/x", "y");
        case 2:
          throw std::bad_alloc();
        default:
          throw std::runtime_error("boom");
      }
      after_throw = true;
    };
    // The handler runs inside this call, while Qt delivers the mouse release. Qt does not support
    // exceptions that pass through its event delivery, so the failure has to be stopped before
    // control returns to Qt.
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!after_throw);
    QCOMPARE(reporter_->reports.size(), std::size_t{1});
    QCOMPARE(reporter_->reports[0].text, text);
    QCOMPARE(reporter_->reports[0].caption, app_.Title());
    // A failing handler must not leave the button drawn as pressed.
    QVERIFY(!button->isDown());
  }

  void handlerFailingInOnCreateIsReported() {
    struct Failing : TForm {
      explicit Failing(TApplication& app) : TForm(app) {
        OnCreate = [] { throw platform::EReadError(); };
      }
    };
    Failing* form = nullptr;
    // CreateForm fills the pointer it is given and runs OnCreate, which the constructor has set by
    // then. The failure there is reported, but the form still exists and belongs to the caller.
    app_.CreateForm(form);
    QVERIFY(form);
    QCOMPARE(reporter_->reports.size(), std::size_t{1});
    QCOMPARE(reporter_->reports[0].text, QString("ストリームからの読み取りエラー."));
    // Deleting the main form also makes the application forget it, so the next form created can
    // become the main one.
    delete form;
    QCOMPARE(app_.MainForm(), nullptr);
  }

  // The real box: error icon, the title as caption, the text, one OK button.
  void messageBoxHasItsForm() {
    main_window::qt::MessageBoxErrorReporter box_reporter;
    QWidget owner;
    owner.show();
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QAbstractButton*> buttons;
    bool modal = false;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box);
      caption = box->windowTitle();
      text = box->text();
      icon = box->icon();
      buttons = box->buttons();
      modal = box->isModal();
      box->button(QMessageBox::Ok)->click();
    });
    box_reporter.ShowError(&owner, "Quellmark", "ゼロによる除算.");
    QCOMPARE(caption, QString("Quellmark"));
    QCOMPARE(text, QString("ゼロによる除算."));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons.size(), 1);
    QVERIFY(modal);
  }

  // Qt's dialog as the chooser: a name that does not exist is accepted for
  // opening, an existing one for saving without a question; the dialog starts
  // with the name it is given; Cancel gives nothing.
  void qtFileDialogAnswers_data() {
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accept");
    QTest::newRow("open a name that does not exist") << false << "missing.bmp" << true;
    QTest::newRow("save over an existing file") << true << "existing" << true;
    QTest::newRow("cancel") << false << "existing" << false;
  }
  void qtFileDialogAnswers() {
    QFETCH(bool, save);
    QFETCH(QString, name);
    QFETCH(bool, accept);
    QTemporaryDir dir;
    QFile existing(dir.filePath("existing"));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.close();
    const QString path = dir.filePath(name);
    QString started_with;
    bool asked = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      QVERIFY(dialog);
      started_with = dialog->selectedFiles().value(0);
      if (!accept) return dialog->reject();
      // A question about replacing the file would be a message box over the dialog.
      QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
          asked = true;
          box->reject();
        }
      });
      QMetaObject::invokeMethod(dialog, "accept");
    });
    main_window::qt::QtFileChooser chooser;
    const auto chosen = chooser.Choose(
        nullptr, save ? main_window::qt::FileDialogKind::Save : main_window::qt::FileDialogKind::Open, path);
    QCOMPARE(started_with, path);
    QVERIFY(!asked);
    QCOMPARE(chosen.has_value(), accept);
    if (accept) QCOMPARE(*chosen, path);
  }

  // After the box the focus is back on the control that had it.
  void focusReturnsAfterReport() {
    TForm form(app_);
    auto* first = new TButton(form, "Button1", {0, 0, 80, 30}, "fails", 16);
    auto* other = new TButton(form, "Button2", {0, 40, 80, 30}, "other", 16);
    form.SetTabOrder({first, other});
    first->OnClick = [] { throw platform::EDivByZero(); };
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form, gui_tests::kWindowWaitMs));
    QCOMPARE(QApplication::focusWidget(), first);
    reporter_->while_open = [other] { other->setFocus(); };
    QTest::keyClick(first, Qt::Key_Space);
    reporter_->while_open = nullptr;
    QCOMPARE(reporter_->reports.size(), std::size_t{1});
    QCOMPARE(QApplication::focusWidget(), first);
  }

  // AutoSize follows pictures with pixels only; the view is the picture unscaled.
  void imageViewSizeAndPixels() {
    TForm form(app_);
    auto* view = new TImage(form, "Image1", {10, 20, 50, 40}, /*auto_size=*/true, true);
    QCOMPARE(view->geometry(), QRect(10, 20, 50, 40));
    view->SetPicture(MakePicture(7, 5, 24, platform::RgbColor(1, 2, 3)));
    QCOMPARE(view->size(), QSize(7, 5));
    view->SetPicture(Picture());
    QCOMPARE(view->size(), QSize(7, 5));
    QVERIFY(view->Picture().Empty());

    auto* fixed = new TImage(form, "Image2", {0, 0, 30, 30}, /*auto_size=*/false, true);
    fixed->SetPicture(MakePicture(7, 5, 24, 0));
    QCOMPARE(fixed->size(), QSize(30, 30));

    // Drawing through the canvas shows in the view once it repaints.
    view->SetPicture(MakePicture(7, 5, 24, 0xFFFFFF));
    (void)view->grab();
    // The view was painted once just before this, so a display copy that drawing failed to renew
    // would still show white.
    view->Canvas().Pen.Color = platform::RgbColor(0, 0, 255);
    view->Canvas().MoveTo(2, 0);
    view->Canvas().LineTo(2, 5);
    const QImage shown = view->grab().toImage();
    // LineTo leaves out its end point: from (2, 0) to (2, 5) it colours rows 0 to 4 of column 2.
    // The last of them is checked, with a neighbour on either side still white.
    QCOMPARE(shown.pixel(2, 4), qRgb(0, 0, 255));
    QCOMPARE(shown.pixel(1, 4), qRgb(255, 255, 255));
    QCOMPARE(shown.pixel(3, 0), qRgb(255, 255, 255));
  }

  void pictureToImage_data() {
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("fill");
    QTest::addColumn<QRgb>("shown");
    QTest::newRow("24 bits") << 24 << int(platform::RgbColor(0x10, 0x20, 0x30)) << qRgb(0x10, 0x20, 0x30);
    QTest::newRow("32 bits") << 32 << int(platform::RgbColor(0xFE, 0x01, 0x80)) << qRgb(0xFE, 0x01, 0x80);
    QTest::newRow("8-bit palette") << 8 << int(platform::RgbColor(0x10, 0x20, 0x30)) << qRgb(0x10, 0x20, 0x30);
  }
  void pictureToImage() {
    QFETCH(int, bits);
    QFETCH(int, fill);
    QFETCH(QRgb, shown);
    Picture picture = MakePicture(5, 3, bits, fill);
    picture.FillRect(4, 2, 5, 3, 0);  // bottom-right pixel black: rows keep their order
    const QImage image = main_window::qt::PictureToImage(picture);
    QCOMPARE(image.size(), QSize(5, 3));
    QCOMPARE(image.pixel(0, 0), shown);
    QCOMPARE(image.pixel(3, 2), shown);
    QCOMPARE(image.pixel(4, 2), qRgb(0, 0, 0));
    QVERIFY(main_window::qt::PictureToImage(Picture()).isNull());
  }

  // The client area scrolls as far as the visible controls reach; hidden ones do not count.
  void clientAreaFollowsVisibleControls() {
    TForm form(app_);
    form.resize(300, 200);
    auto* view = new TImage(form, "Image1", {100, 50, 10, 10}, true, true);
    new TImage(form, "Image2", {1000, 1000, 10, 10}, true, /*visible=*/false);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, gui_tests::kWindowWaitMs));
    auto* area = form.findChild<QScrollArea*>();
    QVERIFY(area);
    QCOMPARE(form.Client()->size(), QSize(110, 60));
    QVERIFY(!area->horizontalScrollBar()->isVisible());
    view->SetPicture(MakePicture(400, 20, 24, 0));
    QCOMPARE(form.Client()->size(), QSize(500, 70));
    QTRY_VERIFY(area->horizontalScrollBar()->isVisible());
    QCOMPARE(form.Client()->pos(), QPoint(0, 0));
    view->SetPicture(MakePicture(20, 20, 24, 0));
    QTRY_VERIFY(!area->horizontalScrollBar()->isVisible());
  }

 private:
  TApplication& app_;
  gui_tests::RecordingReporter*& reporter_;
};

int main(int argc, char** argv) { return gui_tests::RunGuiTest<ControlsTest>(argc, argv); }

#include "controls_test.moc"
