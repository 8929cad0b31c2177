// A transparent pixel's channel laid over the background colour before its
// cell is averaged, and rounded to 8 bits once: the rule quellmark-cli
// applies to pictures with alpha, which the GEGL operation and the frei0r
// filter hold themselves to.
#pragma once

#include <cstdint>

namespace line_art {

// 8 bits: (c * a + bg * (255 - a)) / 255, rounded to the nearest.
inline std::uint8_t LaidOverBackground(std::uint32_t c, std::uint32_t a, std::uint32_t bg) {
  return static_cast<std::uint8_t>((c * a + bg * (255 - a) + 127) / 255);
}

// 16 bits: over the background (its 8 bits spread to 16, bg * 257) in 16
// bits, (c * a + 257 * bg * (65535 - a)) / 65535 rounded, then * 255 / 65535
// rounded: the picture's own depth first, 8 bits last.
inline std::uint8_t LaidOverBackground16(std::uint64_t c, std::uint64_t a, std::uint64_t bg) {
  const std::uint64_t laid = (c * a + bg * 257 * (65535 - a) + 32767) / 65535;
  return static_cast<std::uint8_t>((laid * 255 + 32767) / 65535);
}

}  // namespace line_art
