// A transparent pixel's channel laid over the background colour before its
// cell is averaged, and rounded to 8 bits once: the rule quellmark-cli
// applies to pictures with alpha, which the GEGL operation and the frei0r
// filter hold themselves to.
#pragma once

#include <cstdint>

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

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

#if defined(__wasm_simd128__)

// The same in WebAssembly SIMD128: sixteen pixels at a time where all are
// opaque (three two-vector shuffles reorder 64 bytes into 48); a run with any
// transparent pixel, and the last pixels, by the loop above.
inline void RgbaOverBackgroundToBgrSimd128(const std::uint8_t* rgba, std::int64_t count,
                                           const std::uint8_t background[3], std::uint8_t* bgr) {
  const v128_t colours = wasm_i32x4_splat(0x00FFFFFF);
  std::int64_t i = 0;
  for (; i + 16 <= count; i += 16, rgba += 64, bgr += 48) {
    const v128_t a = wasm_v128_load(rgba), b = wasm_v128_load(rgba + 16);
    const v128_t c = wasm_v128_load(rgba + 32), d = wasm_v128_load(rgba + 48);
    const v128_t alphas = wasm_v128_and(wasm_v128_and(a, b), wasm_v128_and(c, d));
    if (!wasm_i32x4_all_true(wasm_i32x4_eq(wasm_v128_or(alphas, colours), wasm_i32x4_splat(-1)))) {
      RgbaOverBackgroundToBgr(rgba, 16, background, bgr);
      continue;
    }
    wasm_v128_store(bgr, wasm_i8x16_shuffle(a, b, 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, 18, 17, 16, 22));
    wasm_v128_store(bgr + 16, wasm_i8x16_shuffle(b, c, 5, 4, 10, 9, 8, 14, 13, 12, 18, 17, 16, 22, 21, 20, 26, 25));
    wasm_v128_store(bgr + 32, wasm_i8x16_shuffle(c, d, 8, 14, 13, 12, 18, 17, 16, 22, 21, 20, 26, 25, 24, 30, 29, 28));
  }
  RgbaOverBackgroundToBgr(rgba, count - i, background, bgr);
}

#endif

}  // namespace line_art
