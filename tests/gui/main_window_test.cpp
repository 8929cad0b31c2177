// The real window, driven as a user would (clicks, keys) on the offscreen
// platform, with error boxes recorded and file dialogs answered by the test.
#include <algorithm>
#include <cerrno>
#include <memory>

#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include "files/bmp_files.h"
#include "gui_test_support.h"
#include "line_art/stripe_transform.h"
#include "main_window/gui/tform1.h"
#include "main_window/qt/application.h"
#include "main_window/qt/picture_image.h"
#include "picture/bmp_reader.h"
#include "picture/bmp_writer.h"
#include "platform/exceptions.h"
#include "platform/report_text.h"
#include "platform/system_text.h"
#include "resources/builtin_picture.h"
#include "tests/support/test_pictures.h"

using main_window::TForm1;
using main_window::qt::TApplication;
using picture::Picture;

namespace {

using Transform = test_support::TransformFunction;
using test_support::Transformed;

Picture Builtin() { return test_support::BuiltinPicture(); }

// Same format and same pixels; the padding at the end of each row does not count.
bool SamePicture(const Picture& a, const Picture& b) {
  // Equal formats mean equal width, height and depth, so the row loop below can use a's measures
  // for b as well.
  if (a.Format() != b.Format() || a.Empty() != b.Empty()) return false;
  if (a.Empty()) return true;
  // Bits are rounded up to whole bytes: 41 pixels of 24 bits are 984 bits, (984 + 7) / 8 = 123
  // bytes. A BMP row is stored in a multiple of 4 bytes, here 124, and the last one is not
  // compared.
  const std::size_t row_bytes = (std::size_t(a.Width()) * a.Format().bits_per_pixel + 7) / 8;
  for (int y = 0; y < a.Height(); ++y) {
    if (!std::equal(a.RowForReading(y), a.RowForReading(y) + row_bytes, b.RowForReading(y))) return false;
  }
  return true;
}

Picture Striped(int width, int height) {
  picture::PictureFormat format;
  format.width = width;
  format.height = height;
  Picture picture = Picture::Create(format);
  for (int x = 0; x < width; ++x) {
    picture.FillRect(x, 0, x + 1, height, platform::RgbColor(x * 7 % 256, x * 3 % 256, 255 - x % 256));
  }
  return picture;
}

// A failed check in here returns from this helper only; the calling test goes on, but is marked as
// failed.
void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(bytes), bytes.size());
}

// A file that cannot be opened reads as empty, so a save that wrote nothing shows up as a failed
// comparison in the caller.
QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// CreateForm hands out a plain pointer that the caller has to delete. Doing so at the end of each
// test leaves the application with no main form, which closing() checks at its start.
struct FormDeleter {
  void operator()(TForm1* form) const { delete form; }
};
using FormPtr = std::unique_ptr<TForm1, FormDeleter>;

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 public:
  MainWindowTest(TApplication& app, gui_tests::RecordingReporter* reporter) : app_(app), reporter_(reporter) {}

 private:
  // The window as the program makes it: built, then FormCreate.
  FormPtr NewForm() {
    // By the time CreateForm returns, FormCreate has run and the two images are set. The chooser
    // is put in afterwards, before any click can open a dialog. Both dialogs share it, so its
    // answers are used up in the order of the clicks, whichever dialog opens.
    TForm1* form = nullptr;
    app_.CreateForm(form);
    form->OpenDialog1->SetChooser(chooser_);
    form->SaveDialog1->SetChooser(chooser_);
    return FormPtr(form);
  }
  FormPtr ShownForm() {
    FormPtr form = NewForm();
    form->show();
    // Focus and key tests need an active window. This helper has a form to return, so it only
    // warns, and the test's own checks decide.
    if (!QTest::qWaitForWindowActive(form.get())) qWarning("window not active");
    return form;
  }
  // The event goes straight to the named widget, so a test can click in a window that was never
  // shown.
  void Click(TForm1& form, const char* name) { QTest::mouseClick(Widget(form, name), Qt::LeftButton); }
  static QWidget* Widget(TForm1& form, const char* name) {
    auto* widget = form.findChild<QWidget*>(QLatin1String(name));
    // A wrong name stops the whole program with that name in the message, so callers can use the
    // result without a null check.
    if (!widget) qFatal("no component %s", name);
    return widget;
  }
  // As one list, the texts are compared for number, order and wording in a single check.
  QStringList ReportTexts() const {
    QStringList texts;
    for (const auto& report : reporter_->reports) texts << report.text;
    return texts;
  }

  TApplication& app_;
  gui_tests::RecordingReporter* reporter_;
  // Shared between the test and both dialogs of the form, so that a test can add answers and read
  // the names after the form has taken it.
  std::shared_ptr<gui_tests::ScriptedChooser> chooser_;
  // Replacing it in init() removes the earlier folder with its files, so each test starts with an
  // empty one.
  std::unique_ptr<QTemporaryDir> dir_;

 private slots:
  // This also runs before each data row, so neither reports, answers nor files pass from one row
  // to the next.
  void init() {
    reporter_->reports.clear();
    chooser_ = std::make_shared<gui_tests::ScriptedChooser>();
    dir_ = std::make_unique<QTemporaryDir>();
  }
  // With no answer left the chooser counts the dialog and acts as if it were cancelled. A test
  // could pass in spite of such a dialog, so the count is checked after each one.
  void cleanup() { QCOMPARE(chooser_->unexpected, 0); }

  void caption() {
    FormPtr form = NewForm();
    QCOMPARE(form->windowTitle(), QString("Quellmark （色RGB & CMY・埋め尽くし  linear） by Tarnevik, March 13, 2016"));
    // No frame is drawn offscreen: the client area is what a standard frame leaves.
    QCOMPARE(form->size(), QSize(1487, 827));
  }

  // What the layout holds beyond the places the other tests click and the
  // sizes they scroll: the captions, the one disabled field, the hidden
  // source view and the one small label.
  void startLayout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("font");  // 0: not checked here
    QTest::addColumn<QString>("text");
    auto row = [](const char* name, int font, const QString& text) {
      QTest::newRow(name) << QString(name) << font << text;
    };
    // A hidden image has neither text nor font to check. This row is for the checks on parent,
    // enabled state and visibility at the end of startLayout().
    row("Image2", 0, {});
    row("Button1", 16, "transform to CMY");
    row("Button2", 16, "close");
    row("Button3", 16, "元に戻す");
    row("Button4", 16, "save the image");
    row("Button5", 16, "新規ファイル読み込み");
    row("Button6", 16, "transform to RGB");
    row("Edit3", 16, "32");
    row("Label7", 12, "bmpファイルのみ");
  }
  void startLayout() {
    QFETCH(QString, name);
    QFETCH(int, font);
    QFETCH(QString, text);
    FormPtr form = NewForm();
    QWidget* widget = Widget(*form, name.toLatin1().constData());
    // Controls must be children of the client area, not of the form itself, to move with it when
    // the window scrolls.
    QCOMPARE(widget->parentWidget(), form->Client());
    if (font) QCOMPARE(widget->font().pixelSize(), font);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      QCOMPARE(label->text(), text);
      QCOMPARE(label->focusPolicy(), Qt::NoFocus);
    }
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
      QCOMPARE(button->text(), text);
      // An auto-default or default button could be clicked by Enter from another control, and
      // keys() expects Enter in a field to do nothing.
      QVERIFY(!button->autoDefault());
      QVERIFY(!button->isDefault());
    }
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) QCOMPARE(edit->text(), text);
    QCOMPARE(widget->isEnabled(), name != "Edit3");
    // isVisibleTo tells whether the control would show if the form did, so the form itself need
    // not be shown here.
    QCOMPARE(widget->isVisibleTo(form.get()), name != "Image2");
  }

  // Every shown control lies inside the scrolled area and clear of the
  // others; labels take the size of their text.
  void startLayoutLeavesNoControlOverAnother() {
    FormPtr form = NewForm();
    QList<QWidget*> shown;
    // Only direct children are taken, as widgets nested inside a control would overlap it by
    // nature.
    for (QWidget* widget : form->Client()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!widget->isVisibleTo(form.get())) continue;
      if (auto* label = qobject_cast<QLabel*>(widget)) QCOMPARE(label->size(), label->sizeHint());
      // Geometry is relative to the parent, which is the client area, so the area's rectangle has
      // to start at (0, 0) here.
      QVERIFY2(QRect(QPoint(0, 0), form->Client()->size()).contains(widget->geometry()),
               qPrintable(widget->objectName()));
      shown << widget;
    }
    // They are 15 labels, 6 buttons, 7 fields and Image1. A control added to the window changes
    // this number.
    QCOMPARE(shown.size(), 29);  // every control of the window but the hidden source view
    // Starting j after i compares each pair once and no control with itself. Controls may touch: a
    // rectangle covering columns 0 to 9 does not intersect one that starts at column 10.
    for (qsizetype i = 0; i < shown.size(); ++i)
      for (qsizetype j = i + 1; j < shown.size(); ++j)
        QVERIFY2(!shown[i]->geometry().intersects(shown[j]->geometry()),
                 qPrintable(shown[i]->objectName() + " and " + shown[j]->objectName()));
  }

  void startPictures() {
    FormPtr form = NewForm();
    QVERIFY(SamePicture(form->Image1->Picture(), Builtin()));
    // FormCreate assigns: the source shares the working image's pixels.
    QVERIFY(form->Image2->Picture().SharesPixelsWith(form->Image1->Picture()));
    // The scrolled area reaches to the farthest visible controls (Image1 on the
    // right, "close" at the bottom), not to the hidden Image2.
    QCOMPARE(form->Client()->size(), QSize(344 + 510, 704 + 57));
  }

  void tabCycleAndFirstFocus() {
    FormPtr form = ShownForm();
    // The list ends with Button1 again to show that the cycle closes. Edit3 is left out because a
    // disabled field takes no focus.
    const QStringList cycle{"Button1", "Button2", "Edit1", "Edit2", "Button3", "Button4", "Button5",
                            "Edit4",   "Edit5",   "Edit6", "Edit7", "Button6", "Button1"};
    QCOMPARE(QApplication::focusWidget(), form->Button1);
    for (qsizetype i = 1; i < cycle.size(); ++i) {
      // The key goes to whatever has the focus at that moment, so each step starts where the one
      // before it ended.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget()->objectName(), cycle[i]);
      if (auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
        QCOMPARE(edit->selectedText(), edit->text());  // entered from the keyboard: all selected
      }
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), form->Button6);
  }

  // Space or Enter clicks the focused button; Enter in a field clicks nothing.
  void keys_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("transforms");
    QTest::newRow("Space on transform to CMY") << "Button1" << int(Qt::Key_Space) << true;
    QTest::newRow("Enter on transform to CMY") << "Button1" << int(Qt::Key_Return) << true;
    QTest::newRow("keypad Enter on transform to CMY") << "Button1" << int(Qt::Key_Enter) << true;
    QTest::newRow("Enter in the period field") << "Edit1" << int(Qt::Key_Return) << false;
    QTest::newRow("Enter in the last field") << "Edit7" << int(Qt::Key_Return) << false;
  }
  void keys() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(bool, transforms);
    FormPtr form = ShownForm();
    QWidget* target = Widget(*form, focus.toLatin1().constData());
    target->setFocus(Qt::TabFocusReason);
    QTest::keyClick(target, Qt::Key(key));
    // Transformed gets no texts here, so it works with its defaults, which have to agree with the
    // fields of a new window.
    const Picture expected = transforms ? Transformed(line_art::TransformToCmy, Builtin()) : Builtin();
    QVERIFY(SamePicture(form->Image1->Picture(), expected));
    QVERIFY(reporter_->reports.empty());
  }

  void transforms_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("cmy");
    QTest::addColumn<QStringList>("fields");
    const QStringList defaults{"6", "0", "32", "255", "255", "255", "2"};
    const QStringList other{"4", "1", "32", "10", "20", "30", "1"};
    QTest::newRow("CMY, start fields") << "Button1" << true << defaults;
    QTest::newRow("RGB, start fields") << "Button6" << false << defaults;
    QTest::newRow("CMY, gap and background") << "Button1" << true << other;
    QTest::newRow("RGB, gap and background") << "Button6" << false << other;
  }
  void transforms() {
    QFETCH(QString, button);
    QFETCH(bool, cmy);
    QFETCH(QStringList, fields);
    FormPtr form = NewForm();
    TForm1& f = *form;
    for (auto [edit, text] : {std::pair{f.Edit1, fields[0]},
                              {f.Edit2, fields[1]},
                              {f.Edit4, fields[3]},
                              {f.Edit5, fields[4]},
                              {f.Edit6, fields[5]},
                              {f.Edit7, fields[6]}}) {
      edit->setText(text);
    }
    (void)f.Image1->grab();  // shown once before the click
    Click(f, button.toLatin1().constData());
    const line_art::SettingTexts texts{fields[0].toStdString(), fields[1].toStdString(), fields[2].toStdString(),
                                       fields[3].toStdString(), fields[4].toStdString(), fields[5].toStdString(),
                                       fields[6].toStdString()};
    const Picture expected = Transformed(cmy ? line_art::TransformToCmy : line_art::TransformToRgb, Builtin(), texts);
    QVERIFY(reporter_->reports.empty());
    QVERIFY(SamePicture(f.Image1->Picture(), expected));
    QVERIFY(SamePicture(f.Image2->Picture(), Builtin()));
    // The view repaints with the new picture.
    QCOMPARE(f.Image1->grab().toImage().convertToFormat(QImage::Format_RGB32),
             main_window::qt::PictureToImage(expected));
  }

  // Each failure gives one box with its exact text; what was drawn stays; the window works on.
  void transformErrors_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("report");
    // The message puts the typed text between doubled quotes, so 1.5 appears as ''1.5'' and an
    // empty field, in the next row, as four quotes in a row.
    QTest::newRow("period 1.5") << "Edit1"
                                << "1.5"
                                << "Button1"
                                << "''1.5'' は整数ではありません.";
    QTest::newRow("empty colour width") << "Edit7"
                                        << ""
                                        << "Button6"
                                        << "'''' は整数ではありません.";
    QTest::newRow("green not a number") << "Edit5"
                                        << "abc"
                                        << "Button1"
                                        << "''abc'' は整数ではありません.";
    QTest::newRow("period 0") << "Edit1"
                              << "0"
                              << "Button1"
                              << "ゼロによる除算.";
    QTest::newRow("colour width 0") << "Edit7"
                                    << "0"
                                    << "Button6"
                                    << "ゼロによる除算.";
  }
  void transformErrors() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, button);
    QFETCH(QString, report);
    FormPtr form = NewForm();
    auto* edit = qobject_cast<QLineEdit*>(Widget(*form, field.toLatin1().constData()));
    // The valid start text is kept for the second half of the test, where the same window must
    // work again.
    const QString before = edit->text();
    edit->setText(text);
    form->Edit4->setText("12");  // a background that differs from every picture pixel
    Click(*form, button.toLatin1().constData());

    QCOMPARE(ReportTexts(), QStringList{report});
    QCOMPARE(reporter_->reports[0].caption, app_.Title());
    const bool cmy = button == "Button1";
    // Fresh SettingTexts hold the window's start values, so only the changed background and the
    // one bad field are set here.
    line_art::SettingTexts fields;
    fields.red = "12";
    if (field == "Edit1") fields.period = text.toStdString();
    if (field == "Edit5") fields.green = text.toStdString();
    if (field == "Edit7") fields.colour_width = text.toStdString();
    const auto transform = cmy ? line_art::TransformToCmy : line_art::TransformToRgb;
    // The same bad text goes into the expected transform, so the comparison covers whatever had
    // been drawn when the failure came, be it nothing or a part.
    QVERIFY(SamePicture(form->Image1->Picture(), Transformed(transform, Builtin(), fields)));
    QVERIFY(SamePicture(form->Image2->Picture(), Builtin()));

    edit->setText(before);
    Click(*form, button.toLatin1().constData());
    // The count is still one, so the second click succeeded without a report.
    QCOMPARE(reporter_->reports.size(), std::size_t{1});
    fields = {};
    fields.red = "12";
    // The expected result starts from the builtin picture again, so nothing drawn by the failed
    // attempt may remain in the working image.
    QVERIFY(SamePicture(form->Image1->Picture(), Transformed(transform, Builtin(), fields)));
  }

  // The state table of the two images, with the mend: a cancelled load changes nothing.
  void imageOperations_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("working");  // builtin, file, cmy(builtin), cmy(file)
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("reports");
    const QString bad = "ビットマップ画像が無効です.";
    QTest::newRow("restore right after start") << QStringList{"restore"} << "builtin"
                                               << "builtin" << QStringList{};
    QTest::newRow("transform, restore") << QStringList{"cmy", "restore"} << "builtin"
                                        << "builtin" << QStringList{};
    QTest::newRow("cancelled load at start") << QStringList{"cancel"} << "builtin"
                                             << "builtin" << QStringList{};
    QTest::newRow("transform, cancelled load") << QStringList{"cmy", "cancel"} << "cmy(builtin)"
                                               << "builtin" << QStringList{};
    QTest::newRow("transform, cancelled load, restore (mend)") << QStringList{"cmy", "cancel", "restore"} << "builtin"
                                                               << "builtin" << QStringList{};
    QTest::newRow("load") << QStringList{"load"} << "file"
                          << "file" << QStringList{};
    QTest::newRow("transform, load") << QStringList{"cmy", "load"} << "file"
                                     << "file" << QStringList{};
    QTest::newRow("load, transform") << QStringList{"load", "cmy"} << "cmy(file)"
                                     << "file" << QStringList{};
    QTest::newRow("load, transform, restore") << QStringList{"load", "cmy", "restore"} << "file"
                                              << "file" << QStringList{};
    QTest::newRow("load, transform, cancelled load, transform")
        << QStringList{"load", "cmy", "cancel", "cmy"} << "cmy(file)"
        << "file" << QStringList{};
    QTest::newRow("transform, not a BMP") << QStringList{"cmy", "not-bm"} << "cmy(builtin)"
                                          << "builtin" << QStringList{bad};
    QTest::newRow("file of 0 bytes") << QStringList{"empty"} << "builtin"
                                     << "builtin" << QStringList{bad};
    QTest::newRow("file cut in its header") << QStringList{"truncated"} << "builtin"
                                            << "builtin" << QStringList{"ストリームからの読み取りエラー."};
    QTest::newRow("transform, file that does not exist") << QStringList{"cmy", "missing"} << "cmy(builtin)"
                                                         << "builtin" << QStringList{"missing"};
  }
  void imageOperations() {
    QFETCH(QStringList, steps);
    QFETCH(QString, working);
    QFETCH(QString, source);
    QFETCH(QStringList, reports);
    const QString file = dir_->filePath("striped.bmp");
    const Picture striped = Striped(41, 13);
    files::SaveBmpFile(striped, file.toStdString());
    WriteBytes(dir_->filePath("not-bm.bmp"), "XM0123456789012345678901234567890123456789012345678901234567");
    WriteBytes(dir_->filePath("empty.bmp"), "");
    WriteBytes(dir_->filePath("truncated.bmp"), "BM\x10\x00");
    const QString missing = dir_->filePath("missing.bmp");

    FormPtr form = NewForm();
    for (const QString& step : steps) {
      if (step == "cmy") Click(*form, "Button1");
      if (step == "restore") Click(*form, "Button3");
      if (step == "cancel") chooser_->answers.push_back(std::nullopt);
      if (step == "load") chooser_->answers.push_back(file);
      if (step == "missing") chooser_->answers.push_back(missing);
      if (step == "not-bm" || step == "empty" || step == "truncated") {
        chooser_->answers.push_back(dir_->filePath(step + ".bmp"));
      }
      if (step != "cmy" && step != "restore") Click(*form, "Button5");
    }

    const Picture loaded = files::LoadBmpFile(file.toStdString());
    const auto named = [&](const QString& name) {
      if (name == "builtin") return Builtin();
      if (name == "file") return loaded;
      if (name == "cmy(builtin)") return Transformed(line_art::TransformToCmy, Builtin());
      return Transformed(line_art::TransformToCmy, loaded);
    };
    QVERIFY(SamePicture(form->Image1->Picture(), named(working)));
    QVERIFY(SamePicture(form->Image2->Picture(), named(source)));
    const Picture& shown = form->Image1->Picture();
    QCOMPARE(form->Image1->size(), QSize(shown.Width(), shown.Height()));

    if (reports == QStringList{"missing"}) {
      // The system's text for a missing file; the message ends in a space, so no full stop.
      const std::string message = platform::EFOpenError(missing.toStdString(), platform::SystemText(ENOENT)).Message();
      reports = QStringList{QString::fromStdString(message)};
      QVERIFY(ReportTexts().value(0).endsWith(u' '));
    }
    QCOMPARE(ReportTexts(), reports);
  }

  void saveRightAfterStartWritesTheBuiltinFile() {
    FormPtr form = NewForm();
    const QString path = dir_->filePath("no extension");
    // There is one answer for each of the two saves below, both with the same name.
    chooser_->answers = {path, path};
    Click(*form, "Button4");
    const auto builtin = resources::BuiltinPictureFile();
    const QByteArray expected(reinterpret_cast<const char*>(builtin.data()), qsizetype(builtin.size()));
    QCOMPARE(ReadBytes(path).size(), qsizetype{975938});
    // The whole file must match, headers and row padding included, which is stricter than
    // SamePicture.
    QVERIFY(ReadBytes(path) == expected);
    QVERIFY(QFile::exists(path));
    // A name without an extension is used as it was given.
    QVERIFY(!QFile::exists(path + ".bmp"));

    // Over an existing file, without a question; the same picture gives the same bytes.
    QVERIFY(QFile::resize(path, 10));
    // The file was just cut to 10 bytes, so it can match again only if this save writes all of it.
    Click(*form, "Button4");
    QVERIFY(ReadBytes(path) == expected);
    QVERIFY(reporter_->reports.empty());
  }

  void saveAfterTransformWritesTheResult() {
    FormPtr form = NewForm();
    Click(*form, "Button1");
    const QString path = dir_->filePath("cmy.bmp");
    chooser_->answers = {path};
    Click(*form, "Button4");
    QVERIFY(SamePicture(files::LoadBmpFile(path.toStdString()), form->Image1->Picture()));
    QVERIFY(SamePicture(form->Image2->Picture(), Builtin()));
  }

  void saveCancelledOrRefused() {
    FormPtr form = NewForm();
    chooser_->answers = {std::nullopt};
    Click(*form, "Button4");
    // An empty folder shows that a cancelled save created no file, not even one of 0 bytes.
    QVERIFY(QDir(dir_->path()).isEmpty());
    QVERIFY(reporter_->reports.empty());

    // The folder in this path does not exist, so the file cannot be created.
    const QString path = dir_->filePath("no such folder/out.bmp");
    chooser_->answers = {path};
    Click(*form, "Button4");
    QCOMPARE(reporter_->reports.size(), std::size_t{1});
    const QString prefix = QString("ファイル \"%1\" を作成できません。").arg(path);
    // Only the start is compared, as the message goes on after this sentence with text the test
    // does not fix.
    QVERIFY2(reporter_->reports[0].text.startsWith(prefix), qPrintable(reporter_->reports[0].text));
    QVERIFY(SamePicture(form->Image1->Picture(), Builtin()));
    // The refused save must create neither the folder nor a file.
    QVERIFY(QDir(dir_->path()).isEmpty());
  }

  // Each dialog starts with the name last chosen in it, kept through cancels and failures.
  void dialogsStartWithTheirLastName() {
    FormPtr form = NewForm();
    const QString a = dir_->filePath("a.bmp");
    const QString b = dir_->filePath("b.bmp");
    chooser_->answers = {a, std::nullopt, b, b};
    Click(*form, "Button5");  // open: a (missing, fails)
    Click(*form, "Button5");  // open: cancelled
    Click(*form, "Button4");  // save: b
    Click(*form, "Button5");  // open: b
    // Open and save keep separate names. Opening starts with "", then with a although that load
    // failed, and again with a after the cancel; the save between them starts with "" because
    // nothing had been chosen there.
    QCOMPARE(chooser_->initial_names, (QStringList{"", a, "", a}));
    // The last load took b, a file that exists by then because the save just before it wrote it.
    QCOMPARE(form->OpenDialog1->FileName(), b);
    QCOMPARE(form->SaveDialog1->FileName(), b);
  }

  // A picture larger than the client area makes the window scroll; a smaller one takes it away.
  void loadingResizesTheViewAndScrolls() {
    FormPtr form = ShownForm();
    auto* area = form->findChild<QScrollArea*>();
    QVERIFY(area);
    QVERIFY(!area->horizontalScrollBar()->isVisible());
    QVERIFY(!area->verticalScrollBar()->isVisible());
    const QString large = dir_->filePath("large.bmp");
    const QString small = dir_->filePath("small.bmp");
    files::SaveBmpFile(Striped(1400, 900), large.toStdString());
    files::SaveBmpFile(Striped(30, 20), small.toStdString());

    chooser_->answers = {large};
    Click(*form, "Button5");
    QCOMPARE(form->Image1->geometry(), QRect(344, 48, 1400, 900));
    QTRY_VERIFY(area->horizontalScrollBar()->isVisible());
    QVERIFY(area->verticalScrollBar()->isVisible());

    chooser_->answers = {small};
    Click(*form, "Button5");
    QCOMPARE(form->Image1->geometry(), QRect(344, 48, 30, 20));
    QTRY_VERIFY(!area->horizontalScrollBar()->isVisible());
    QVERIFY(!area->verticalScrollBar()->isVisible());

    // Resizing the window moves nothing.
    form->resize(700, 400);
    QTRY_VERIFY(area->verticalScrollBar()->isVisible());
    QCOMPARE(form->Button2->geometry(), QRect(56, 704, 137, 57));
    QCOMPARE(form->Client()->pos(), QPoint(0, 0));
  }

  // "close", Space on it, Alt+F4 and the window's close request end the loop with code 0.
  void closing_data() {
    QTest::addColumn<int>("way");
    QTest::newRow("click on close") << 0;
    QTest::newRow("Space on close") << 1;
    QTest::newRow("close request of the window") << 2;
    QTest::newRow("close after an unsaved transform") << 3;
    QTest::newRow("Alt+F4") << 4;
    QTest::newRow("Alt+F4 in a text field") << 5;
  }
  void closing() {
    QFETCH(int, way);
    // A form left over from an earlier test would still be the main one, and this test needs its
    // own form in that place.
    QCOMPARE(app_.MainForm(), nullptr);
    FormPtr form = NewForm();
    QCOMPARE(app_.MainForm(), form.get());
    TForm1* f = form.get();
    // Run() blocks until the window closes, so the action is queued first and runs inside its
    // loop. By then the window is up, which matters for windowHandle() and focusWidget(): before
    // that they can be null. With f as context, the action is dropped if the form is gone.
    QTimer::singleShot(0, f, [f, way] {
      switch (way) {
        case 0:
          QTest::mouseClick(f->Button2, Qt::LeftButton);
          break;
        case 1:
          QTest::keyClick(f->Button2, Qt::Key_Space);
          break;
        case 2:
          f->windowHandle()->close();
          break;
        case 4:
          QTest::keyClick(f->focusWidget(), Qt::Key_F4, Qt::AltModifier);
          break;
        case 5:
          QTest::keyClick(f->Edit1, Qt::Key_F4, Qt::AltModifier);
          break;
        // This is way 3: the working image is changed and then the window is closed without
        // saving.
        default:
          QTest::mouseClick(f->Button1, Qt::LeftButton);
          QTest::mouseClick(f->Button2, Qt::LeftButton);
      }
    });
    bool timed_out = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // If the window does not close within 10 seconds, the loop is ended with code 3, so a failure
    // shows as a failed test and not as one that hangs.
    connect(&watchdog, &QTimer::timeout, &app_, [&] {
      timed_out = true;
      app_.exit(3);
    });
    watchdog.start(10000);
    const int code = app_.Run();
    QVERIFY(!timed_out);
    QCOMPARE(code, 0);
    QVERIFY(!f->isVisible());
    QVERIFY(reporter_->reports.empty());
    // Nothing is written on closing, not even after an unsaved transform. A save dialog would also
    // be noticed, by the count in cleanup().
    QVERIFY(QDir(dir_->path()).isEmpty());
  }
};

int main(int argc, char** argv) { return gui_tests::RunGuiTest<MainWindowTest>(argc, argv); }

#include "main_window_test.moc"
