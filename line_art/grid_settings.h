// The integer settings of one click, converted from the field texts.
#pragma once

#include <cstdint>

namespace line_art {

struct GridSettings {
  std::int32_t t = 0;    // period: cell height
  std::int32_t ht = 0;   // Round(t / 2): rows of a top half
  std::int32_t lt = 0;   // gap band thickness
  std::int32_t hlt = 0;  // Round(lt / 2): rows a band reaches above its boundary
  std::int32_t cw = 0;   // colour width
  std::int32_t n = 0;    // h div t: index of the last grid row
  // w div (3 * cw), with 3 * cw in wrapping 32-bit arithmetic: index of the last
  // cell of a grid row. Only meaningful when n >= 0.
  std::int32_t last_cell = 0;
};

// The settings of period t, gap lt and colour width cw: n, then the division
// of the first grid row; EDivByZero for t = 0, or for cw = 0 when a grid row
// is walked (n >= 0).
GridSettings GridSettingsOf(std::int32_t t, std::int32_t lt, std::int32_t cw, std::int32_t w, std::int32_t h);

}  // namespace line_art
