// The fast path's summing: column sums of a strip's source rows (vector
// code), added into the cells they belong to, and the cells' averages.
#include "line_art/fast_path_plan.h"

#include <algorithm>
#include <cstring>

namespace line_art {

using namespace fast_path;

void FastPathPainter::Plan::SumStrip(Strip& strip, const platform::ReadOnlyPixelRows& from, std::int64_t y1,
                                     std::int64_t y2, std::int64_t c0, std::int64_t c1, std::int64_t i0) const {
  const auto bytes = static_cast<std::size_t>((c1 - c0) * source_bytes);
  strip.rows_summed = y2 - y1;
  const std::uint8_t* rows[kRowsAtOnce];
  // Held rows go out in turns with the reading of a few columns of every
  // row; decoded rows are read whole.
  const std::size_t turn = strip.held.empty() || from.codec ? bytes : kInterleaveBytes;
  for (std::size_t j = 0; j < bytes; j += turn) {
    const std::size_t part = std::min(turn, bytes - j);
    bool add = false;
    for (std::int64_t y = y1; y < y2; y += kRowsAtOnce) {
      const int count = static_cast<int>(std::min<std::int64_t>(kRowsAtOnce, y2 - y));
      for (int r = 0; r < count; ++r) {
        const std::uint8_t* row = from.Row(static_cast<std::int32_t>(y + r));
        if (from.codec) {
          std::uint8_t* out = strip.decoded.data() + static_cast<std::size_t>(r * strip_pixels * 3);
          from.codec->ToBgr(row, c0, c1 - c0, out);
          rows[r] = out;
        } else {
          rows[r] = row + c0 * source_bytes + j;
        }
      }
      if (sum_bits == 16)
        kernels->sum_rows16(rows, count, part, add, strip.sums16.data() + j);
      else if (sum_bits == 32)
        SumRowsWide(rows, count, part, add, strip.sums32.data() + j);
      else
        SumRowsWide(rows, count, part, add, strip.sums64.data() + j);
      add = true;
    }
    if (turn < bytes) WriteHeld(strip, part * static_cast<std::size_t>(y2 - y1));
  }
  if (sum_bits == 16)
    AddToCells(strip.sums16.data(), strip, c0, c1, i0);
  else if (sum_bits == 32)
    AddToCells(strip.sums32.data(), strip, c0, c1, i0);
  else
    AddToCells(strip.sums64.data(), strip, c0, c1, i0);
}

template <typename Sum>
void FastPathPainter::Plan::SumRowsWide(const std::uint8_t* const* rows, int count, std::size_t bytes, bool add,
                                        Sum* sums) {
  for (std::size_t j = 0; j < bytes; ++j) {
    Sum sum = add ? sums[j] : 0;
    for (int r = 0; r < count; ++r) sum = static_cast<Sum>(sum + rows[r][j]);
    sums[j] = sum;
  }
}

// Makes the pixel size a compile-time constant. With 4 bytes the fourth is summed but never
// reaches a cell.
template <typename Sum>
void FastPathPainter::Plan::AddToCells(const Sum* sums, Strip& strip, std::int64_t c0, std::int64_t c1,
                                       std::int64_t i0) const {
  if (source_bytes == 3)
    AddToCells<Sum, 3>(sums, strip, c0, c1, i0);
  else
    AddToCells<Sum, 4>(sums, strip, c0, c1, i0);
}

template <typename Sum, int Bytes>
void FastPathPainter::Plan::AddToCells(const Sum* sums, Strip& strip, std::int64_t c0, std::int64_t c1,
                                       std::int64_t i0) const {
  // Whole cells in one pass of fixed length where cw is small; cells cut
  // by the strip's edges column by column.
  std::int64_t i = c0 / cell_width;
  const std::int64_t first_whole = (c0 + cell_width - 1) / cell_width, end_whole = c1 / cell_width;
  if constexpr (std::is_same_v<Sum, std::uint16_t>) {
    if (first_whole < end_whole && cells_fit_16_bits) {
      for (; i < first_whole; ++i) AddPart<Sum, Bytes>(sums, strip, c0, c1, i0, i);
      for (std::int64_t j = end_whole; j * cell_width < c1; ++j) AddPart<Sum, Bytes>(sums, strip, c0, c1, i0, j);
      AddWholeCells16(strip, c0, i0, first_whole, end_whole);
      return;
    }
  }
  if (first_whole < end_whole) {
    for (; i < first_whole; ++i) AddPart<Sum, Bytes>(sums, strip, c0, c1, i0, i);
    switch (s.cw) {
      case 1:
        i = AddWhole<Sum, Bytes, 1>(sums, strip, c0, i0, i, end_whole);
        break;
      case 2:
        i = AddWhole<Sum, Bytes, 2>(sums, strip, c0, i0, i, end_whole);
        break;
      case 3:
        i = AddWhole<Sum, Bytes, 3>(sums, strip, c0, i0, i, end_whole);
        break;
      case 4:
        i = AddWhole<Sum, Bytes, 4>(sums, strip, c0, i0, i, end_whole);
        break;
      default:
        break;
    }
  }
  for (; i * cell_width < c1; ++i) AddPart<Sum, Bytes>(sums, strip, c0, c1, i0, i);
}

void FastPathPainter::Plan::AddWholeCells16(Strip& strip, std::int64_t c0, std::int64_t i0, std::int64_t first,
                                            std::int64_t end) const {
  // Whole cells of every row, as most are: averaged here by the table, not
  // added up first.
  const std::uint8_t* table = averager.WholeCellTable();
  const bool average = table != nullptr && strip.rows_summed == s.t && strip.averaged_to <= strip.averaged_from;
  // Each whole cell's sums in one pass over its column sums, left in the
  // first-level cache by the row sums just before.
  const std::uint16_t* columns = strip.sums16.data() + (first * cell_width - c0) * source_bytes;
  for (std::int64_t i = first; i < end; i += kCellsAtOnce) {
    const std::int64_t count = std::min(kCellsAtOnce, end - i);
    const std::uint16_t* totals = strip.cell_sums16.data();
    kernels->add_cells16(columns + (i - first) * cell_width * source_bytes, static_cast<std::size_t>(count),
                         static_cast<int>(cell_width), source_bytes, strip.cell_sums16.data());
    if (average) {
      std::uint8_t* averages = strip.averages.data() + 3 * (i - i0);
      for (std::int64_t j = 0; j < count; ++j, totals += 4, averages += 3) {
        averages[0] = table[totals[2]];  // red
        averages[1] = table[totals[1]];
        averages[2] = table[totals[0]];  // blue
      }
    } else {
      std::uint64_t* cell = strip.CellSums() + 3 * (i - i0);
      for (std::int64_t j = 0; j < count; ++j, totals += 4, cell += 3) {
        cell[0] += totals[0];
        cell[1] += totals[1];
        cell[2] += totals[2];
      }
    }
    AskAhead(strip, kLinesAskedAhead);
  }
  if (average) {
    strip.averaged_from = first;
    strip.averaged_to = end;
  }
}

template <typename Sum, int Bytes, int Cw>
std::int64_t FastPathPainter::Plan::AddWhole(const Sum* sums, Strip& strip, std::int64_t c0, std::int64_t i0,
                                             std::int64_t i, std::int64_t end) const {
  const Sum* column = sums + (i * cell_width - c0) * Bytes;
  std::uint64_t* cell = strip.CellSums() + 3 * (i - i0);
  for (; i < end; ++i, cell += 3) {
    // 3 * 4 columns of 16-bit sums fit 32 bits.
    using Acc = std::conditional_t<sizeof(Sum) == 2, unsigned, std::uint64_t>;
    Acc blue = 0, green = 0, red = 0;
    for (int x = 0; x < 3 * Cw; ++x, column += Bytes) {
      blue += column[0];
      green += column[1];
      red += column[2];
    }
    cell[0] += blue;
    cell[1] += green;
    cell[2] += red;
  }
  return i;
}

template <typename Sum, int Bytes>
void FastPathPainter::Plan::AddPart(const Sum* sums, Strip& strip, std::int64_t c0, std::int64_t c1, std::int64_t i0,
                                    std::int64_t i) const {
  const std::int64_t from = std::max(i * cell_width, c0), to = std::min((i + 1) * cell_width, c1);
  std::uint64_t blue = 0, green = 0, red = 0;
  const Sum* column = sums + (from - c0) * Bytes;
  for (std::int64_t x = from; x < to; ++x, column += Bytes) {
    blue += column[0];
    green += column[1];
    red += column[2];
  }
  std::uint64_t* cell = strip.CellSums() + 3 * (i - i0);
  cell[0] += blue;
  cell[1] += green;
  cell[2] += red;
}

void FastPathPainter::Plan::Average(Strip& strip, std::int64_t i0, std::int64_t i1, std::int64_t sampled_rows) const {
  if (strip.averaged_from < strip.averaged_to) {
    // Only the cells before and after those averaged while summed.
    const std::int64_t from = strip.averaged_from, to = strip.averaged_to;
    strip.averaged_from = strip.averaged_to = 0;
    AverageCells(strip, i0, i0, from, sampled_rows);
    AverageCells(strip, i0, to, i1, sampled_rows);
    return;
  }
  AverageCells(strip, i0, i0, i1, sampled_rows);
}

void FastPathPainter::Plan::AverageCells(Strip& strip, std::int64_t i0, std::int64_t first, std::int64_t i1,
                                         std::int64_t sampled_rows) const {
  if (first >= i1) return;
  std::int64_t i = first;
  if (const std::uint8_t* table = averager.WholeCellTable(); table != nullptr && sampled_rows == s.t) {
    // Cells wholly inside the picture: the table by the sum alone.
    const std::uint64_t* sums = strip.CellSums() + 3 * (i - i0);
    std::uint8_t* averages = strip.averages.data() + 3 * (i - i0);
    for (const std::int64_t end = std::min(i1, sampled_width / cell_width); i < end; ++i, sums += 3, averages += 3) {
      averages[0] = table[sums[2]];
      averages[1] = table[sums[1]];
      averages[2] = table[sums[0]];
    }
  }
  for (; i < i1; ++i) {
    const std::int64_t visible = std::clamp<std::int64_t>(sampled_width - i * cell_width, 0, cell_width);
    const auto count = static_cast<std::uint64_t>(visible * sampled_rows);
    const std::uint64_t* sums = strip.CellSums() + 3 * (i - i0);
    std::uint8_t* averages = strip.averages.data() + 3 * (i - i0);
    averages[0] = static_cast<std::uint8_t>(averager.Average(sums[2], count));  // red
    averages[1] = static_cast<std::uint8_t>(averager.Average(sums[1], count));  // green
    averages[2] = static_cast<std::uint8_t>(averager.Average(sums[0], count));  // blue
  }
}

}  // namespace line_art
