// The font of the window's text controls, and the measure by which labels
// size themselves to their captions.
#pragma once

#include <QFont>
#include <QSize>
#include <QString>

namespace main_window::qt {

// Debian's fonts-wine puts a Tahoma-compatible font here, outside
// fontconfig's folders, so no program sees it unless it asks for it.
inline constexpr char kTahomaCompatibleFile[] = "/usr/share/wine/fonts/tahoma.ttf";

// Registers kTahomaCompatibleFile with the application's own font database
// when no Tahoma is installed and the file is there; the user's fontconfig is
// left alone. Needs the application object; the application calls it once at
// its start, before any control takes its font.
void RegisterControlFont();

// Regular, of the given character height in pixels (em size, without
// internal leading). Tahoma where it is installed or registered, with the
// Japanese glyphs of the captions from a CJK font; without Tahoma, that CJK
// font for all of the text.
QFont ControlFont(int pixel_height);

// A caption's size as a label sizes itself: each glyph's advance at the
// font's pixel size rounded to whole pixels, summed along the line (no
// kerning), by the widest line; the height of a line is the font's Windows
// ascent plus descent, each rounded, as the text measure of the system that
// the window's layout was made on gives them. Glyphs missing from the font
// are measured in the font that draws them.
QSize TextExtent(const QFont& font, const QString& text);

}  // namespace main_window::qt
