// Rows of libvips' pixels turned into the tool's 24-bit blue-green-red rows
// and back.
#pragma once

#include <cstdint>

namespace cli::codec {

// Red-green-blue pixels to blue-green-red, or back (`in` and `out` apart).
void SwapRedBlue(const std::uint8_t* in, std::uint8_t* out, std::int32_t pixels);

// One row of `bands` channels (grey, grey and alpha, RGB or RGBA; 8 or 16
// bits) to blue, green, red, laid over `background` (red, green, blue)
// where transparent and rounded to 8 bits.
void ToBgr(const std::uint8_t* in, int bands, std::int32_t width, const std::uint8_t background[3], std::uint8_t* out);
void ToBgr(const std::uint16_t* in, int bands, std::int32_t width, const std::uint8_t background[3], std::uint8_t* out);

}  // namespace cli::codec
