// Geometry of the cell grid: where a cell, a stroke and a gap band lie, and a
// cell's averages. Coordinates are 64-bit so that no setting, however far out
// of range, can overflow them; drawing code clips them to the picture.
#pragma once

#include <cstdint>
#include <vector>

#include "line_art/grid_settings.h"
#include "line_art/stripe_colouring.h"

namespace line_art {

// Exact sums and sample counts of cells far beyond the documented limits.
__extension__ using Uint128 = unsigned __int128;

// Rows [begin, end) of a picture; empty when end <= begin.
struct RowRange {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};

// The rows that LineTo(x, yb) from (x, ya) colours: the start is drawn and the
// end is not, in either direction.
constexpr RowRange LineRows(std::int64_t ya, std::int64_t yb) {
  if (ya <= yb) return {ya, yb};
  return {yb + 1, ya + 1};
}

// Rows of one half of grid row k: from k*t to k*t + ht (top) or from
// k*t + ht to k*t + t (bottom).
RowRange HalfRows(const GridSettings& s, std::int64_t k, Half half);

// First column of cell i (3 * cw * i) and of its colour column c.
inline std::int64_t CellLeft(const GridSettings& s, std::int64_t i) { return 3 * std::int64_t{s.cw} * i; }
inline std::int64_t ColumnLeft(const GridSettings& s, std::int64_t i, int c) {
  return CellLeft(s, i) + std::int64_t{c} * s.cw;
}

// Number of cells 0 .. last_cell that start left of column `width`.
std::int64_t CellsStartingBefore(const GridSettings& s, std::int64_t width);

// The rows covered by gap bands 0 .. last_band, merged, in order, clipped to
// rows 0 .. height-1. A band lies over the top boundary of its grid row.
std::vector<RowRange> GapBandRows(const GridSettings& s, std::int64_t last_band, std::int64_t height);

// Whether row y lies in one of gap bands 0 .. last_band, for t >= 1: band k
// covers rows [k*t - hlt, k*t - hlt + lt), so y does when some k in that
// range has y + hlt - lt < k*t <= y + hlt. Found without a walk over the
// bands, so that a row of any picture, however tall, costs the same.
bool InGapBand(const GridSettings& s, std::int64_t last_band, std::int64_t y);

// A cell's average of one channel: Round(sum / (3 * cw * t)), ties to even,
// where every sample outside the source picture counts 255. Computed exactly
// in integers, which within the documented limits equals the successive
// floating-point divisions and beyond them cannot overflow.
class CellAverager {
 public:
  explicit CellAverager(const GridSettings& s);

  // `visible_sum` over `visible_count` samples inside the picture.
  std::int32_t Average(std::uint64_t visible_sum, std::uint64_t visible_count) const {
    if (table_samples_ != 0) return table_[visible_sum + 255 * (table_samples_ - visible_count)];
    return ExactAverage(visible_sum, visible_count);
  }
  // The average of a whole cell by its sum (0 to 255 * samples), where the
  // cell is small enough for a table; null otherwise.
  const std::uint8_t* WholeCellTable() const { return table_samples_ != 0 ? table_.data() : nullptr; }

 private:
  std::int32_t ExactAverage(std::uint64_t visible_sum, std::uint64_t visible_count) const;

  std::uint64_t table_samples_ = 0;  // 3 * cw * t when the table is built
  bool has_samples_ = false;
  Uint128 samples_ = 0;              // 3 * cw * t
  std::vector<std::uint8_t> table_;  // average by the sum of all samples, outside ones counted 255
};

}  // namespace line_art
