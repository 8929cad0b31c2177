// The font of the window's text controls.
#pragma once

#include <QFont>

namespace platform::qt {

// Regular, of the given character height in pixels (em size, without
// internal leading). Tahoma where it is installed; otherwise a font that
// also has the Japanese glyphs of the captions.
QFont ControlFont(int pixel_height);

}  // namespace platform::qt
