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

// `count` RGBA pixels (8 bits each, not premultiplied) as blue, green, red,
// laid over `background` (red, green, blue): the frames of video hosts and
// the browser's pixels. Opaque pixels, nearly all of them, are only reordered.
inline void RgbaOverBackgroundToBgr(const std::uint8_t* rgba, std::int64_t count, const std::uint8_t background[3],
                                    std::uint8_t* bgr) {
  for (std::int64_t i = 0; i < count; ++i, rgba += 4, bgr += 3) {
    const std::uint32_t a = rgba[3];
    if (a == 255) {
      bgr[0] = rgba[2];
      bgr[1] = rgba[1];
      bgr[2] = rgba[0];
    } else {
      bgr[0] = LaidOverBackground(rgba[2], a, background[2]);
      bgr[1] = LaidOverBackground(rgba[1], a, background[1]);
      bgr[2] = LaidOverBackground(rgba[0], a, background[0]);
    }
  }
}

}  // namespace line_art
