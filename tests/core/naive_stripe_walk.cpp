/*
 * Fills the working canvas with a background colour, averages the source over a grid of cells,
 * draws the averages as vertical strokes, then lays horizontal bands in the background colour over
 * the grid-row boundaries. The settings are converted along the way and their order shows in the
 * result: a bad colour field throws before anything is drawn, a later bad field or a zero divisor
 * after the fill. Cell counts come from the w and h passed in, while the canvases' own sizes bound
 * the reading and drawing.
 */
#include "naive_stripe_walk.h"

#include <algorithm>
#include <cmath>

#include "platform/exceptions.h"
#include "platform/str_to_int.h"

namespace test_support {
namespace {

using platform::StrToInt;
using platform::TColor;
// A sum can reach 255 * 3 * t * cw, which passes 64 bits when t and cw are both near 2^31.
__extension__ using Big = __int128;

// The detour through unsigned drops the high bits, as 32-bit arithmetic does: 3 * 1431655766 =
// 4294967298 becomes 2.
std::int32_t Wrap(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// Round(x) for x = num / den, ties to even, by long division.
std::int64_t RoundDiv(Big num, Big den) {
  if (den < 0) {
    num = -num;
    den = -den;
  }
  // 15 / 6 gives q = 2, r = 3, a tie on an even q, so 2; 21 / 6 gives q = 3, r = 3, a tie on an
  // odd q, so 4.
  Big q = num / den, r = num % den;
  if (r < 0) {
    q -= 1;
    r += den;
  }  // floor
  if (2 * r > den || (2 * r == den && q % 2 != 0)) q += 1;
  return static_cast<std::int64_t>(q);
}

// Red is the low byte, so 65792 = 65536 + 256 puts a in blue and green, 65537 in blue and red, 257
// in green and red. The Rgb form also fills the remaining byte with 255. An a of 0 to 255 carries
// into no other byte.
TColor Colour(Transform transform, int column, std::int64_t a) {
  const auto v = static_cast<TColor>(a);
  if (transform == Transform::Cmy) {
    if (column == 0) return v * 65792;
    if (column == 1) return v * 65537;
    return v * 257;
  }
  if (column == 0) return v * 65792 + 255;
  if (column == 1) return v * 65537 + 65280;
  return v * 257 + 16711680;
}

// MoveTo(x, ya); LineTo(x, yb) for one pixel column, with the rows clipped to
// the 32-bit range (rows outside the picture draw nothing anyway).
void Line(platform::TCanvas& c, std::int64_t x, std::int64_t ya, std::int64_t yb) {
  const auto clip = [&](std::int64_t y) { return std::clamp<std::int64_t>(y, -1, std::int64_t{c.Height()} + 1); };
  if (x < 0 || x >= c.Width()) return;
  c.MoveTo(static_cast<std::int32_t>(x), static_cast<std::int32_t>(clip(ya)));
  c.LineTo(static_cast<std::int32_t>(x), static_cast<std::int32_t>(clip(yb)));
}

}  // namespace

void NaiveStripeWalk(Transform transform, const line_art::SettingTexts& f, std::int32_t w, std::int32_t h,
                     const platform::TCanvas& source, platform::TCanvas& working) {
  const std::int32_t rr = StrToInt(f.red);
  const std::int32_t gg = StrToInt(f.green);
  const std::int32_t bb = StrToInt(f.blue);
  const TColor background = Wrap(std::int64_t{rr} + 256 * std::int64_t{gg} + 65536 * std::int64_t{bb});
  working.Brush.Color = background;
  working.Pen.Color = background;
  working.Rectangle(0, 0, w, h);
  const std::int32_t t = StrToInt(f.period);
  // Ties go to even in the default rounding mode: t = 5 gives 2, t = 7 gives 4, t = 1 gives 0.
  const std::int64_t ht = std::llround(std::nearbyint(t / 2.0));
  const std::int32_t lt = StrToInt(f.gap);
  const std::int64_t hlt = std::llround(std::nearbyint(lt / 2.0));
  // Converted for its failure alone; the number is not used.
  StrToInt(f.signal);
  const std::int32_t cw = StrToInt(f.colour_width);
  // Tested after the last conversion, so an unreadable field is reported ahead of a zero period.
  if (t == 0) throw platform::EDivByZero();
  const std::int64_t n = h / t;
  const std::int64_t W = working.Width(), H = working.Height();
  const std::int64_t SW = source.Width(), SH = source.Height();
  for (std::int64_t k = 0; k <= n; ++k) {
    const std::int32_t three_cw = Wrap(3 * std::int64_t{cw});
    if (three_cw == 0) throw platform::EDivByZero();
    // The cell count uses the wrapped product, while left below uses the full one.
    const std::int64_t last_i = w / three_cw;
    for (std::int64_t i = 0; i <= last_i; ++i) {
      const std::int64_t left = 3 * std::int64_t{cw} * i;
      if (cw > 0 && left >= W && left >= SW) break;  // this and later cells lie outside both pictures
      Big sum[3] = {0, 0, 0};
      for (int ii = 0; ii <= 2; ++ii) {
        for (std::int64_t ic = 0; ic <= std::int64_t{cw} - 1; ++ic) {
          const std::int64_t x = left + std::int64_t{cw} * ii + ic;
          if (x >= SW && x >= 0) {  // every later sample of this column group is outside too
            const std::int64_t rest = (std::int64_t{cw} - ic) * std::max<std::int64_t>(t, 0);
            for (Big& s : sum) s += Big(255) * rest;
            break;
          }
          // Rows of the column: those inside are read, each other one reads 255.
          const std::int64_t y1 = k * t, y2 = k * t + t;  // j = 0 .. t-1
          const std::int64_t in1 = std::max<std::int64_t>(y1, 0), in2 = std::min<std::int64_t>(y2, SH);
          const std::int64_t inside = (x >= 0 && in1 < in2) ? in2 - in1 : 0;
          const std::int64_t outside = std::max<std::int64_t>(y2 - y1, 0) - inside;
          for (Big& s : sum) s += Big(255) * outside;
          for (std::int64_t y = in1; inside > 0 && y < in2; ++y) {
            const TColor c = source.Pixels(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
            sum[0] += c & 0xFF;
            sum[1] += (c & 0xFF00) / 256;
            sum[2] += (c & 0xFF0000) / 65536;
          }
        }
      }
      const Big den = Big(t) * 3 * cw;
      const std::int64_t aveR = den == 0 ? 0 : RoundDiv(sum[0], den);
      const std::int64_t aveG = den == 0 ? 0 : RoundDiv(sum[1], den);
      const std::int64_t aveB = den == 0 ? 0 : RoundDiv(sum[2], den);
      // Each average shows twice, in the top half of one column and the bottom half of another.
      struct {
        int c;
        bool top;
        std::int64_t ave;
      } strokes[6] = {{1, true, aveR},  {2, false, aveR}, {2, true, aveG},
                      {0, false, aveG}, {0, true, aveB},  {1, false, aveB}};
      for (const auto& s : strokes) {
        working.Pen.Color = Colour(transform, s.c, s.ave);
        for (std::int64_t ic = 0; ic <= std::int64_t{cw} - 1; ++ic) {
          const std::int64_t x = left + std::int64_t{cw} * s.c + ic;
          if (x >= W) break;
          if (s.top)
            Line(working, x, k * t, k * t + ht);
          else
            Line(working, x, k * t + ht, k * t + t);
        }
      }
    }
    if (t > 0 && (k + 1) * t >= H && (k + 1) * t >= SH && k + 1 <= n) {
      // Later grid rows lie below both pictures; they still divide by 3 * cw.
      if (Wrap(3 * std::int64_t{cw}) == 0) throw platform::EDivByZero();
      break;
    }
  }
  working.Pen.Color = background;
  const std::int64_t last_band = transform == Transform::Cmy ? n + 1 : n;
  for (std::int64_t k = 0; k <= last_band; ++k) {
    for (std::int64_t j = 0; j <= std::int64_t{lt} - 1; ++j) {
      const std::int64_t y = k * t - hlt + j;
      if (y < 0) {
        // The loop's ++j then gives y = 0: with k = 0 and hlt = 2, j becomes 1, then 2.
        j = -(k * t - hlt) - 1;
        continue;
      }  // skip to row 0
      if (y >= H) break;
      working.MoveTo(0, static_cast<std::int32_t>(y));
      working.LineTo(w, static_cast<std::int32_t>(y));
    }
    if (t > 0 && k * t - hlt >= H) break;  // later bands lie lower still
  }
}

}  // namespace test_support
