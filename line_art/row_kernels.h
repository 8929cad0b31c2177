// The inner loops of the fast path in several forms: portable C++, SSE2
// (every x86-64 processor) and AVX2 (chosen at run time where the processor
// has it), NEON on aarch64 (chosen at run time too) and WebAssembly's
// SIMD128 where the build turns it on. All forms give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "line_art/stripe_transform.h"

namespace line_art {

// Rows added up in one pass over the sums.
inline constexpr int kRowsAtOnce = 8;

// Division of 16-bit sums by a cell's samples (1 to 257) without a divide:
// floor(x / samples) = (t + ((x - t) >> pre_shift)) >> post_shift with
// t = (x * magic) >> 16, exact for every x below 2^16 (the form compilers use
// where the multiplier needs 17 bits, so one form serves every count).
struct CellDivisor {
  std::uint16_t samples = 1;
  std::uint16_t magic = 1;
  int pre_shift = 0, post_shift = 0;
};
CellDivisor CellDivisorFor(std::uint32_t samples);

// A strip's pattern rows in 32-byte runs, for the forms whose byte shuffle
// reaches 16 bytes: cells of cell_bytes bytes (at most 32) repeat their
// layout every `cells` cells, which fill `runs` whole runs. Run q of such a
// period takes byte k of the top row from the 16 averages at window[q] on
// (counted from the period's first cell's), byte index[0][q][k] of them (an
// index of 0x80 gives 0), or'ed with fill[0][q][k]; the bottom row's by
// index[1] and fill[1]. Made once from the order and fill the cells are
// spread by (RowKernels::spread_cells); `runs` 0 where it cannot be.
struct SpreadRuns {
  static constexpr int kMostRuns = 32;
  int cell_bytes = 0, cells = 0, runs = 0;
  bool any_fill = false;
  std::uint8_t window[kMostRuns] = {};
  alignas(32) std::uint8_t index[2][kMostRuns][32] = {};
  alignas(32) std::uint8_t fill[2][kMostRuns][32] = {};
  // The spreading of single cells, for the cells after the last whole period.
  std::uint8_t cell_order[2][32] = {}, cell_fill[2][32] = {};
};
SpreadRuns SpreadRunsFor(int cell_bytes, const std::uint8_t (*order)[32], const std::uint8_t (*fill)[32]);

struct RowKernels {
  // sums[j] = rows[0][j] + ... + rows[count - 1][j] (+ sums[j] when `add`),
  // for j < bytes; 1 <= count <= kRowsAtOnce. The sums cannot overflow: the caller
  // takes 16 bits for at most 257 rows.
  void (*sum_rows16)(const std::uint8_t* const* rows, int count, std::size_t bytes, bool add, std::uint16_t* sums);
  // The sums of whole cells from 16-bit column sums: cell i's `pixels`
  // pixels of `bytes` (3 or 4) sums each lie from sums[i * pixels * bytes]
  // on, and its first three channels' totals go to out[4 * i] to
  // out[4 * i + 2]. Reads up to 8 sums past the last cell's and may write
  // out up to 4 * cells + 8; wraps at 16 bits (the caller takes it where a
  // whole cell's sums fit).
  void (*add_cells16)(const std::uint16_t* sums, std::size_t cells, int pixels, int bytes, std::uint16_t* out);
  // Whole cells' averages from the totals add_cells16 leaves (cell i's blue,
  // green, red at totals[4 * i] on, each at most 255 * samples): each total
  // over the divisor's samples, rounded half to even, to averages[3 * i] as
  // red, green, blue. Reads and writes nothing past the cells.
  void (*average_cells16)(const std::uint16_t* totals, std::size_t cells, const CellDivisor& divisor,
                          std::uint8_t* averages);
  // The two at once, the totals kept in registers, where the form has it
  // (null otherwise): the same averages, reading as add_cells16 does and
  // writing nothing past the cells.
  void (*add_average_cells16)(const std::uint16_t* sums, std::size_t cells, int pixels, int bytes,
                              const CellDivisor& divisor, std::uint8_t* averages);
  // The pattern pixels of whole cells: cell i's three column values
  // (values[3 * i] to values[3 * i + 2], stored pixels of `bytes` bytes, the
  // array one value longer) each `cw` pixels wide, from out[i * 3 * cw * bytes]
  // on; may write up to 32 bytes from the last cell's start. False where the
  // form has no vector code for that width and pixel size; nothing is written then.
  bool (*compose_cells)(const std::uint32_t* values, std::size_t cells, int cw, int bytes, std::uint8_t* out);
  // The same straight from the averages, where every byte of a column's
  // stored value is its driving average or a constant (plain 24- and 32-bit
  // pixels, a video frame's RGBA): cell i's red, green, blue at averages[3 * i] (readable 16 bytes
  // on), byte k of its top pattern (cell_bytes of them, at most 32) is
  // averages[3 * i + order[0][k]], or fill[0][k] where that order is 0x80;
  // the bottom's by order[1] and fill[1]. May write up to 32 bytes from the
  // last cell's start. False where the form has no such code (nothing written).
  bool (*spread_cells)(const std::uint8_t* averages, std::size_t cells, int cell_bytes, const std::uint8_t (*order)[32],
                       const std::uint8_t (*fill)[32], std::uint8_t* top, std::uint8_t* bottom);
  // Copies into a picture too large for the caches: streaming stores skip
  // reading the target's old bytes, which nothing looks at. Fence() orders
  // them before whatever follows on the same thread.
  void (*copy_streaming)(std::uint8_t* out, const std::uint8_t* from, std::size_t bytes);
  void (*fence)();
  // What spread_cells does, by whole runs: one store a run of each row, not
  // one a cell (the averages read as there, the last cells after the whole
  // periods spread one by one). Null where the form has no such code.
  void (*spread_runs)(const std::uint8_t* averages, std::size_t cells, const SpreadRuns& runs, std::uint8_t* top,
                      std::uint8_t* bottom) = nullptr;
};

// The kernels of `vectors`, Best being the fastest this processor runs. A
// form the processor lacks falls back to the next simpler one.
const RowKernels& KernelsFor(Vectors vectors);

}  // namespace line_art
