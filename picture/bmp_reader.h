// Decoding the bytes of Windows BMP files into pictures.
//
// Errors (platform exceptions, message included): EReadError when the bytes
// end inside the file header, the masks or the colour table; EInvalidGraphic
// for no "BM", planes not 1, a file of 0 bytes, or a header that cannot be
// made into a picture (see picture_limits.h); EOSError when the system
// refuses the memory. A failed read hands out nothing: callers assign the
// result only on success. Bytes only: files are read in files/bmp_files.h.
#pragma once

#include <cstdint>
#include <span>

#include "picture/picture.h"

namespace picture {

Picture ReadBmp(std::span<const std::uint8_t> bytes);
// The same, telling whether the bytes held every pixel: a file cut short
// reads with its missing pixels 0, which `complete` says.
Picture ReadBmp(std::span<const std::uint8_t> bytes, bool& complete);

}  // namespace picture
