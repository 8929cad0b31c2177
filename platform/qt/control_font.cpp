/*
 * Chooses the family for the controls from the installed fonts, in a fixed order of preference,
 * and builds each requested size on it.
 */
#include "platform/qt/control_font.h"

#include <QFontDatabase>
#include <QStringList>

namespace platform::qt {

namespace {

QString ControlFamily() {
  // Searched on the first call only and then kept, so that call needs a running QGuiApplication.
  static const QString family = [] {
    const QStringList installed = QFontDatabase::families();
    for (const char* wanted : {"Tahoma", "IPAPGothic", "IPAGothic", "Noto Sans CJK JP"}) {
      if (installed.contains(QLatin1String(wanted), Qt::CaseInsensitive)) return QString::fromLatin1(wanted);
    }
    return QString();  // the system's default font
  }();
  return family;
}

}  // namespace

QFont ControlFont(int pixel_height) {
  QFont font;
  if (!ControlFamily().isEmpty()) font.setFamily(ControlFamily());
  font.setPixelSize(pixel_height);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

}  // namespace platform::qt
