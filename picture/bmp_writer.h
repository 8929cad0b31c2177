// Writing pictures as Windows BMP files.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "picture/picture.h"

namespace picture {

// The file's bytes: the kept file bytes when the picture has them, nothing for
// the empty picture, else headers in the picture's header form, masks, colour
// table and the pixel array as stored.
std::vector<std::uint8_t> EncodeBmp(const Picture& picture);

// The same bytes in two parts, for writing without a copy: the headers, and
// the rest as the picture holds it (valid while the picture is unchanged).
struct BmpFileParts {
  std::vector<std::uint8_t> headers;
  std::span<const std::uint8_t> rest;
};
BmpFileParts EncodeBmpParts(const Picture& picture);

// The headers alone, for a picture of `format` whose pixel array of
// `pixel_bytes` is written apart, a band at a time.
std::vector<std::uint8_t> EncodeBmpHeaders(const PictureFormat& format, std::size_t pixel_bytes);

}  // namespace picture
