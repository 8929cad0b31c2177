// The fast path's plan: what FastPathPainter works with, by its four jobs.
// Internal to line_art: the painter's files share it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "line_art/cell_grid.h"
#include "line_art/fast_path_painter.h"
#include "line_art/grid_painter.h"
#include "line_art/row_kernels.h"
#include "line_art/stripe_colouring.h"
#include "platform/canvas.h"

namespace line_art {
namespace fast_path {

// Columns a strip takes by default: its buffers stay in the second-level
// cache, and each source row is read in one run long enough for the
// hardware prefetchers (a 6000-pixel row in one strip: 5-10 % less time
// on one thread than in strips of 4096).
inline constexpr std::int64_t kStripPixels = 8192;
// Larger than the caches of the machines the tool runs on.
inline constexpr std::uint64_t kStreamingFromBytes = std::uint64_t{32} << 20;
// A thread is worth starting for this many pixels (a video frame of 1080p
// gets three: starting one costs tens of microseconds, a frame milliseconds).
inline constexpr std::uint64_t kPixelsPerThread = std::uint64_t{1} << 19;
inline constexpr unsigned kMaxThreads = 8;
// Grid rows a worker takes at a time hold about this many target bytes.
inline constexpr std::uint64_t kBytesPerBatch = std::uint64_t{256} << 10;
// Streamed rows are held back and written while the next rows are read, in
// turns of this many bytes of each source row: one core reads and writes
// memory at once faster than it does one after the other.
inline constexpr std::size_t kInterleaveBytes = 1024;
// While a strip's cells are added up, averaged and spread over its pattern,
// nothing else would be read: after each run of this many cells the rows
// read next are asked for, this many cache lines at a time (about a fifth
// of the 6000 x 4000 picture's next grid row in all, 5 % less time on one
// thread; twice as many cost more than they save).
inline constexpr std::int64_t kCellsAtOnce = 64;
inline constexpr std::int64_t kLinesAskedAhead = 12;
// Copies held back at most, by a strip: more are written at once.
inline constexpr std::size_t kMostHeldCopies = 512;

// A colour as the 3 bytes blue, green, red of a plain 24- or 32-bit pixel.
inline std::uint32_t PlainStoredValue(platform::TColor colour) {
  return platform::BlueOf(colour) | (std::uint32_t{platform::GreenOf(colour)} << 8) |
         (std::uint32_t{platform::RedOf(colour)} << 16);
}

// The stroke that colours a column's half, and the average that drives it.
inline constexpr std::size_t StrokeAt(std::size_t column, Half half) {
  for (std::size_t stroke = 0; stroke < kStrokeTable.size(); ++stroke)
    if (kStrokeTable[stroke].column == static_cast<int>(column) && kStrokeTable[stroke].half == half) return stroke;
  return 0;
}
inline constexpr std::size_t DriverAt(std::size_t column, Half half) {
  return static_cast<std::size_t>(kStrokeTable[StrokeAt(column, half)].driver);
}
// By column, then top (0) or bottom (1); averages are indexed red, green, blue.
inline constexpr std::size_t kColumnDrivers[3][2] = {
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
      : bits(bits_per_pixel),
        bytes(bits_per_pixel >= 8 ? bits_per_pixel / 8 : 0),
        pixels_per_byte(bits_per_pixel >= 8 ? 1 : 8 / bits_per_pixel) {}

  std::int64_t ByteOf(std::int64_t x) const { return x * bits / 8; }
  // Bits of pixels [p0, p1) of one byte, 0 <= p0 < p1 <= pixels_per_byte.
  std::uint8_t MaskOf(std::int64_t p0, std::int64_t p1) const {
    unsigned mask = 0;
    for (std::int64_t p = p0; p < p1; ++p) mask |= ((1u << bits) - 1) << (8 - bits * (p + 1));
    return static_cast<std::uint8_t>(mask);
  }
};

}  // namespace fast_path

struct FastPathPainter::Plan {
  // What each thread works with: buffers of one strip.
  // Target bytes waiting to be streamed from a strip's pattern rows or the background.
  struct HeldCopy {
    std::uint8_t* out;
    const std::uint8_t* from;
    std::size_t bytes;
  };

  // On cache lines of its own: the fields a thread writes as it goes would
  // otherwise share a line with the next thread's strip.
  struct alignas(64) Strip {
    std::vector<std::uint16_t> sums16;
    std::vector<std::uint32_t> sums32;
    std::vector<std::uint64_t> sums64;
    std::vector<std::uint16_t> cell_sums16;       // blue, green, red and one spare of kCellsAtOnce cells
    std::vector<std::uint8_t> decoded;            // source rows of a strip as blue, green, red
    std::vector<std::uint64_t> cell_sums;         // blue, green, red by cell of the strip
    std::vector<std::uint8_t> averages;           // red, green, blue by cell of the strip
    std::vector<std::uint8_t> top, bottom;        // pattern rows in stored form
    std::vector<std::uint8_t> indices;            // pattern of pixels below 8 bits, one byte each
    std::vector<std::uint32_t> cell_values;       // top, then bottom column values of the strip's cells
    std::vector<HeldCopy> held;                   // the rows last composed, not yet written (capacity kept)
    std::size_t held_written = 0;                 // of them, written in full
    const std::uint8_t* ahead[kRowsAtOnce] = {};  // the rows read next, asked for while cells are worked out
    int ahead_rows = 0, ahead_row = 0;
    std::int64_t ahead_lines = 0, ahead_line = 0;     // lines of each of them to ask for; the row and line next
    std::int64_t rows_summed = 0;                     // rows of the grid row being summed
    std::int64_t averaged_from = 0, averaged_to = 0;  // cells averaged while summed
    std::size_t cell_sums_to_zero = 0;                // of the strip of cells begun, not yet zeroed

    // The cell sums, zeroed on first use: where every cell of a strip is
    // averaged straight from the kernel's cell sums they are never touched.
    std::uint64_t* CellSums() {
      if (cell_sums_to_zero > 0) {
        std::fill_n(cell_sums.begin(), cell_sums_to_zero, 0);
        cell_sums_to_zero = 0;
      }
      return cell_sums.data();
    }
  };

  GridSettings s;
  CellAverager averager;
  const RowKernels* kernels = nullptr;
  platform::ReadOnlyPixelRows source;
  fast_path::RowFormat target_format{24};
  std::int32_t target_width = 0, target_height = 0;
  std::int64_t cell_width = 0, cells = 0;
  std::int64_t grid_width = 0, grid_height = 0, grid_rows = 0;
  std::int64_t fill_width = 0, fill_height = 0;
  std::int64_t sampled_width = 0;
  std::int64_t strip_pixels = fast_path::kStripPixels;
  std::int64_t cells_per_strip = 1;
  int source_bytes = 3;  // bytes a pixel of the rows that are summed (decoded ones are 3)
  int sum_bits = 16;
  bool cells_fit_16_bits = false;  // a whole cell's sums fit 16 bits
  // Whole cells of all t rows are averaged from their 16-bit sums by the
  // kernel, through the divisor of their 3 * cw * t samples.
  bool divide_whole_cells = false;
  CellDivisor whole_cell_divisor;
  bool streaming = false;
  bool vector_compose = false;  // the kernels compose whole cells of this width and pixel size
  // The kernels compose whole cells straight from their averages: each byte
  // of a column's stored value is its average or a constant.
  bool spread_averages = false;
  std::uint8_t spread_order[2][32] = {}, spread_fill[2][32] = {};  // top, bottom
  SpreadRuns spread_runs;                                          // the same by runs, where the kernels have them
  std::int64_t batch_rows = 1;
  std::int64_t last_band = -1;
  std::uint32_t column_values[3][2][256] = {};  // stored value by column, half and average
  std::vector<std::uint8_t> background;         // a strip of background pixels, stored
  std::vector<Strip> strips;                    // one for each thread

  // Planning (fast_path_plan.cpp): sizes, threads and buffers, and the walk
  // over a grid row that the other three jobs serve.
  Plan(const GridJob& job, const platform::ReadOnlyPixelRows& from, const platform::ReadOnlyPixelRows& target,
       const FastPathOptions& options);
  // Whether each byte of every column's stored value is its average or a
  // constant, and if so the spreading kernel's order and fill.
  bool PlanSpread();
  // `pixels` pixels of one stored value from the start of `out`, which is
  // aligned to a byte; narrower pixels fill whole bytes.
  void Repeat(std::uint8_t* out, std::int64_t pixels, std::uint32_t value) const;
  void PaintThread(Strip& strip, const platform::ReadOnlyPixelRows& from, const platform::WritablePixelRows& target,
                   std::atomic<std::int64_t>& next, std::int64_t end) const;
  // `next`: the grid row the thread works next, or -1.
  void PaintGridRow(std::int64_t k, Strip& strip, const platform::ReadOnlyPixelRows& from,
                    const platform::WritablePixelRows& target, std::int64_t next) const;
  // What the strip reads after grid row k's strip that ends at cell i1, to be
  // asked for (AskAhead) while the memory would otherwise wait on arithmetic.
  void PlanAhead(Strip& strip, const platform::ReadOnlyPixelRows& from, std::int64_t k, std::int64_t i1,
                 std::int64_t next) const;
  static void AskAhead(Strip& strip, std::int64_t lines);

  // Summing (fast_path_sums.cpp): column sums of a strip's source rows,
  // added into its cells and averaged.
  // Column sums of rows [y1, y2) over columns [c0, c1), added into the sums
  // of the cells they belong to (cell i0 first in the strip's arrays).
  void SumStrip(Strip& strip, const platform::ReadOnlyPixelRows& from, std::int64_t y1, std::int64_t y2,
                std::int64_t c0, std::int64_t c1, std::int64_t i0) const;
  template <typename Sum>
  static void SumRowsWide(const std::uint8_t* const* rows, int count, std::size_t bytes, bool add, Sum* sums);
  template <typename Sum>
  void AddToCells(const Sum* sums, Strip& strip, std::int64_t c0, std::int64_t c1, std::int64_t i0) const;
  template <typename Sum, int Bytes>
  void AddToCells(const Sum* sums, Strip& strip, std::int64_t c0, std::int64_t c1, std::int64_t i0) const;
  // Whole cells [first, end) from the strip's 16-bit column sums, each
  // cell's added up at once by the kernel.
  void AddWholeCells16(Strip& strip, std::int64_t c0, std::int64_t i0, std::int64_t first, std::int64_t end) const;
  template <typename Sum, int Bytes, int Cw>
  std::int64_t AddWhole(const Sum* sums, Strip& strip, std::int64_t c0, std::int64_t i0, std::int64_t i,
                        std::int64_t end) const;
  template <typename Sum, int Bytes>
  void AddPart(const Sum* sums, Strip& strip, std::int64_t c0, std::int64_t c1, std::int64_t i0, std::int64_t i) const;
  void Average(Strip& strip, std::int64_t i0, std::int64_t i1, std::int64_t sampled_rows) const;
  // Cells [first, i1) of the strip whose first cell is i0.
  void AverageCells(Strip& strip, std::int64_t i0, std::int64_t first, std::int64_t i1,
                    std::int64_t sampled_rows) const;

  // Composing (fast_path_compose.cpp): a strip's top and bottom pattern
  // rows in the target's stored form.
  // The top and bottom pattern over columns [c0, c1), stored from pixel
  // `base` (c0 rounded down to a whole byte).
  void Compose(Strip& strip, std::int64_t i0, std::int64_t c0, std::int64_t c1) const;
  void Pack(const std::uint8_t* indices, std::uint8_t* out, std::int64_t pixels) const;
  // Cells left to right and columns left to right, so that the 4-byte
  // stores of narrower pixels only ever spill into the pixel written next
  // (or the buffer's slack).
  template <int Bytes>
  void ComposeBytes(std::uint8_t* top, std::uint8_t* bottom, Strip& strip, std::int64_t i0, std::int64_t c0,
                    std::int64_t c1, std::int64_t base) const;
  // Cells [first, end) through the vector kernel, where it has one.
  bool ComposeWithVectors(std::uint8_t* top, std::uint8_t* bottom, Strip& strip, std::int64_t i0, std::int64_t base,
                          std::int64_t first, std::int64_t end) const;
  template <int Bytes, int Cw>
  std::int64_t ComposeWhole(std::uint8_t* top, std::uint8_t* bottom, const Strip& strip, std::int64_t i0,
                            std::int64_t base, std::int64_t i, std::int64_t end) const;
  template <int Bytes>
  void ComposePart(std::uint8_t* top, std::uint8_t* bottom, const Strip& strip, std::int64_t i0, std::int64_t c0,
                   std::int64_t c1, std::int64_t base, std::int64_t i) const;

  // Writing (fast_path_write.cpp): pattern rows, background and bands into
  // the target's rows.
  bool InBand(std::int64_t y) const;
  // Row y over columns [c0, c1) of the grid: the pattern, or in a band the
  // background within the view's width and the pattern beyond it.
  // With `hold`, the copies wait in it (see WriteHeld).
  void WriteRow(std::uint8_t* row, std::int64_t y, std::int64_t c0, std::int64_t c1, const std::uint8_t* pattern,
                std::int64_t base, Strip* hold = nullptr) const;
  void WriteBackground(std::uint8_t* row, std::int64_t x1, std::int64_t x2, Strip* hold = nullptr) const;
  // Pixels [x1, x2) of `row` from `from`, which holds pixels from `base`
  // on (a whole byte's first pixel).
  void WriteSpan(std::uint8_t* row, std::int64_t x1, std::int64_t x2, const std::uint8_t* from, std::int64_t base,
                 Strip* hold = nullptr) const;
  static void Merge(std::uint8_t* out, std::uint8_t value, std::uint8_t mask);
  void Copy(std::uint8_t* out, const std::uint8_t* from, std::size_t bytes, Strip* hold = nullptr) const;
  // About `budget` bytes of the strip's held copies streamed, cut where a
  // cache line of the target starts; all of them with the largest budget.
  // Before the pattern rows they come from are composed again, and before
  // the thread's work is done.
  void WriteHeld(Strip& strip, std::size_t budget = SIZE_MAX) const;
  // Rows outside the grid show only the bands, in the view's width; columns
  // right of the grid the fill and the bands.
  void PaintOutsideTheGrid(const platform::WritablePixelRows& target, std::int64_t first, std::int64_t end) const;
};

}  // namespace line_art
