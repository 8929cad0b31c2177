// A picture's colours as a plain 24-bit picture.
#pragma once

#include "main_window/picture/picture.h"

namespace cli {

// An uncompressed, bottom-up 24-bit picture of the same size and resolution
// whose pixels are the colours that the transforms read from `source`
// (Picture::PixelColor). The empty picture gives the empty picture.
pictures::Picture To24Bit(const pictures::Picture& source);

}  // namespace cli
