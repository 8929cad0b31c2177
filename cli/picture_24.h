// A picture's colours as a plain 24-bit picture.
#pragma once

#include "picture/picture.h"

namespace cli {

// An uncompressed, bottom-up 24-bit picture of the same size and resolution
// whose pixels are the colours that the transforms read from `source`
// (Picture::PixelColor). The empty picture gives the empty picture.
picture::Picture To24Bit(const picture::Picture& source);

}  // namespace cli
