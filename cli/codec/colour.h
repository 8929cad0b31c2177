// Colour management: every picture brought into 8- or 16-bit sRGB (or grey)
// as the file means its colours.
#pragma once

#include "cli/codec/vips_handles.h"

namespace cli::codec {

// The picture as 8- or 16-bit grey or sRGB, alone or with one alpha band, in
// the colours the file means: sRGB and untagged 8- and 16-bit pictures as
// they are, anything else through its embedded ICC profile (relative
// colorimetric), libvips' CMYK profile or its colour space's definition.
// False, with libvips' error, when a conversion fails.
bool ToPlainColour(ImagePtr& image);

}  // namespace cli::codec
