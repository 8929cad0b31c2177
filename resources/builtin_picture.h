// The built-in picture: a 510 x 637 24-bit BMP file compiled into the programs.
#pragma once

#include <cstdint>
#include <span>

namespace resources {

// The complete BMP file (975,938 bytes).
std::span<const std::uint8_t> BuiltinPictureFile();

}  // namespace resources
