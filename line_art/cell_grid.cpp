#include "line_art/cell_grid.h"

#include <algorithm>

namespace line_art {
namespace {

using u128 = Uint128;

// Round(num / den) with ties to the even integer; den > 0.
u128 RoundQuotient(u128 num, u128 den) {
  u128 q = num / den;
  const u128 r = num % den;
  if (2 * r > den || (2 * r == den && (q & 1) != 0)) ++q;
  return q;
}

// The table is worth building when it is small enough to stay in cache.
constexpr u128 kMaxTableSamples = 256;

}  // namespace

RowRange HalfRows(const GridSettings& s, std::int64_t k, Half half) {
  const std::int64_t top = k * s.t;
  if (half == Half::Top) return LineRows(top, top + s.ht);
  return LineRows(top + s.ht, top + s.t);
}

std::int64_t CellsStartingBefore(const GridSettings& s, std::int64_t width) {
  if (s.last_cell < 0 || width <= 0) return 0;
  if (s.cw <= 0) return std::int64_t{s.last_cell} + 1;  // every cell starts at column <= 0
  const std::int64_t cell_width = 3 * std::int64_t{s.cw};
  return std::min<std::int64_t>(std::int64_t{s.last_cell} + 1, (width + cell_width - 1) / cell_width);
}

std::vector<RowRange> GapBandRows(const GridSettings& s, std::int64_t last_band, std::int64_t height) {
  std::vector<RowRange> bands;
  if (s.lt <= 0 || last_band < 0) return bands;
  for (std::int64_t k = 0; k <= last_band; ++k) {
    const std::int64_t begin = k * s.t - s.hlt;
    if (s.t > 0 && begin >= height) break;  // later bands lie lower still
    const RowRange clipped{std::max<std::int64_t>(begin, 0), std::min(begin + s.lt, height)};
    if (clipped.begin < clipped.end) bands.push_back(clipped);
  }
  std::sort(bands.begin(), bands.end(), [](RowRange a, RowRange b) { return a.begin < b.begin; });
  std::vector<RowRange> merged;
  for (const RowRange& band : bands) {
    if (!merged.empty() && band.begin <= merged.back().end)
      merged.back().end = std::max(merged.back().end, band.end);
    else
      merged.push_back(band);
  }
  return merged;
}

bool InGapBand(const GridSettings& s, std::int64_t last_band, std::int64_t y) {
  if (s.lt <= 0 || s.t < 1) return false;
  const std::int64_t t = s.t, top = y + s.hlt;  // k*t must lie in (top - lt, top]
  if (top < 0) return false;
  const std::int64_t first = top - s.lt >= 0 ? (top - s.lt) / t + 1 : 0;
  return first <= std::min(last_band, top / t);
}

CellAverager::CellAverager(const GridSettings& s) {
  // With t < 1 or cw < 1 the sampling loops run no times: the sums stay 0 and
  // so does every average.
  has_samples_ = s.t > 0 && s.cw > 0;
  if (!has_samples_) return;
  samples_ = u128(3) * u128(s.cw) * u128(s.t);
  if (samples_ <= kMaxTableSamples) {
    const auto n = static_cast<std::uint32_t>(samples_);
    table_samples_ = n;
    table_.resize(255 * n + 1);
    // Stepped through without a division: sum = q * n + r, ties to the even q.
    std::uint32_t q = 0, r = 0;
    for (std::uint32_t sum = 0; sum <= 255 * n; ++sum) {
      table_[sum] = static_cast<std::uint8_t>(2 * r > n || (2 * r == n && (q & 1) != 0) ? q + 1 : q);
      if (++r == n) r = 0, ++q;
    }
  }
}

std::int32_t CellAverager::ExactAverage(std::uint64_t visible_sum, std::uint64_t visible_count) const {
  if (!has_samples_) return 0;
  const u128 outside = samples_ - visible_count;
  const u128 sum = u128(visible_sum) + 255 * outside;
  // 64-bit division where the numbers allow: far cheaper than 128-bit.
  if (sum >> 64 == 0) {
    const auto num = static_cast<std::uint64_t>(sum), den = static_cast<std::uint64_t>(samples_);
    std::uint64_t q = num / den;
    const std::uint64_t r = num % den;
    if (2 * u128(r) > den || (2 * u128(r) == den && (q & 1) != 0)) ++q;
    return static_cast<std::int32_t>(q);
  }
  return static_cast<std::int32_t>(RoundQuotient(sum, samples_));
}

}  // namespace line_art
