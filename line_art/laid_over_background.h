// A transparent pixel's channel laid over the background colour before its
// cell is averaged: (c * a + bg * (255 - a)) / 255, rounded to the nearest.
// The rule quellmark-cli applies to 8-bit pictures with alpha, which the GEGL
// operation and the frei0r filter hold themselves to.
#pragma once

#include <cstdint>

namespace line_art {

inline std::uint8_t LaidOverBackground(std::uint32_t c, std::uint32_t a, std::uint32_t bg) {
  return static_cast<std::uint8_t>((c * a + bg * (255 - a) + 127) / 255);
}

}  // namespace line_art
