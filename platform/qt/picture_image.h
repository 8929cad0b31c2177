// A picture turned into an image for the screen.
#pragma once

#include <QImage>

#include "main_window/picture/picture.h"

namespace platform::qt {

// An RGB32 copy of the picture's colours, for display only; a null image for
// the empty picture or when there is no memory for the copy. Never throws.
QImage PictureToImage(const pictures::Picture& picture) noexcept;

}  // namespace platform::qt
