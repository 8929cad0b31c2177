// The window's labels in the Tahoma-compatible font: the font is the one the
// application registered, Japanese falls back to the CJK font, and every
// label takes the rectangle of the window's layout. Run on the offscreen
// platform and, through under_x_desktop.sh, on a real X server.
#include <memory>

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QtTest>

#include "gui_test_support.h"
#include "main_window/gui/tform1.h"
#include "main_window/qt/application.h"
#include "main_window/qt/control_font.h"

using main_window::TForm1;
using main_window::qt::TApplication;

namespace {

struct FormDeleter {
  void operator()(TForm1* form) const { delete form; }
};

// Installed, or the file there for the application to register: a missing
// registration fails the tests instead of skipping them.
bool TahomaExpected() {
  return QFontDatabase::families().contains(QStringLiteral("Tahoma")) ||
         QFile::exists(QLatin1String(main_window::qt::kTahomaCompatibleFile));
}

// The families that draw `text` in `font`, each once, sorted: the layout
// hands out its runs in no particular order.
QStringList DrawingFamilies(const QFont& font, const QString& text) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QStringList families;
  for (const QGlyphRun& run : layout.glyphRuns()) families << run.rawFont().familyName();
  families.removeDuplicates();
  families.sort();
  return families;
}

}  // namespace

class LabelMetricsTest : public QObject {
  Q_OBJECT

 public:
  LabelMetricsTest(TApplication& app, gui_tests::RecordingReporter*) : app_(app) {}

 private:
  std::unique_ptr<TForm1, FormDeleter> NewForm() {
    TForm1* form = nullptr;
    app_.CreateForm(form);
    return std::unique_ptr<TForm1, FormDeleter>(form);
  }

  TApplication& app_;

 private slots:
  void init() {
    if (!TahomaExpected())
      QSKIP(qPrintable(QStringLiteral("no Tahoma: neither installed nor at %1 (Debian package fonts-wine); the labels "
                                      "take their sizes in the fallback font")
                           .arg(QLatin1String(main_window::qt::kTahomaCompatibleFile))));
  }

  // Where fontconfig has no Tahoma, the one in use is the file's: the
  // application registered it at its start.
  void registeredFontIsTheFile() {
    const QRawFont in_use = QRawFont::fromFont(main_window::qt::ControlFont(16));
    QCOMPARE(in_use.familyName(), QStringLiteral("Tahoma"));
    if (!QFile::exists(QLatin1String(main_window::qt::kTahomaCompatibleFile))) return;  // an installed Tahoma
    const QRawFont file(QString::fromLatin1(main_window::qt::kTahomaCompatibleFile), 16);
    QVERIFY(file.isValid());
    // 'head' holds the font's checksum and dates: the same table, the same font file.
    QCOMPARE(in_use.fontTable("head"), file.fontTable("head"));
    QCOMPARE(in_use.fontTable("hmtx"), file.fontTable("hmtx"));
  }

  // Every label's font is Tahoma; its Latin letters are drawn in it and its
  // Japanese ones in a Japanese font, as the captions mix them.
  void labelsUseTahoma_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("latin");
    QTest::addColumn<bool>("japanese");
    QTest::newRow("Label1") << "Label1" << true << false;    // pixel
    QTest::newRow("Label2") << "Label2" << false << true;    // 周期（偶数）
    QTest::newRow("Label5") << "Label5" << true << false;    // 1 pixel /
    QTest::newRow("Label7") << "Label7" << true << true;     // bmpファイルのみ
    QTest::newRow("Label14") << "Label14" << false << true;  // 加法混色
  }
  void labelsUseTahoma() {
    QFETCH(QString, name);
    QFETCH(bool, latin);
    QFETCH(bool, japanese);
    auto form = NewForm();
    auto* label = form->findChild<QLabel*>(name);
    QVERIFY(label);
    QCOMPARE(QFontInfo(label->font()).family(), QStringLiteral("Tahoma"));
    QStringList families = DrawingFamilies(label->font(), label->text());
    QCOMPARE(families.removeAll(QStringLiteral("Tahoma")) == 1, latin);
    QCOMPARE(families.size(), qsizetype{japanese});
    if (japanese)
      QVERIFY2(QFontDatabase::writingSystems(families[0]).contains(QFontDatabase::Japanese), qPrintable(families[0]));
  }

  // The layout's rectangles. Where IPA P Gothic draws the Japanese, its
  // proportional kana and full-width brackets are wider than those of the
  // Japanese font the layout was made with: those four labels are wider by
  // the amount in the last column, with the same place and height.
  void labelRectangles_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<int>("wider_in_ipa_p_gothic");
    auto row = [](const char* name, QRect rect, int wider) { QTest::newRow(name) << QString(name) << rect << wider; };
    row("Label1", {183, 19, 33, 19}, 0);    // pixel
    row("Label2", {18, 19, 80, 19}, 2);     // 周期（偶数）
    row("Label3", {183, 59, 33, 19}, 0);    // pixel
    row("Label4", {35, 59, 45, 19}, 8);     // ギャップ
    row("Label5", {69, 104, 58, 19}, 0);    // 1 pixel /
    row("Label6", {23, 104, 32, 19}, 0);    // 信号
    row("Label7", {98, 607, 79, 14}, 8);    // bmpファイルのみ, 12 pixels
    row("Label8", {88, 215, 10, 19}, 0);    // R
    row("Label9", {160, 215, 11, 19}, 0);   // G
    row("Label10", {240, 215, 9, 19}, 0);   // B
    row("Label11", {104, 190, 83, 19}, 0);  // background
    row("Label12", {183, 147, 33, 19}, 0);  // pixel
    row("Label13", {24, 147, 56, 19}, 5);   // 色の太さ
    row("Label14", {231, 314, 64, 19}, 0);  // 加法混色
    row("Label15", {231, 371, 64, 19}, 0);  // 減法混色
  }
  void labelRectangles() {
    QFETCH(QString, name);
    QFETCH(QRect, rect);
    QFETCH(int, wider_in_ipa_p_gothic);
    auto form = NewForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get(), gui_tests::kWindowWaitMs));
    auto* label = form->findChild<QLabel*>(name);
    QVERIFY(label);
    if (wider_in_ipa_p_gothic) {
      const QStringList families = DrawingFamilies(label->font(), label->text());
      if (!families.contains("IPAPGothic")) QSKIP("the Japanese glyphs come from another font than IPA P Gothic");
      rect.setWidth(rect.width() + wider_in_ipa_p_gothic);
    }
    QCOMPARE(label->geometry(), rect);
  }

  // The measure rounds each glyph's advance, not their sum ("1 pixel /" is
  // 57.2 pixels of advances, 58 of rounded ones), and stacks lines.
  void textExtent_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSize>("extent");
    QTest::newRow("glyphs rounded one by one") << "1 pixel /" << QSize(58, 19);
    QTest::newRow("empty: one line's height") << "" << QSize(0, 19);
    QTest::newRow("two lines: the wider, twice the height") << "R\nbackground" << QSize(83, 38);
  }
  void textExtent() {
    QFETCH(QString, text);
    QFETCH(QSize, extent);
    QCOMPARE(main_window::qt::TextExtent(main_window::qt::ControlFont(16), text), extent);
  }
};

int main(int argc, char** argv) { return gui_tests::RunGuiTest<LabelMetricsTest>(argc, argv); }

#include "label_metrics_test.moc"
