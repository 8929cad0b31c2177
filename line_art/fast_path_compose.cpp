// The fast path's composing: one top and one bottom pattern row of a
// strip's cells in the target's stored form (vector code where it can).
#include "line_art/fast_path_plan.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace line_art {

using namespace fast_path;

// Turns the averages of a strip's cells into two rows of stored pixels, one for the top half of a
// grid row and one for the bottom. Each column of a cell takes one average, which picks a ready
// stored value from column_values. ComposeBytes sends whole cells to the vector kernel or to a
// loop of fixed width, and cut cells to ComposePart. Pixels narrower than a byte are laid out one
// to a byte in the strip's indices and then packed. The strip's averages, starting at cell i0,
// must be filled in beforehand.
void FastPathPainter::Plan::Compose(Strip& strip, std::int64_t i0, std::int64_t c0, std::int64_t c1) const {
  switch (target_format.bits) {
    case 24:
      return ComposeBytes<3>(strip.top.data(), strip.bottom.data(), strip, i0, c0, c1, c0);
    case 32:
      return ComposeBytes<4>(strip.top.data(), strip.bottom.data(), strip, i0, c0, c1, c0);
    case 16:
      return ComposeBytes<2>(strip.top.data(), strip.bottom.data(), strip, i0, c0, c1, c0);
    case 8:
      return ComposeBytes<1>(strip.top.data(), strip.bottom.data(), strip, i0, c0, c1, c0);
    default:
      break;
  }
  // Narrower pixels: one byte each first, then packed.
  const std::int64_t base = c0 - c0 % target_format.pixels_per_byte;
  // The halves of indices hold the top and bottom rows. With 1-bit pixels and c0 = 4095, base is
  // 4088, so the first pixel goes to index 7 and ends up in the lowest bit of the first packed
  // byte.
  std::uint8_t* top = strip.indices.data();
  std::uint8_t* bottom = top + strip.indices.size() / 2;
  ComposeBytes<1>(top, bottom, strip, i0, c0, c1, base);
  Pack(top, strip.top.data(), c1 - base);
  Pack(bottom, strip.bottom.data(), c1 - base);
}

void FastPathPainter::Plan::Pack(const std::uint8_t* indices, std::uint8_t* out, std::int64_t pixels) const {
  const int bits = target_format.bits, per_byte = target_format.pixels_per_byte;
  // Little-endian order is required because the product relies on the first pixel being the lowest
  // byte of the loaded word; other machines take the general loop below.
  if (bits == 1 && std::endian::native == std::endian::little) {
    // Eight 0-or-1 bytes into one, the first in the top bit: each byte's
    // bit lands in the top byte of the product, at its own place.
    for (std::int64_t x = 0; x < pixels; x += 8, ++out) {
      std::uint64_t eight;
      // A last group of fewer than eight pixels still loads eight bytes. The range is at most
      // strip_pixels + 7 long, so the load ends within the 16 spare pixels of each half.
      std::memcpy(&eight, indices + x, 8);
      *out = static_cast<std::uint8_t>(((eight & 0x0101010101010101u) * 0x8040201008040201u) >> 56);
    }
    return;
  }
  const unsigned mask = (1u << bits) - 1;
  for (std::int64_t x = 0; x < pixels; x += per_byte, ++out) {
    unsigned byte = 0;
    // The first pixel is shifted furthest and so takes the highest bits: 4-bit indices 10 and 3
    // give 0xA3.
    for (int p = 0; p < per_byte; ++p) byte = (byte << bits) | (indices[x + p] & mask);
    *out = static_cast<std::uint8_t>(byte);
  }
}

template <int Bytes>
void FastPathPainter::Plan::ComposeBytes(std::uint8_t* top, std::uint8_t* bottom, Strip& strip, std::int64_t i0,
                                         std::int64_t c0, std::int64_t c1, std::int64_t base) const {
  std::int64_t i = c0 / cell_width;
  // Rounds the start up and the end down to whole cells. With cell_width 6, c0 = 0 and c1 = 20,
  // cells 0 to 2 are whole and cell 3 is cut to columns 18 and 19. A piece inside one wide cell
  // has no whole cells and goes entirely to the last loop.
  const std::int64_t first_whole = (c0 + cell_width - 1) / cell_width, end_whole = c1 / cell_width;
  if (first_whole < end_whole) {
    for (; i < first_whole; ++i) ComposePart<Bytes>(top, bottom, strip, i0, c0, c1, base, i);
    // The whole cells' vector stores spill past the last of them, where
    // the cut cell after them is written afterwards.
    if (Bytes >= 3 && ComposeWithVectors(top, bottom, strip, i0, base, first_whole, end_whole)) i = end_whole;
    // A width without a case leaves i where it is, so the last loop composes those whole cells
    // through ComposePart as well.
    switch (i < end_whole ? s.cw : 0) {
      case 1:
        i = ComposeWhole<Bytes, 1>(top, bottom, strip, i0, base, i, end_whole);
        break;
      case 2:
        i = ComposeWhole<Bytes, 2>(top, bottom, strip, i0, base, i, end_whole);
        break;
      case 3:
        i = ComposeWhole<Bytes, 3>(top, bottom, strip, i0, base, i, end_whole);
        break;
      case 4:
        i = ComposeWhole<Bytes, 4>(top, bottom, strip, i0, base, i, end_whole);
        break;
      default:
        break;
    }
  }
  for (; i * cell_width < c1; ++i) ComposePart<Bytes>(top, bottom, strip, i0, c0, c1, base, i);
}

bool FastPathPainter::Plan::ComposeWithVectors(std::uint8_t* top, std::uint8_t* bottom, Strip& strip, std::int64_t i0,
                                               std::int64_t base, std::int64_t first, std::int64_t end) const {
  const auto cells = static_cast<std::size_t>(end - first);
  const std::int64_t at = (first * cell_width - base) * target_format.bytes;
  if (spread_averages) {
    // In runs of cells, the next rows asked for between them.
    const std::int64_t cell_bytes = cell_width * target_format.bytes;
    for (std::int64_t i = first; i < end; i += kCellsAtOnce) {
      const std::int64_t offset = at + (i - first) * cell_bytes;
      if (spread_runs.runs > 0) {
        kernels->spread_runs(strip.averages.data() + 3 * (i - i0),
                             static_cast<std::size_t>(std::min(kCellsAtOnce, end - i)), spread_runs, top + offset,
                             bottom + offset);
      } else if (!kernels->spread_cells(
                     strip.averages.data() + 3 * (i - i0), static_cast<std::size_t>(std::min(kCellsAtOnce, end - i)),
                     static_cast<int>(cell_bytes), spread_order, spread_fill, top + offset, bottom + offset))
        return false;
      AskAhead(strip, kLinesAskedAhead);
    }
    return true;
  }
  if (!vector_compose) return false;
  std::uint32_t* top_values = strip.cell_values.data();
  std::uint32_t* bottom_values = top_values + strip.cell_values.size() / 2;
  const std::uint8_t* averages = strip.averages.data() + 3 * (first - i0);
  for (std::size_t i = 0; i < cells; ++i, averages += 3)
    for (std::size_t column = 0; column < 3; ++column) {
      top_values[3 * i + column] = column_values[column][0][averages[kColumnDrivers[column][0]]];
      bottom_values[3 * i + column] = column_values[column][1][averages[kColumnDrivers[column][1]]];
    }
  kernels->compose_cells(top_values, cells, s.cw, target_format.bytes, top + at);
  kernels->compose_cells(bottom_values, cells, s.cw, target_format.bytes, bottom + at);
  return true;
}

template <int Bytes, int Cw>
std::int64_t FastPathPainter::Plan::ComposeWhole(std::uint8_t* top, std::uint8_t* bottom, const Strip& strip,
                                                 std::int64_t i0, std::int64_t base, std::int64_t i,
                                                 std::int64_t end) const {
  const std::uint8_t* averages = strip.averages.data() + 3 * (i - i0);
  std::uint8_t* t = top + (i * cell_width - base) * Bytes;
  std::uint8_t* b = bottom + (i * cell_width - base) * Bytes;
  for (; i < end; ++i, averages += 3) {
    for (std::size_t column = 0; column < 3; ++column) {
      const std::uint32_t top_value = column_values[column][0][averages[kColumnDrivers[column][0]]];
      const std::uint32_t bottom_value = column_values[column][1][averages[kColumnDrivers[column][1]]];
      for (int x = 0; x < Cw; ++x, t += Bytes, b += Bytes) {
        // Four bytes are stored whatever Bytes is, so the order matters: a 3-byte pixel's extra
        // byte is overwritten by the next pixel, and the row's last one falls into the buffer's
        // slack.
        std::memcpy(t, &top_value, 4);
        std::memcpy(b, &bottom_value, 4);
      }
    }
  }
  return i;
}

template <int Bytes>
void FastPathPainter::Plan::ComposePart(std::uint8_t* top, std::uint8_t* bottom, const Strip& strip, std::int64_t i0,
                                        std::int64_t c0, std::int64_t c1, std::int64_t base, std::int64_t i) const {
  const std::int64_t cw = s.cw;
  const std::uint8_t* averages = strip.averages.data() + 3 * (i - i0);
  const std::int64_t left = i * cell_width;
  for (std::size_t column = 0; column < 3; ++column) {
    const std::uint32_t top_value = column_values[column][0][averages[kColumnDrivers[column][0]]];
    const std::uint32_t bottom_value = column_values[column][1][averages[kColumnDrivers[column][1]]];
    // Clips each column to the piece. With cw = 10, c0 = 8 and c1 = 16, cell 0 gives columns 8 to
    // 9 and 10 to 15, and its third column, from 20 to 16, draws nothing.
    const std::int64_t from = std::max(left + static_cast<std::int64_t>(column) * cw, c0);
    const std::int64_t to = std::min(left + static_cast<std::int64_t>(column + 1) * cw, c1);
    std::uint8_t* t = top + (from - base) * Bytes;
    std::uint8_t* b = bottom + (from - base) * Bytes;
    for (std::int64_t x = from; x < to; ++x, t += Bytes, b += Bytes) {
      std::memcpy(t, &top_value, 4);
      std::memcpy(b, &bottom_value, 4);
    }
  }
}

}  // namespace line_art
