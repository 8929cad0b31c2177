#include "main_window/qt/control_font.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QByteArray>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QLatin1String>
#include <QRawFont>
#include <QStringList>
#include <QTextLayout>

namespace main_window::qt {

namespace {

bool Installed(const char* family) {
  return QFontDatabase::families().contains(QLatin1String(family), Qt::CaseInsensitive);
}

// Tahoma first where there is one; then the first CJK font installed, which
// draws the Japanese captions (and everything, without Tahoma). Empty: the
// system's default font.
QStringList ControlFamilies() {
  static const QStringList families = [] {
    QStringList chosen;
    if (Installed("Tahoma")) chosen << QStringLiteral("Tahoma");
    for (const char* cjk : {"IPAPGothic", "IPAGothic", "Noto Sans CJK JP"}) {
      if (Installed(cjk)) {
        chosen << QString::fromLatin1(cjk);
        break;
      }
    }
    return chosen;
  }();
  return families;
}

// Pixels as the text measure rounds them: halves up.
long WholePixels(double pixels) { return static_cast<long>(std::floor(pixels + 0.5)); }

std::uint16_t BigEndian16(const QByteArray& table, qsizetype offset) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(table[offset]) << 8) |
                                    static_cast<unsigned char>(table[offset + 1]));
}

// The Windows ascent plus descent of the OS/2 table, each rounded; Qt's own
// line height may follow the typographic metrics instead, which for the
// Tahoma-compatible font are three pixels lower at 16 pixels.
int LineHeight(const QFont& font) {
  const int fallback = QFontMetrics(font).height();
  const QRawFont raw = QRawFont::fromFont(font);
  if (!raw.isValid() || raw.unitsPerEm() <= 0) return fallback;
  const QByteArray os2 = raw.fontTable("OS/2");
  constexpr qsizetype kWinAscent = 74, kWinDescent = 76;
  if (os2.size() < kWinDescent + 2) return fallback;
  const double scale = raw.pixelSize() / raw.unitsPerEm();
  const long height =
      WholePixels(BigEndian16(os2, kWinAscent) * scale) + WholePixels(BigEndian16(os2, kWinDescent) * scale);
  return height > 0 ? static_cast<int>(height) : fallback;
}

long LineWidth(const QFont& font, const QString& line) {
  QTextLayout layout(line, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  long width = 0;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    // The advances in font units, read at one pixel per unit, are the
    // design's exact ones; each is then scaled and rounded on its own.
    QRawFont raw = run.rawFont();
    const double pixels = raw.pixelSize();
    const double units_per_em = raw.unitsPerEm();
    if (units_per_em <= 0) continue;
    raw.setPixelSize(units_per_em);
    for (const QPointF& advance : raw.advancesForGlyphIndexes(run.glyphIndexes()))
      width += WholePixels(advance.x() * pixels / units_per_em);
  }
  return width;
}

}  // namespace

void RegisterControlFont() {
  if (Installed("Tahoma") || !QFile::exists(QLatin1String(kTahomaCompatibleFile))) return;
  // A file that Qt cannot read leaves the choice as it was; nothing to report.
  QFontDatabase::addApplicationFont(QLatin1String(kTahomaCompatibleFile));
}

QFont ControlFont(int pixel_height) {
  QFont font;
  if (!ControlFamilies().isEmpty()) font.setFamilies(ControlFamilies());
  font.setPixelSize(pixel_height);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

QSize TextExtent(const QFont& font, const QString& text) {
  // Unhinted: the advances must not depend on the user's hinting settings.
  QFont measured = font;
  measured.setHintingPreference(QFont::PreferNoHinting);
  const QStringList lines = text.split(QLatin1Char('\n'));
  long width = 0;
  for (const QString& line : lines) width = std::max(width, LineWidth(measured, line));
  return {static_cast<int>(width), static_cast<int>(lines.size()) * LineHeight(measured)};
}

}  // namespace main_window::qt
