#include "cli/codec/bgr_rows.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstddef>
#include <limits>

#include "line_art/laid_over_background.h"

namespace cli::codec {
namespace {

#if defined(__x86_64__)
// Five pixels a step with one shuffle, where the processor has SSSE3: 16
// bytes are read and written, the 16th the first of the next pixel, which
// the next step writes again (so the loop stops one pixel short of the end).
__attribute__((target("ssse3"))) std::int32_t SwapRedBlueSsse3(const std::uint8_t* in, std::uint8_t* out,
                                                               std::int32_t pixels) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  std::int32_t x = 0;
  for (; x + 6 <= pixels; x += 5) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + std::ptrdiff_t{x} * 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + std::ptrdiff_t{x} * 3), _mm_shuffle_epi8(v, order));
  }
  return x;
}
#endif

template <typename T>
void RowToBgr(const T* in, int bands, std::int32_t width, const std::uint8_t background[3], std::uint8_t* out) {
  constexpr std::uint64_t kMax = std::numeric_limits<T>::max();
  if constexpr (kMax == 255) {
    // The common cases, opaque 8-bit colour and grey, without arithmetic.
    if (bands == 3) return SwapRedBlue(in, out, width);
    if (bands == 1) {
      for (std::int32_t x = 0; x < width; ++x, ++in, out += 3) out[0] = out[1] = out[2] = in[0];
      return;
    }
  }
  const bool alpha = bands == 2 || bands == 4;
  const bool grey = bands <= 2;
  for (std::int32_t x = 0; x < width; ++x, in += bands, out += 3) {
    const std::uint64_t a = alpha ? in[bands - 1] : kMax;
    for (int c = 0; c < 3; ++c) {
      const std::uint64_t value = in[grey ? 0 : 2 - c];  // out is blue, green, red
      if constexpr (kMax == 255)
        out[c] = line_art::LaidOverBackground(static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(a),
                                              background[2 - c]);
      else
        out[c] = line_art::LaidOverBackground16(value, a, background[2 - c]);
    }
  }
}

}  // namespace

void SwapRedBlue(const std::uint8_t* in, std::uint8_t* out, std::int32_t pixels) {
  std::int32_t x = 0;
#if defined(__x86_64__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) x = SwapRedBlueSsse3(in, out, pixels);
#endif
  for (in += std::ptrdiff_t{x} * 3, out += std::ptrdiff_t{x} * 3; x < pixels; ++x, in += 3, out += 3) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
  }
}

void ToBgr(const std::uint8_t* in, int bands, std::int32_t width, const std::uint8_t background[3], std::uint8_t* out) {
  RowToBgr(in, bands, width, background, out);
}

void ToBgr(const std::uint16_t* in, int bands, std::int32_t width, const std::uint8_t background[3],
           std::uint8_t* out) {
  RowToBgr(in, bands, width, background, out);
}

}  // namespace cli::codec
