// The two stripe-art transforms: "transform to CMY" and "transform to RGB".
//
// A click reads the seven field texts, fills the working picture with the
// background colour, walks the grid of cells (3*cw wide, t high), averages each
// cell of the source picture and draws it as six strokes, then lays the gap
// bands over the row boundaries. Failures are platform exceptions
// (EConvertError, EDivByZero, EOutOfResources); what was drawn before one stays.
#pragma once

#include <cstdint>

#include "line_art/stripe_settings.h"
#include "platform/canvas.h"

namespace line_art {

// `w` and `h` are the view's size; `source` is only read, `working` drawn on.
// For a canvas with stored rows (ReadableRows and WritableRows) source and
// working may be one and the same canvas: each row is read before it is
// written. A canvas without rows needs a working copy of its own.
void TransformToCmy(const SettingTexts& texts, std::int32_t w, std::int32_t h, const platform::TCanvas& source,
                    platform::TCanvas& working);
void TransformToRgb(const SettingTexts& texts, std::int32_t w, std::int32_t h, const platform::TCanvas& source,
                    platform::TCanvas& working);

// The vector instructions of the fast path's inner loops: SSE2 and AVX2 on
// x86, NEON on aarch64 (each chosen at run time), WebAssembly's SIMD128
// where the build turns it on (a module cannot ask at run time).
enum class Vectors { Best, Portable, Sse2, Avx2, Neon, Simd128 };

// Whether this processor runs `vectors` (Best and Portable always). A form
// it lacks falls back to the next simpler one.
bool VectorsAvailable(Vectors vectors);

// The fast path's division of whole cells by the kernels of `vectors`, for
// the tests: cell i's blue, green and red totals at totals[4 * i] on (each at
// most 255 * samples, for 1 to 257 samples) to averages[3 * i] as red, green,
// blue, each rounded half to even.
void DivideWholeCells(Vectors vectors, const std::uint16_t* totals, std::size_t cells, std::uint32_t samples,
                      std::uint8_t* averages);
// The same from the cells' 16-bit column sums (cell i's `pixels` pixels of
// `bytes` (3 or 4) sums from sums[i * pixels * bytes] on, readable 8 sums
// past the last cell's), where the form adds and divides in one pass; false
// (nothing written) where it has no such pass.
bool AddAndDivideWholeCells(Vectors vectors, const std::uint16_t* sums, std::size_t cells, int pixels, int bytes,
                            std::uint32_t samples, std::uint8_t* averages);

// How the fast path runs. Every choice gives the same picture, byte for byte;
// the defaults take what the machine does fastest, and tests force each path.
struct FastPathOptions {
  Vectors vectors = Vectors::Best;
  int threads = 0;                         // 0: chosen from the processor and the picture's size
  std::int64_t strip_pixels = 0;           // 0: the default; columns worked on at a time
  std::uint64_t streaming_from_bytes = 0;  // 0: the default; pictures this large bypass the caches
};

enum class StripeKind { Cmy, Rgb };

// A transform as the two above, with the fast path run as `options` say.
void RunStripeTransform(StripeKind kind, const SettingTexts& texts, std::int32_t w, std::int32_t h,
                        const platform::TCanvas& source, platform::TCanvas& working, const FastPathOptions& options);
// The same from numbers: the picture of the texts that convert to them.
void RunStripeTransform(StripeKind kind, const StripeSettings& settings, std::int32_t w, std::int32_t h,
                        const platform::TCanvas& source, platform::TCanvas& working, const FastPathOptions& options);

}  // namespace line_art
