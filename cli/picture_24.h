// A picture's colours as a plain 24-bit picture.
#pragma once

#include "main_window/picture.h"

namespace cli {

// An uncompressed, bottom-up 24-bit picture of the same size and resolution
// whose pixels are the colours that the transforms read from `source`
// (Picture::PixelColor). The empty picture gives the empty picture.
main_window::Picture To24Bit(const main_window::Picture& source);

}  // namespace cli
