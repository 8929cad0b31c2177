// Reading Windows BMP files into pictures.
//
// Errors (platform exceptions, message included): EReadError when the bytes
// end inside the file header, the masks or the colour table; EInvalidGraphic
// for no "BM", planes not 1, a file of 0 bytes, or a header that cannot be
// made into a picture (see picture_limits.h); EOSError when the system
// refuses the memory; EFOpenError when a named file cannot be opened.
// A failed read hands out nothing: callers assign the result only on success.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "main_window/picture/picture.h"

namespace pictures {

class InputFile;

Picture ReadBmp(std::span<const std::uint8_t> bytes);

// LoadFromFile: the whole named file through ReadBmp. A large file's pixels
// are read on up to `threads` threads at once (0: one per core).
Picture LoadBmpFile(const std::string& path, int threads = 1);

// A pipe or device whose first bytes, `head`, are already read: read on only
// as far as the headers say the file reaches, so that an endless stream is
// refused (EInvalidGraphic) with memory bounded by the picture it describes.
Picture ReadBmpStream(const InputFile& file, std::vector<std::uint8_t> head);

}  // namespace pictures
