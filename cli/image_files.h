// PNG and JPEG files: read into and written from pictures, with the coding
// done by the Qt module (image_codec.h). Files are opened and replaced by our
// own file code, so that errors read as they do for BMP files: EFOpenError
// when the file cannot be opened, EInvalidGraphic when it is no picture,
// EFCreateError and EWriteError when the output cannot be written.
#pragma once

#include <string>

#include "main_window/picture/picture.h"

namespace cli {

// Whether `path` ends in .png, .jpg or .jpeg (case ignored).
bool IsQtInput(const std::string& path);
// Whether `path` ends in .png (case ignored).
bool IsPngOutput(const std::string& path);

// The file's picture as a 24-bit bottom-up picture, resolution kept.
pictures::Picture ReadImageFile(const std::string& path);

// Writes the picture's colours (as the transforms read them) as a PNG file.
// Like a BMP save, the file is replaced only once it is complete.
void SavePngFile(const pictures::Picture& picture, const std::string& path);

}  // namespace cli
