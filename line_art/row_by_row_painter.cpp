// Each grid row is worked in strips of whole cells: the strip's source rows
// are added up column by column (vector code), the cells averaged from those
// column sums, one top and one bottom pattern row composed in the target's
// stored form, and copied into the grid row's target rows. A grid row reads
// only its own rows and writes them after reading the strip, so grid rows go
// to worker threads in any order, and the source may be the target itself.
// Pixels that the grid or a band covers are never filled first.
#include "line_art/row_by_row_painter.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "line_art/row_kernels.h"

namespace line_art {
namespace {

// Columns a strip takes by default: its buffers stay in the first caches.
constexpr std::int64_t kStripPixels = 4096;
// Larger than the caches of the machines the tool runs on.
constexpr std::uint64_t kStreamingFromBytes = std::uint64_t{32} << 20;
// A thread is worth starting for this many pixels.
constexpr std::uint64_t kPixelsPerThread = std::uint64_t{1} << 20;
constexpr unsigned kMaxThreads = 8;
// Grid rows a worker takes at a time hold about this many target bytes.
constexpr std::uint64_t kBytesPerBatch = std::uint64_t{256} << 10;

// A colour as the 3 bytes blue, green, red of a plain 24- or 32-bit pixel.
std::uint32_t PlainStoredValue(platform::TColor colour) {
  return platform::BlueOf(colour) | (std::uint32_t{platform::GreenOf(colour)} << 8) |
         (std::uint32_t{platform::RedOf(colour)} << 16);
}

// The stroke that colours a column's half, and the average that drives it.
constexpr std::size_t StrokeAt(std::size_t column, Half half) {
  for (std::size_t stroke = 0; stroke < kStrokeTable.size(); ++stroke)
    if (kStrokeTable[stroke].column == static_cast<int>(column) && kStrokeTable[stroke].half == half) return stroke;
  return 0;
}
constexpr std::size_t DriverAt(std::size_t column, Half half) {
  return static_cast<std::size_t>(kStrokeTable[StrokeAt(column, half)].driver);
}
// By column, then top (0) or bottom (1); averages are indexed red, green, blue.
constexpr std::size_t kColumnDrivers[3][2] = {
    {DriverAt(0, Half::Top), DriverAt(0, Half::Bottom)},
    {DriverAt(1, Half::Top), DriverAt(1, Half::Bottom)},
    {DriverAt(2, Half::Top), DriverAt(2, Half::Bottom)},
};

// Where pixel columns lie in a stored row.
struct RowFormat {
  int bits = 24;  // bits a pixel
  int bytes = 3;  // bytes a pixel, 0 below 8 bits
  int pixels_per_byte = 1;

  explicit RowFormat(int bits_per_pixel)
      : bits(bits_per_pixel), bytes(bits_per_pixel >= 8 ? bits_per_pixel / 8 : 0),
        pixels_per_byte(bits_per_pixel >= 8 ? 1 : 8 / bits_per_pixel) {}

  std::int64_t ByteOf(std::int64_t x) const { return x * bits / 8; }
  // Bits of pixels [p0, p1) of one byte, 0 <= p0 < p1 <= pixels_per_byte.
  std::uint8_t MaskOf(std::int64_t p0, std::int64_t p1) const {
    unsigned mask = 0;
    for (std::int64_t p = p0; p < p1; ++p) mask |= ((1u << bits) - 1) << (8 - bits * (p + 1));
    return static_cast<std::uint8_t>(mask);
  }
};

}  // namespace

struct RowByRowPainter::Plan {
  // What each thread works with: buffers of one strip.
  struct Strip {
    std::vector<std::uint16_t> sums16;
    std::vector<std::uint32_t> sums32;
    std::vector<std::uint64_t> sums64;
    std::vector<std::uint16_t> windows;      // column sums over runs of columns
    std::vector<std::uint8_t> decoded;       // source rows of a strip as blue, green, red
    std::vector<std::uint64_t> cell_sums;    // blue, green, red by cell of the strip
    std::vector<std::uint8_t> averages;      // red, green, blue by cell of the strip
    std::vector<std::uint8_t> top, bottom;   // pattern rows in stored form
    std::vector<std::uint8_t> indices;       // pattern of pixels below 8 bits, one byte each
    std::vector<std::uint32_t> cell_values;  // top, then bottom column values of the strip's cells
  };

  GridSettings s;
  CellAverager averager;
  const RowKernels* kernels = nullptr;
  platform::ReadOnlyPixelRows source;
  RowFormat target_format{24};
  std::int32_t target_width = 0, target_height = 0;
  std::int64_t cell_width = 0, cells = 0;
  std::int64_t grid_width = 0, grid_height = 0, grid_rows = 0;
  std::int64_t fill_width = 0, fill_height = 0;
  std::int64_t sampled_width = 0;
  std::int64_t strip_pixels = kStripPixels;
  std::int64_t cells_per_strip = 1;
  int source_bytes = 3;  // bytes a pixel of the rows that are summed (decoded ones are 3)
  int sum_bits = 16;
  bool windows_fit_16_bits = false;  // a whole cell's sums fit 16 bits, and it is narrow enough to double
  bool streaming = false;
  bool vector_compose = false;  // the kernels compose whole cells of this width and pixel size
  std::int64_t batch_rows = 1;
  std::int64_t last_band = -1;
  std::uint32_t column_values[3][2][256] = {};  // stored value by column, half and average
  std::vector<std::uint8_t> background;         // a strip of background pixels, stored
  std::vector<Strip> strips;                    // one for each thread

  Plan(const GridJob& job, const platform::ReadOnlyPixelRows& from, const platform::ReadOnlyPixelRows& target,
       const FastPathOptions& options)
      : s(job.settings), averager(job.settings), kernels(&KernelsFor(options.vectors)), source(from),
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

    windows_fit_16_bits = sum_bits == 16 && 255 * sampled_rows * cell_width <= 65535 && cell_width <= 256;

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
    vector_compose = target_format.bytes >= 3 && s.cw <= 32 &&
                     kernels->compose_cells(nullptr, 0, s.cw, target_format.bytes, nullptr);

    // Threads for pictures large enough to pay for them, each taking a few
    // grid rows at a time so that a late one holds up little.
    const std::uint64_t pixels = static_cast<std::uint64_t>(target.width) * static_cast<std::uint64_t>(target.height);
    unsigned threads = 1;
    if (options.threads > 0) {
      threads = static_cast<unsigned>(options.threads);
    } else {
      const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
      threads = static_cast<unsigned>(std::clamp<std::uint64_t>(pixels / kPixelsPerThread, 1, cores));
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
      if (sum_bits == 16) strip.sums16.resize(strip_sums);
      if (windows_fit_16_bits) strip.windows.resize(strip_sums);
      else if (sum_bits == 32) strip.sums32.resize(strip_sums);
      else strip.sums64.resize(strip_sums);
      if (source.codec) strip.decoded.resize(static_cast<std::size_t>(kRowsAtOnce * strip_pixels * 3));
      strip.cell_sums.resize(3 * strip_cells);
      strip.averages.resize(3 * strip_cells);
      strip.top.resize(pattern_bytes);
      strip.bottom.resize(pattern_bytes);
      if (target_format.bits < 8) strip.indices.resize(static_cast<std::size_t>(pattern_pixels) * 2);
      if (vector_compose) strip.cell_values.resize(2 * (3 * strip_cells + 1));
    }
  }

  // `pixels` pixels of one stored value from the start of `out`, which is
  // aligned to a byte; narrower pixels fill whole bytes.
  void Repeat(std::uint8_t* out, std::int64_t pixels, std::uint32_t value) const {
    if (target_format.bits < 8) {
      std::uint8_t byte = 0;
      for (int p = 0; p < target_format.pixels_per_byte; ++p)
        byte = static_cast<std::uint8_t>(byte | ((value & ((1u << target_format.bits) - 1))
                                                 << (8 - target_format.bits * (p + 1))));
      std::memset(out, byte, static_cast<std::size_t>(target_format.ByteOf(pixels + target_format.pixels_per_byte)));
      return;
    }
    const auto bytes = static_cast<std::size_t>(target_format.bytes);
    for (std::int64_t x = 0; x < pixels; ++x) std::memcpy(out + x * target_format.bytes, &value, bytes);
  }

  void PaintThread(Strip& strip, const platform::ReadOnlyPixelRows& from, const platform::WritablePixelRows& target,
                   std::atomic<std::int64_t>& next, std::int64_t end) const {
    for (;;) {
      const std::int64_t first = next.fetch_add(batch_rows, std::memory_order_relaxed);
      if (first >= end) break;
      const std::int64_t last = std::min(first + batch_rows, end);
      for (std::int64_t k = first; k < last; ++k) PaintGridRow(k, strip, from, target);
    }
    if (streaming) kernels->fence();  // the streamed rows are in place before the caller reads them
  }

  void PaintGridRow(std::int64_t k, Strip& strip, const platform::ReadOnlyPixelRows& from,
                    const platform::WritablePixelRows& target) const {
    const std::int64_t top = k * s.t;
    const std::int64_t end = std::min(top + s.t, grid_height);
    const std::int64_t y2 = std::min<std::int64_t>(top + s.t, source.height);
    const std::int64_t sampled_rows = std::max<std::int64_t>(y2 - top, 0);
    for (std::int64_t i0 = 0; i0 < cells; i0 += cells_per_strip) {
      const std::int64_t i1 = std::min(cells, i0 + cells_per_strip);
      const std::int64_t x0 = i0 * cell_width;
      const std::int64_t x1 = std::min(i1 * cell_width, grid_width);
      // Every column of these cells is read before any of them is written.
      std::fill_n(strip.cell_sums.begin(), 3 * (i1 - i0), 0);
      const std::int64_t sampled_end = std::min(i1 * cell_width, sampled_width);
      if (sampled_rows > 0) {
        for (std::int64_t c0 = x0; c0 < sampled_end; c0 += strip_pixels)
          SumStrip(strip, from, top, y2, c0, std::min(c0 + strip_pixels, sampled_end), i0);
      }
      Average(strip, i0, i1, sampled_rows);
      for (std::int64_t c0 = x0; c0 < x1; c0 += strip_pixels) {
        const std::int64_t c1 = std::min(c0 + strip_pixels, x1);
        Compose(strip, i0, c0, c1);
        const std::int64_t base = c0 - c0 % target_format.pixels_per_byte;
        for (std::int64_t y = top; y < end; ++y)
          WriteRow(target.Row(static_cast<std::int32_t>(y)), y, c0, c1,
                   y - top < s.ht ? strip.top.data() : strip.bottom.data(), base);
      }
    }
  }

  // Column sums of rows [y1, y2) over columns [c0, c1), added into the sums
  // of the cells they belong to (cell i0 first in the strip's arrays).
  void SumStrip(Strip& strip, const platform::ReadOnlyPixelRows& from, std::int64_t y1, std::int64_t y2,
                std::int64_t c0, std::int64_t c1, std::int64_t i0) const {
    const auto bytes = static_cast<std::size_t>((c1 - c0) * source_bytes);
    const std::uint8_t* rows[kRowsAtOnce];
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
          rows[r] = row + c0 * source_bytes;
        }
      }
      if (sum_bits == 16) kernels->sum_rows16(rows, count, bytes, add, strip.sums16.data());
      else if (sum_bits == 32) SumRowsWide(rows, count, bytes, add, strip.sums32.data());
      else SumRowsWide(rows, count, bytes, add, strip.sums64.data());
      add = true;
    }
    if (sum_bits == 16) AddToCells(strip.sums16.data(), strip, c0, c1, i0);
    else if (sum_bits == 32) AddToCells(strip.sums32.data(), strip, c0, c1, i0);
    else AddToCells(strip.sums64.data(), strip, c0, c1, i0);
  }

  template <typename Sum>
  static void SumRowsWide(const std::uint8_t* const* rows, int count, std::size_t bytes, bool add, Sum* sums) {
    for (std::size_t j = 0; j < bytes; ++j) {
      Sum sum = add ? sums[j] : 0;
      for (int r = 0; r < count; ++r) sum = static_cast<Sum>(sum + rows[r][j]);
      sums[j] = sum;
    }
  }

  template <typename Sum>
  void AddToCells(const Sum* sums, Strip& strip, std::int64_t c0, std::int64_t c1, std::int64_t i0) const {
    if (source_bytes == 3) AddToCells<Sum, 3>(sums, strip, c0, c1, i0);
    else AddToCells<Sum, 4>(sums, strip, c0, c1, i0);
  }

  template <typename Sum, int Bytes>
  void AddToCells(const Sum* sums, Strip& strip, std::int64_t c0, std::int64_t c1, std::int64_t i0) const {
    // Whole cells in one pass of fixed length where cw is small; cells cut
    // by the strip's edges column by column.
    std::int64_t i = c0 / cell_width;
    const std::int64_t first_whole = (c0 + cell_width - 1) / cell_width, end_whole = c1 / cell_width;
    if constexpr (std::is_same_v<Sum, std::uint16_t>) {
      if (first_whole < end_whole && windows_fit_16_bits) {
        for (; i < first_whole; ++i) AddPart<Sum, Bytes>(sums, strip, c0, c1, i0, i);
        for (std::int64_t j = end_whole; j * cell_width < c1; ++j) AddPart<Sum, Bytes>(sums, strip, c0, c1, i0, j);
        AddWindows<Bytes>(strip, c0, c1, i0, first_whole, end_whole);
        return;
      }
    }
    if (first_whole < end_whole) {
      for (; i < first_whole; ++i) AddPart<Sum, Bytes>(sums, strip, c0, c1, i0, i);
      switch (s.cw) {
        case 1: i = AddWhole<Sum, Bytes, 1>(sums, strip, c0, i0, i, end_whole); break;
        case 2: i = AddWhole<Sum, Bytes, 2>(sums, strip, c0, i0, i, end_whole); break;
        case 3: i = AddWhole<Sum, Bytes, 3>(sums, strip, c0, i0, i, end_whole); break;
        case 4: i = AddWhole<Sum, Bytes, 4>(sums, strip, c0, i0, i, end_whole); break;
        default: break;
      }
    }
    for (; i * cell_width < c1; ++i) AddPart<Sum, Bytes>(sums, strip, c0, c1, i0, i);
  }

  // Whole cells from sums of every run of a cell's width of columns, made
  // by doubling runs with vector adds: a run of 2m columns is two runs of
  // m, one cell's worth of such additions for all columns at once.
  // Consumes the strip's 16-bit column sums.
  template <int Bytes>
  void AddWindows(Strip& strip, std::int64_t c0, std::int64_t c1, std::int64_t i0, std::int64_t first,
                  std::int64_t end) const {
    const auto count = static_cast<std::size_t>((c1 - c0) * Bytes);
    std::uint16_t* power = strip.sums16.data();  // runs of `run` columns
    std::uint16_t* window = strip.windows.data();  // runs of `done` columns
    std::int64_t run = 1, done = 0;
    for (std::int64_t left = cell_width;;) {
      if (left & 1) {
        const auto offset = static_cast<std::size_t>(done * Bytes);
        if (done == 0) std::memcpy(window, power, count * sizeof *window);
        else if (offset < count) kernels->add16(window, power + offset, count - offset);
        done += run;
      }
      left >>= 1;
      if (left == 0) break;
      const auto offset = static_cast<std::size_t>(run * Bytes);
      if (offset < count) kernels->add16(power, power + offset, count - offset);
      run *= 2;
    }
    std::uint64_t* cell = strip.cell_sums.data() + 3 * (first - i0);
    for (std::int64_t i = first; i < end; ++i, cell += 3) {
      const std::uint16_t* sums = window + (i * cell_width - c0) * Bytes;
      cell[0] += sums[0];
      cell[1] += sums[1];
      cell[2] += sums[2];
    }
  }

  template <typename Sum, int Bytes, int Cw>
  std::int64_t AddWhole(const Sum* sums, Strip& strip, std::int64_t c0, std::int64_t i0, std::int64_t i,
                        std::int64_t end) const {
    const Sum* column = sums + (i * cell_width - c0) * Bytes;
    std::uint64_t* cell = strip.cell_sums.data() + 3 * (i - i0);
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
  void AddPart(const Sum* sums, Strip& strip, std::int64_t c0, std::int64_t c1, std::int64_t i0, std::int64_t i) const {
    const std::int64_t from = std::max(i * cell_width, c0), to = std::min((i + 1) * cell_width, c1);
    std::uint64_t blue = 0, green = 0, red = 0;
    const Sum* column = sums + (from - c0) * Bytes;
    for (std::int64_t x = from; x < to; ++x, column += Bytes) {
      blue += column[0];
      green += column[1];
      red += column[2];
    }
    std::uint64_t* cell = strip.cell_sums.data() + 3 * (i - i0);
    cell[0] += blue;
    cell[1] += green;
    cell[2] += red;
  }

  void Average(Strip& strip, std::int64_t i0, std::int64_t i1, std::int64_t sampled_rows) const {
    for (std::int64_t i = i0; i < i1; ++i) {
      const std::int64_t visible = std::clamp<std::int64_t>(sampled_width - i * cell_width, 0, cell_width);
      const auto count = static_cast<std::uint64_t>(visible * sampled_rows);
      const std::uint64_t* sums = strip.cell_sums.data() + 3 * (i - i0);
      std::uint8_t* averages = strip.averages.data() + 3 * (i - i0);
      averages[0] = static_cast<std::uint8_t>(averager.Average(sums[2], count));  // red
      averages[1] = static_cast<std::uint8_t>(averager.Average(sums[1], count));  // green
      averages[2] = static_cast<std::uint8_t>(averager.Average(sums[0], count));  // blue
    }
  }

  // The top and bottom pattern over columns [c0, c1), stored from pixel
  // `base` (c0 rounded down to a whole byte).
  void Compose(Strip& strip, std::int64_t i0, std::int64_t c0, std::int64_t c1) const {
    switch (target_format.bits) {
      case 24: return ComposeBytes<3>(strip.top.data(), strip.bottom.data(), strip, i0, c0, c1, c0);
      case 32: return ComposeBytes<4>(strip.top.data(), strip.bottom.data(), strip, i0, c0, c1, c0);
      case 16: return ComposeBytes<2>(strip.top.data(), strip.bottom.data(), strip, i0, c0, c1, c0);
      case 8: return ComposeBytes<1>(strip.top.data(), strip.bottom.data(), strip, i0, c0, c1, c0);
      default: break;
    }
    // Narrower pixels: one byte each first, then packed.
    const std::int64_t base = c0 - c0 % target_format.pixels_per_byte;
    std::uint8_t* top = strip.indices.data();
    std::uint8_t* bottom = top + strip.indices.size() / 2;
    ComposeBytes<1>(top, bottom, strip, i0, c0, c1, base);
    Pack(top, strip.top.data(), c1 - base);
    Pack(bottom, strip.bottom.data(), c1 - base);
  }

  void Pack(const std::uint8_t* indices, std::uint8_t* out, std::int64_t pixels) const {
    const int bits = target_format.bits, per_byte = target_format.pixels_per_byte;
    if (bits == 1 && std::endian::native == std::endian::little) {
      // Eight 0-or-1 bytes into one, the first in the top bit: each byte's
      // bit lands in the top byte of the product, at its own place.
      for (std::int64_t x = 0; x < pixels; x += 8, ++out) {
        std::uint64_t eight;
        std::memcpy(&eight, indices + x, 8);
        *out = static_cast<std::uint8_t>(((eight & 0x0101010101010101u) * 0x8040201008040201u) >> 56);
      }
      return;
    }
    const unsigned mask = (1u << bits) - 1;
    for (std::int64_t x = 0; x < pixels; x += per_byte, ++out) {
      unsigned byte = 0;
      for (int p = 0; p < per_byte; ++p) byte = (byte << bits) | (indices[x + p] & mask);
      *out = static_cast<std::uint8_t>(byte);
    }
  }

  // Cells left to right and columns left to right, so that the 4-byte
  // stores of narrower pixels only ever spill into the pixel written next
  // (or the buffer's slack).
  template <int Bytes>
  void ComposeBytes(std::uint8_t* top, std::uint8_t* bottom, Strip& strip, std::int64_t i0, std::int64_t c0,
                    std::int64_t c1, std::int64_t base) const {
    std::int64_t i = c0 / cell_width;
    const std::int64_t first_whole = (c0 + cell_width - 1) / cell_width, end_whole = c1 / cell_width;
    if (first_whole < end_whole) {
      for (; i < first_whole; ++i) ComposePart<Bytes>(top, bottom, strip, i0, c0, c1, base, i);
      // The whole cells' vector stores spill past the last of them, where
      // the cut cell after them is written afterwards.
      if (Bytes >= 3 && ComposeWithVectors(top, bottom, strip, i0, base, first_whole, end_whole)) i = end_whole;
      switch (i < end_whole ? s.cw : 0) {
        case 1: i = ComposeWhole<Bytes, 1>(top, bottom, strip, i0, base, i, end_whole); break;
        case 2: i = ComposeWhole<Bytes, 2>(top, bottom, strip, i0, base, i, end_whole); break;
        case 3: i = ComposeWhole<Bytes, 3>(top, bottom, strip, i0, base, i, end_whole); break;
        case 4: i = ComposeWhole<Bytes, 4>(top, bottom, strip, i0, base, i, end_whole); break;
        default: break;
      }
    }
    for (; i * cell_width < c1; ++i) ComposePart<Bytes>(top, bottom, strip, i0, c0, c1, base, i);
  }

  // Cells [first, end) through the vector kernel, where it has one.
  bool ComposeWithVectors(std::uint8_t* top, std::uint8_t* bottom, Strip& strip, std::int64_t i0, std::int64_t base,
                          std::int64_t first, std::int64_t end) const {
    if (!vector_compose) return false;
    const auto cells = static_cast<std::size_t>(end - first);
    std::uint32_t* top_values = strip.cell_values.data();
    std::uint32_t* bottom_values = top_values + strip.cell_values.size() / 2;
    const std::uint8_t* averages = strip.averages.data() + 3 * (first - i0);
    for (std::size_t i = 0; i < cells; ++i, averages += 3)
      for (std::size_t column = 0; column < 3; ++column) {
        top_values[3 * i + column] = column_values[column][0][averages[kColumnDrivers[column][0]]];
        bottom_values[3 * i + column] = column_values[column][1][averages[kColumnDrivers[column][1]]];
      }
    const std::int64_t at = (first * cell_width - base) * target_format.bytes;
    kernels->compose_cells(top_values, cells, s.cw, target_format.bytes, top + at);
    kernels->compose_cells(bottom_values, cells, s.cw, target_format.bytes, bottom + at);
    return true;
  }

  template <int Bytes, int Cw>
  std::int64_t ComposeWhole(std::uint8_t* top, std::uint8_t* bottom, const Strip& strip, std::int64_t i0,
                            std::int64_t base, std::int64_t i, std::int64_t end) const {
    const std::uint8_t* averages = strip.averages.data() + 3 * (i - i0);
    std::uint8_t* t = top + (i * cell_width - base) * Bytes;
    std::uint8_t* b = bottom + (i * cell_width - base) * Bytes;
    for (; i < end; ++i, averages += 3) {
      for (std::size_t column = 0; column < 3; ++column) {
        const std::uint32_t top_value = column_values[column][0][averages[kColumnDrivers[column][0]]];
        const std::uint32_t bottom_value = column_values[column][1][averages[kColumnDrivers[column][1]]];
        for (int x = 0; x < Cw; ++x, t += Bytes, b += Bytes) {
          std::memcpy(t, &top_value, 4);
          std::memcpy(b, &bottom_value, 4);
        }
      }
    }
    return i;
  }

  template <int Bytes>
  void ComposePart(std::uint8_t* top, std::uint8_t* bottom, const Strip& strip, std::int64_t i0, std::int64_t c0,
                   std::int64_t c1, std::int64_t base, std::int64_t i) const {
    const std::int64_t cw = s.cw;
    const std::uint8_t* averages = strip.averages.data() + 3 * (i - i0);
    const std::int64_t left = i * cell_width;
    for (std::size_t column = 0; column < 3; ++column) {
      const std::uint32_t top_value = column_values[column][0][averages[kColumnDrivers[column][0]]];
      const std::uint32_t bottom_value = column_values[column][1][averages[kColumnDrivers[column][1]]];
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

  bool InBand(std::int64_t y) const { return InGapBand(s, last_band, y); }

  // Row y over columns [c0, c1) of the grid: the pattern, or in a band the
  // background within the view's width and the pattern beyond it.
  void WriteRow(std::uint8_t* row, std::int64_t y, std::int64_t c0, std::int64_t c1, const std::uint8_t* pattern,
                std::int64_t base) const {
    if (InBand(y)) {
      const std::int64_t split = std::clamp(fill_width, c0, c1);
      WriteBackground(row, c0, split);
      WriteSpan(row, split, c1, pattern, base);
    } else {
      WriteSpan(row, c0, c1, pattern, base);
    }
  }

  void WriteBackground(std::uint8_t* row, std::int64_t x1, std::int64_t x2) const {
    for (std::int64_t x = x1; x < x2; x += strip_pixels) {
      const std::int64_t base = x - x % target_format.pixels_per_byte;
      WriteSpan(row, x, std::min(x + strip_pixels, x2), background.data(), base);
    }
  }

  // Pixels [x1, x2) of `row` from `from`, which holds pixels from `base`
  // on (a whole byte's first pixel).
  void WriteSpan(std::uint8_t* row, std::int64_t x1, std::int64_t x2, const std::uint8_t* from,
                 std::int64_t base) const {
    if (x1 >= x2) return;
    const std::int64_t offset = target_format.ByteOf(base);
    if (target_format.bits >= 8) {
      Copy(row + x1 * target_format.bytes, from + x1 * target_format.bytes - offset,
           static_cast<std::size_t>((x2 - x1) * target_format.bytes));
      return;
    }
    const std::int64_t per_byte = target_format.pixels_per_byte;
    const std::int64_t whole_from = (x1 + per_byte - 1) / per_byte, whole_to = x2 / per_byte;
    if (whole_from > whole_to) {  // within one byte
      Merge(row + x1 / per_byte, from[x1 / per_byte - offset], target_format.MaskOf(x1 % per_byte, x2 % per_byte));
      return;
    }
    if (x1 % per_byte != 0)
      Merge(row + x1 / per_byte, from[x1 / per_byte - offset], target_format.MaskOf(x1 % per_byte, per_byte));
    Copy(row + whole_from, from + whole_from - offset, static_cast<std::size_t>(whole_to - whole_from));
    if (x2 % per_byte != 0) Merge(row + whole_to, from[whole_to - offset], target_format.MaskOf(0, x2 % per_byte));
  }

  static void Merge(std::uint8_t* out, std::uint8_t value, std::uint8_t mask) {
    *out = static_cast<std::uint8_t>((*out & ~mask) | (value & mask));
  }

  void Copy(std::uint8_t* out, const std::uint8_t* from, std::size_t bytes) const {
    if (streaming) kernels->copy_streaming(out, from, bytes);
    else std::memcpy(out, from, bytes);
  }

  // Rows outside the grid show only the bands, in the view's width; columns
  // right of the grid the fill and the bands.
  void PaintOutsideTheGrid(const platform::WritablePixelRows& target, std::int64_t first, std::int64_t end) const {
    for (std::int64_t y = first; y < end; ++y) {
      std::uint8_t* row = target.Row(static_cast<std::int32_t>(y));
      if (y >= grid_height) {
        if (InBand(y)) WriteBackground(row, 0, fill_width);
      } else if (fill_width > grid_width && (InBand(y) || y < fill_height)) {
        WriteBackground(row, grid_width, fill_width);
      }
    }
  }
};

RowByRowPainter::RowByRowPainter(const GridJob& job, const platform::ReadOnlyPixelRows& source,
                                 const platform::ReadOnlyPixelRows& target, const FastPathOptions& options)
    : plan_(std::make_unique<Plan>(job, source, target, options)) {}

RowByRowPainter::~RowByRowPainter() = default;

void RowByRowPainter::PaintGridRows(const platform::ReadOnlyPixelRows& source,
                                    const platform::WritablePixelRows& target, std::int64_t first,
                                    std::int64_t end) noexcept {
  Plan& plan = *plan_;
  if (first >= end) return;
  std::atomic<std::int64_t> next{first};
  std::vector<std::thread> workers;
  for (std::size_t w = 1; w < plan.strips.size(); ++w) {
    try {
      workers.emplace_back(
          [&plan, &source, &target, &next, w, end] { plan.PaintThread(plan.strips[w], source, target, next, end); });
    } catch (const std::exception&) {
      break;  // fewer threads draw the same picture
    }
  }
  plan.PaintThread(plan.strips[0], source, target, next, end);
  for (std::thread& worker : workers) worker.join();
}

void RowByRowPainter::Paint(const platform::WritablePixelRows& target) noexcept {
  PaintRows(0, plan_->target_height, plan_->source, target);
}

bool RowByRowPainter::RowsAligned(std::int64_t first, std::int64_t end) const {
  const Plan& plan = *plan_;
  const auto on_boundary = [&](std::int64_t y) { return y % plan.s.t == 0 || y >= plan.grid_height; };
  return 0 <= first && first <= end && end <= plan.target_height && on_boundary(first) &&
         (on_boundary(end) || end == plan.target_height);
}

void RowByRowPainter::PaintRows(std::int64_t first, std::int64_t end, const platform::ReadOnlyPixelRows& source,
                                const platform::WritablePixelRows& target) noexcept {
  Plan& plan = *plan_;
  const std::int64_t t = plan.s.t;
  const std::int64_t k0 = std::min(first / t, plan.grid_rows);
  const std::int64_t k1 = std::clamp((end + t - 1) / t, k0, plan.grid_rows);
  PaintGridRows(source, target, k0, k1);
  plan.PaintOutsideTheGrid(target, first, end);
  if (plan.streaming) plan.kernels->fence();
}

std::size_t RowByRowPainter::BandWorkers() const { return plan_->strips.size(); }

void RowByRowPainter::PaintBand(std::int64_t first, std::int64_t end, const platform::ReadOnlyPixelRows& source,
                                const platform::WritablePixelRows& target, std::size_t worker) noexcept {
  const Plan& plan = *plan_;
  Plan::Strip& strip = plan_->strips[worker];
  const std::int64_t t = plan.s.t;
  for (std::int64_t k = first / t; k < plan.grid_rows && k * t < end; ++k) plan.PaintGridRow(k, strip, source, target);
  plan.PaintOutsideTheGrid(target, first, end);
  if (plan.streaming) plan.kernels->fence();
}

}  // namespace line_art
