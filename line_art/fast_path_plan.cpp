// The fast path's planning: sizes, threads and buffers, chosen once, and
// the walk over a grid row: its strips summed, averaged, composed, written.
#include "line_art/fast_path_plan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/usable_cpus.h"

namespace line_art {

using namespace fast_path;

FastPathPainter::Plan::Plan(const GridJob& job, const platform::ReadOnlyPixelRows& from,
                            const platform::ReadOnlyPixelRows& target, const FastPathOptions& options)
    : s(job.settings),
      averager(job.settings),
      kernels(&KernelsFor(options.vectors)),
      source(from),
      target_format(target.bits_per_pixel) {
  target_width = target.width;
  target_height = target.height;
  cell_width = 3 * std::int64_t{s.cw};
  cells = CellsStartingBefore(s, target.width);
  grid_width = std::min<std::int64_t>(target.width, cells * cell_width);
  grid_height = std::clamp<std::int64_t>((std::int64_t{s.n} + 1) * s.t, 0, target.height);
  grid_rows = (grid_height + s.t - 1) / s.t;
  fill_width = std::clamp<std::int64_t>(job.w, 0, target.width);
  fill_height = std::clamp<std::int64_t>(job.h, 0, target.height);
  sampled_width = std::min<std::int64_t>(source.width, grid_width);
  last_band = job.last_band;
  if (options.strip_pixels > 0) strip_pixels = options.strip_pixels;
  strip_pixels = std::max<std::int64_t>(strip_pixels, 8);
  cells_per_strip = std::max<std::int64_t>(1, strip_pixels / cell_width);
  source_bytes = source.codec ? 3 : source.bits_per_pixel / 8;
  const std::int64_t sampled_rows = std::min<std::int64_t>(s.t, source.height);
  // The narrowest sums that cannot overflow: 16 bits hold 257 rows of 255,
  // 32 bits 16843009 rows.
  sum_bits = sampled_rows <= 257 ? 16 : sampled_rows <= std::numeric_limits<std::uint32_t>::max() / 255 ? 32 : 64;

  cells_fit_16_bits = sum_bits == 16 && 255 * sampled_rows * cell_width <= 65535;
  divide_whole_cells = cells_fit_16_bits && cell_width * s.t <= 257;
  if (divide_whole_cells) whole_cell_divisor = CellDivisorFor(static_cast<std::uint32_t>(cell_width * s.t));

  const std::uint64_t target_bytes =
      static_cast<std::uint64_t>(std::abs(target.step)) * static_cast<std::uint64_t>(target.height);
  const std::uint64_t streaming_from =
      options.streaming_from_bytes > 0 ? options.streaming_from_bytes : kStreamingFromBytes;
  streaming = target_bytes >= streaming_from;

  // Stored values of every stroke colour and of the background, found here
  // because a palette's nearest-entry lookup is not for several threads.
  const auto stored = [&](platform::TColor colour) {
    return target.codec ? target.codec->StoredValue(colour) : PlainStoredValue(colour);
  };
  for (std::size_t column = 0; column < 3; ++column)
    for (const Half half : {Half::Top, Half::Bottom})
      for (std::int32_t average = 0; average < 256; ++average)
        column_values[column][half == Half::Top ? 0 : 1][static_cast<std::size_t>(average)] =
            stored(job.colouring->stroke_colour(static_cast<int>(StrokeAt(column, half)), average));
  // One strip's worth of columns, with room for the byte's worth of pixels
  // before it and the 4-byte stores of narrower pixels after it.
  const std::int64_t pattern_pixels = strip_pixels + 16;
  const std::size_t pattern_bytes = static_cast<std::size_t>(target_format.ByteOf(pattern_pixels)) + 8;
  background.resize(pattern_bytes);
  Repeat(background.data(), pattern_pixels, stored(job.background));

  // The kernel says whether it composes cells of this shape; asked once, with no cells.
  vector_compose =
      target_format.bytes >= 3 && s.cw <= 32 && kernels->compose_cells(nullptr, 0, s.cw, target_format.bytes, nullptr);
  if (target_format.bytes >= 3 && 3 * std::int64_t{s.cw} * target_format.bytes <= 32)
    spread_averages =
        PlanSpread() && kernels->spread_cells(nullptr, 0, static_cast<int>(cell_width) * target_format.bytes,
                                              spread_order, spread_fill, nullptr, nullptr);

  // Threads for pictures large enough to pay for them, each taking a few
  // grid rows at a time so that a late one holds up little.
  const std::uint64_t pixels = static_cast<std::uint64_t>(target.width) * static_cast<std::uint64_t>(target.height);
  unsigned threads = 1;
  if (options.threads > 0) {
    threads = static_cast<unsigned>(options.threads);
  } else {
    const std::uint64_t worth = pixels / kPixelsPerThread;
    // The processors this process may use are asked only where more than one thread is worth it.
    const unsigned cores = worth > 1 ? std::min(platform::UsableCpus(), kMaxThreads) : 1u;
    threads = static_cast<unsigned>(std::clamp<std::uint64_t>(worth, 1, cores));
  }
  threads = static_cast<unsigned>(std::clamp<std::int64_t>(grid_rows, 1, threads));
  const std::uint64_t grid_row_bytes =
      static_cast<std::uint64_t>(std::abs(target.step)) * static_cast<std::uint64_t>(s.t);
  const std::int64_t most_rows = std::max<std::int64_t>(grid_rows / (4 * threads), 1);
  batch_rows = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(kBytesPerBatch / std::max<std::uint64_t>(grid_row_bytes, 1)), 1, most_rows);

  strips.resize(threads);
  const auto strip_sums = static_cast<std::size_t>(strip_pixels * source_bytes);
  const auto strip_cells = static_cast<std::size_t>(cells_per_strip + 1);
  for (Strip& strip : strips) {
    // The cell kernel reads up to 8 sums past a strip's last cell, and writes 8 past its last.
    if (sum_bits == 16) strip.sums16.resize(strip_sums + 8);
    if (cells_fit_16_bits)
      strip.cell_sums16.resize(4 * kCellsAtOnce + 8);
    else if (sum_bits == 32)
      strip.sums32.resize(strip_sums);
    else
      strip.sums64.resize(strip_sums);
    if (source.codec) strip.decoded.resize(static_cast<std::size_t>(kRowsAtOnce * strip_pixels * 3));
    strip.cell_sums.resize(3 * strip_cells);
    strip.averages.resize(3 * strip_cells + 16);  // the spreading kernels read 16 bytes a cell
    strip.top.resize(pattern_bytes);
    strip.bottom.resize(pattern_bytes);
    if (target_format.bits < 8) strip.indices.resize(static_cast<std::size_t>(pattern_pixels) * 2);
    if (vector_compose) strip.cell_values.resize(2 * (3 * strip_cells + 1));
    // A background and a pattern span for each row of a grid row.
    if (streaming)
      strip.held.reserve(static_cast<std::size_t>(std::min<std::int64_t>(
          2 * std::min<std::int64_t>(s.t, target.height) + 2, static_cast<std::int64_t>(kMostHeldCopies))));
  }
}

bool FastPathPainter::Plan::PlanSpread() {
  const int bytes = target_format.bytes;
  // Each byte of each column's two values, once: its average (-1), a constant, or neither.
  int kind[3][2][4] = {};
  for (std::size_t column = 0; column < 3; ++column)
    for (int half = 0; half < 2; ++half)
      for (int b = 0; b < bytes; ++b) {
        const auto byte_of = [&](int average) {
          return static_cast<int>(column_values[column][half][average] >> (8 * b) & 0xFF);
        };
        bool constant = true, average = byte_of(0) == 0;
        for (int a = 1; a < 256 && (constant || average); ++a) {
          constant = constant && byte_of(a) == byte_of(0);
          average = average && byte_of(a) == a;
        }
        if (!constant && !average) return false;
        kind[column][half][b] = average ? -1 : byte_of(0);
      }
  for (int half = 0; half < 2; ++half)
    for (int k = 0; k < 32; ++k) {
      spread_order[half][k] = 0x80;
      spread_fill[half][k] = 0;
      if (k >= cell_width * bytes) continue;
      const auto column = static_cast<std::size_t>(k / bytes / s.cw);
      const int value = kind[column][half][k % bytes];
      if (value < 0)
        spread_order[half][k] = static_cast<std::uint8_t>(kColumnDrivers[column][half]);
      else
        spread_fill[half][k] = static_cast<std::uint8_t>(value);
    }
  return true;
}

void FastPathPainter::Plan::Repeat(std::uint8_t* out, std::int64_t pixels, std::uint32_t value) const {
  if (target_format.bits < 8) {
    std::uint8_t byte = 0;
    for (int p = 0; p < target_format.pixels_per_byte; ++p)
      byte = static_cast<std::uint8_t>(
          byte | ((value & ((1u << target_format.bits) - 1)) << (8 - target_format.bits * (p + 1))));
    // The added byte's worth of pixels covers a partly filled last byte: 25 one-bit pixels fill 4
    // bytes. When the count is already even, one extra byte is written, so `out` needs room for
    // it.
    std::memset(out, byte, static_cast<std::size_t>(target_format.ByteOf(pixels + target_format.pixels_per_byte)));
    return;
  }
  const auto bytes = static_cast<std::size_t>(target_format.bytes);
  for (std::int64_t x = 0; x < pixels; ++x) std::memcpy(out + x * target_format.bytes, &value, bytes);
}

void FastPathPainter::Plan::PaintThread(Strip& strip, const platform::ReadOnlyPixelRows& from,
                                        const platform::WritablePixelRows& target, std::atomic<std::int64_t>& next,
                                        std::int64_t end) const {
  for (;;) {
    const std::int64_t first = next.fetch_add(batch_rows, std::memory_order_relaxed);
    if (first >= end) break;
    const std::int64_t last = std::min(first + batch_rows, end);
    for (std::int64_t k = first; k < last; ++k)
      PaintGridRow(k, strip, from, target, k + 1 < last || strips.size() == 1);
  }
  WriteHeld(strip);
  if (streaming) kernels->fence();  // the streamed rows are in place before the caller reads them
}

void FastPathPainter::Plan::PlanAhead(Strip& strip, const platform::ReadOnlyPixelRows& from, std::int64_t k,
                                      std::int64_t i1, bool next_too) const {
  strip.ahead_rows = 0;
  strip.ahead_asked = 0;
  if (from.codec || (i1 >= cells && !next_too)) return;
  const std::int64_t y = i1 < cells ? k * s.t : (k + 1) * s.t;
  const std::int64_t x = i1 < cells ? i1 * cell_width : 0;
  const std::int64_t end = std::min(y + s.t, std::min<std::int64_t>(from.height, grid_height));
  if (y >= end || x >= sampled_width) return;
  strip.ahead_rows = static_cast<int>(std::min<std::int64_t>(kRowsAtOnce, end - y));
  for (int r = 0; r < strip.ahead_rows; ++r)
    strip.ahead[r] = from.Row(static_cast<std::int32_t>(y + r)) + x * source_bytes;
  const std::int64_t to =
      std::min(sampled_width, std::min(cells, i1 < cells ? i1 + cells_per_strip : cells_per_strip) * cell_width);
  strip.ahead_lines = ((to - x) * source_bytes + 63) / 64;
}

void FastPathPainter::Plan::AskAhead(Strip& strip, std::int64_t lines) {
  for (; lines > 0 && strip.ahead_asked < strip.ahead_lines * strip.ahead_rows; --lines, ++strip.ahead_asked) {
    const std::int64_t line = strip.ahead_asked / strip.ahead_rows;
    __builtin_prefetch(strip.ahead[strip.ahead_asked % strip.ahead_rows] + 64 * line);
  }
}

void FastPathPainter::Plan::PaintGridRow(std::int64_t k, Strip& strip, const platform::ReadOnlyPixelRows& from,
                                         const platform::WritablePixelRows& target, bool next_too) const {
  const std::int64_t top = k * s.t;
  const std::int64_t end = std::min(top + s.t, grid_height);
  const std::int64_t y2 = std::min<std::int64_t>(top + s.t, source.height);
  const std::int64_t sampled_rows = std::max<std::int64_t>(y2 - top, 0);
  for (std::int64_t i0 = 0; i0 < cells; i0 += cells_per_strip) {
    const std::int64_t i1 = std::min(cells, i0 + cells_per_strip);
    const std::int64_t x0 = i0 * cell_width;
    const std::int64_t x1 = std::min(i1 * cell_width, grid_width);
    // Every column of these cells is read before any of them is written.
    strip.cell_sums_to_zero = static_cast<std::size_t>(3 * (i1 - i0));
    PlanAhead(strip, from, k, i1, next_too);
    const std::int64_t sampled_end = std::min(i1 * cell_width, sampled_width);
    if (sampled_rows > 0) {
      for (std::int64_t c0 = x0; c0 < sampled_end; c0 += strip_pixels)
        SumStrip(strip, from, top, y2, c0, std::min(c0 + strip_pixels, sampled_end), i0);
    }
    Average(strip, i0, i1, sampled_rows);
    // The rows streamed last go out before their pattern is composed over;
    // these rows wait to go out while the next ones are read.
    Strip* hold = streaming ? &strip : nullptr;
    for (std::int64_t c0 = x0; c0 < x1; c0 += strip_pixels) {
      const std::int64_t c1 = std::min(c0 + strip_pixels, x1);
      WriteHeld(strip);
      Compose(strip, i0, c0, c1);
      const std::int64_t base = c0 - c0 % target_format.pixels_per_byte;
      for (std::int64_t y = top; y < end; ++y)
        WriteRow(target.Row(static_cast<std::int32_t>(y)), y, c0, c1,
                 y - top < s.ht ? strip.top.data() : strip.bottom.data(), base, hold);
    }
  }
}

}  // namespace line_art
