/*
 * Derives a click's integer settings, rounding the halves and truncating the divisions, and throws
 * EDivByZero where a divisor is zero.
 */
#include "line_art/grid_settings.h"

#include "platform/exceptions.h"
#include "platform/wrap_arithmetic.h"

namespace line_art {

using platform::MulWrap;

GridSettings GridSettingsOf(std::int32_t t, std::int32_t lt, std::int32_t cw, std::int32_t w, std::int32_t h) {
  GridSettings s;
  s.t = t;
  s.ht = platform::Round(s.t / 2.0);
  s.lt = lt;
  s.hlt = platform::Round(s.lt / 2.0);
  s.cw = cw;
  if (s.t == 0) throw platform::EDivByZero();
  s.n = platform::DivTrunc(h, s.t);
  // A negative n skips this, so cw = 0 passes and last_cell keeps 0.
  if (s.n >= 0) {
    const std::int32_t cell_width = MulWrap(3, s.cw);  // zero only for cw = 0, as 3 is odd
    if (cell_width == 0) throw platform::EDivByZero();
    s.last_cell = platform::DivTrunc(w, cell_width);
  }
  return s;
}

}  // namespace line_art
