#include "line_art/row_kernels.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#define QUELLMARK_X86 1
#include <immintrin.h>
#elif defined(__aarch64__)
#define QUELLMARK_NEON 1
#include <arm_neon.h>
#if defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif
#elif defined(__wasm_simd128__)
#define QUELLMARK_SIMD128 1
#include <wasm_simd128.h>
#endif

namespace line_art {
namespace {

// Calls `fixed` with the row count (1 to kRowsAtOnce) as a constant, so that
// each vector form's loop over the rows is unrolled.
template <typename Fixed>
void WithRowCount(int count, const Fixed& fixed) {
  switch (count) {
    case 1:
      return fixed(std::integral_constant<int, 1>{});
    case 2:
      return fixed(std::integral_constant<int, 2>{});
    case 3:
      return fixed(std::integral_constant<int, 3>{});
    case 4:
      return fixed(std::integral_constant<int, 4>{});
    case 5:
      return fixed(std::integral_constant<int, 5>{});
    case 6:
      return fixed(std::integral_constant<int, 6>{});
    case 7:
      return fixed(std::integral_constant<int, 7>{});
    default:
      return fixed(std::integral_constant<int, kRowsAtOnce>{});
  }
}

// Calls `fixed` with a pixel's bytes (3 or 4) and a cell's pixels as
// constants, the pixels 0 where the cell is of a width left to the loop.
template <typename Fixed>
void WithCellShape(int bytes, int pixels, const Fixed& fixed) {
  const auto with_bytes = [&](auto b) {
    switch (pixels) {
      case 3:
        return fixed(b, std::integral_constant<int, 3>{});
      case 6:
        return fixed(b, std::integral_constant<int, 6>{});
      default:
        return fixed(b, std::integral_constant<int, 0>{});
    }
  };
  if (bytes == 4) return with_bytes(std::integral_constant<int, 4>{});
  return with_bytes(std::integral_constant<int, 3>{});
}

// Where each of a cell's (up to 32) bytes comes from in its three values
// loaded as 32-bit lanes: byte k of column k / bytes / cw; 0x80 (nothing,
// for every form's byte shuffle) past the cell.
[[maybe_unused]] void CellByteOrder(int cw, int bytes, std::uint8_t order[32]) {
  const int cell_bytes = 3 * cw * bytes;
  for (int k = 0; k < 32; ++k) {
    const int column = k / bytes / cw;
    order[k] = k < cell_bytes ? static_cast<std::uint8_t>(column * 4 + k % bytes) : 0x80;
  }
}

// The last cells' averages through local copies of `Cells` cells at a time,
// so that a form's whole-vector loads and stores stay inside the caller's arrays.
template <int Cells, typename Group>
void AverageTail(const std::uint16_t* totals, std::size_t cells, std::uint8_t* averages, const Group& group) {
  alignas(32) std::uint16_t in[4 * Cells];
  alignas(32) std::uint8_t out[3 * Cells + 32];
  while (cells > 0) {
    const std::size_t n = std::min<std::size_t>(cells, Cells);
    std::memset(in, 0, sizeof in);
    std::memcpy(in, totals, 4 * n * sizeof *totals);
    group(in, out);
    std::memcpy(averages, out, 3 * n);
    totals += 4 * n, averages += 3 * n, cells -= n;
  }
}

// ---- Portable ------------------------------------------------------------

// The rows' bytes from `from` on added one at a time: the portable form, and
// the vector forms' last bytes short of a whole vector.
inline void SumRows16From(const std::uint8_t* const* rows, int count, std::size_t from, std::size_t bytes, bool add,
                          std::uint16_t* sums) {
  for (std::size_t j = from; j < bytes; ++j) {
    unsigned sum = add ? sums[j] : 0u;
    for (int r = 0; r < count; ++r) sum += rows[r][j];
    sums[j] = static_cast<std::uint16_t>(sum);
  }
}

// floor(x / samples) by the divisor, then one more where the remainder is
// past half, or half with an odd quotient: 2r + (q & 1) > samples.
unsigned RoundedQuotient(unsigned x, const CellDivisor& d) {
  const unsigned t = (x * d.magic) >> 16;
  const unsigned q = (t + ((x - t) >> d.pre_shift)) >> d.post_shift;
  const unsigned r = x - q * d.samples;
  return q + (2 * r + (q & 1) > d.samples ? 1 : 0);
}

void AverageCells16Portable(const std::uint16_t* totals, std::size_t cells, const CellDivisor& divisor,
                            std::uint8_t* averages) {
  for (std::size_t i = 0; i < cells; ++i, totals += 4, averages += 3) {
    averages[0] = static_cast<std::uint8_t>(RoundedQuotient(totals[2], divisor));  // red
    averages[1] = static_cast<std::uint8_t>(RoundedQuotient(totals[1], divisor));
    averages[2] = static_cast<std::uint8_t>(RoundedQuotient(totals[0], divisor));  // blue
  }
}

void SumRows16Portable(const std::uint8_t* const* rows, int count, std::size_t bytes, bool add, std::uint16_t* sums) {
  SumRows16From(rows, count, 0, bytes, add, sums);
}

void AddCells16Portable(const std::uint16_t* sums, std::size_t cells, int pixels, int bytes, std::uint16_t* out) {
  const auto step = static_cast<std::size_t>(pixels * bytes);
  for (std::size_t i = 0; i < cells; ++i, sums += step, out += 4)
    for (int c = 0; c < 3; ++c) {
      unsigned total = 0;
      for (int p = 0; p < pixels; ++p) total += sums[p * bytes + c];
      out[c] = static_cast<std::uint16_t>(total);
    }
}

// False means that nothing was written and the caller has to compose the cells itself.
bool NoComposeCells(const std::uint32_t*, std::size_t, int, int, std::uint8_t*) { return false; }

bool NoSpreadCells(const std::uint8_t*, std::size_t, int, const std::uint8_t (*)[32], const std::uint8_t (*)[32],
                   std::uint8_t*, std::uint8_t*) {
  return false;
}

void CopyPortable(std::uint8_t* out, const std::uint8_t* from, std::size_t bytes) { std::memcpy(out, from, bytes); }

// The portable copy is a plain memcpy with no streaming stores to order, so its fence has nothing
// to do.
void NoFence() {}

constexpr RowKernels kPortable{&SumRows16Portable, &AddCells16Portable, &AverageCells16Portable, nullptr,
                               &NoComposeCells,    &NoSpreadCells,      &CopyPortable,           &NoFence};

#if defined(QUELLMARK_X86)

// ---- SSE2 ----------------------------------------------------------------

// Up to eight rows' bytes widened to 16 bits and added, 16 bytes at a time. `Rows`
// is the row count, fixed so that the loop has no branches.
template <int Rows>
__attribute__((target("sse2"))) void SumRows16Sse2Fixed(const std::uint8_t* const* rows, std::size_t bytes, bool add,
                                                        std::uint16_t* sums) {
  // The row pointers in registers: the stores to `sums` would make them be read again.
  const std::uint8_t* row[Rows];
  for (int r = 0; r < Rows; ++r) row[r] = rows[r];
  const __m128i zero = _mm_setzero_si128();
  std::size_t j = 0;
  for (; j + 16 <= bytes; j += 16) {
    __m128i lo = add ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + j)) : zero;
    __m128i hi = add ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + j + 8)) : zero;
#pragma GCC unroll 8
    for (int r = 0; r < Rows; ++r) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row[r] + j));
      lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
      hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + j), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + j + 8), hi);
  }
  SumRows16From(row, Rows, j, bytes, add, sums);
}

void SumRows16Sse2(const std::uint8_t* const* rows, int count, std::size_t bytes, bool add, std::uint16_t* sums) {
  WithRowCount(count, [&](auto n) { SumRows16Sse2Fixed<decltype(n)::value>(rows, bytes, add, sums); });
}

// A cell's pixels two at a time (2 * Bytes of the 8 lanes), the second
// pixel's lanes then folded onto the first's, and an odd last pixel added
// after the fold: one load for every two pixels, whatever the cell's width.
template <int Bytes, int FixedPixels>
__attribute__((target("sse2"))) void AddCells16Sse2Fixed(const std::uint16_t* sums, std::size_t cells, int pixels,
                                                         std::uint16_t* out) {
  if constexpr (FixedPixels > 0) pixels = FixedPixels;
  const auto step = static_cast<std::size_t>(pixels * Bytes);
  const int pairs = pixels / 2;
  for (std::size_t i = 0; i < cells; ++i, sums += step, out += 4) {
    __m128i total = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums));
    for (int p = 1; p < pairs; ++p)
      total = _mm_add_epi16(total, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + 2 * p * Bytes)));
    total = _mm_add_epi16(total, _mm_srli_si128(total, 2 * Bytes));
    if (pixels % 2 != 0)
      total = _mm_add_epi16(total, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + (pixels - 1) * Bytes)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), total);
  }
}

void AddCells16Sse2(const std::uint16_t* sums, std::size_t cells, int pixels, int bytes, std::uint16_t* out) {
  WithCellShape(bytes, pixels, [&](auto b, auto p) {
    AddCells16Sse2Fixed<decltype(b)::value, decltype(p)::value>(sums, cells, pixels, out);
  });
}

// Two cells' totals, each loaded as the 8 bytes add_cells16 stored, which
// the processor hands on from its store buffer: one wider load over several
// such stores waits until they reach the cache.
inline __attribute__((target("sse2"), always_inline)) __m128i LoadTwoCellsSse2(const std::uint16_t* totals) {
  const __m128d first = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(totals)));
  return _mm_castpd_si128(_mm_loadh_pd(first, reinterpret_cast<const double*>(totals + 4)));
}

inline __attribute__((target("sse2"), always_inline)) __m128i RoundedQuotientsSse2(__m128i x, __m128i magic,
                                                                                   __m128i samples, __m128i pre,
                                                                                   __m128i post) {
  const __m128i t = _mm_mulhi_epu16(x, magic);
  const __m128i q = _mm_srl_epi16(_mm_add_epi16(t, _mm_srl_epi16(_mm_sub_epi16(x, t), pre)), post);
  const __m128i r = _mm_sub_epi16(x, _mm_mullo_epi16(q, samples));
  const __m128i twice = _mm_add_epi16(_mm_add_epi16(r, r), _mm_and_si128(q, _mm_set1_epi16(1)));
  return _mm_sub_epi16(q, _mm_cmpgt_epi16(twice, samples));  // the comparison's true is -1
}

// Four cells at a time; with no byte shuffle each cell's lanes are turned
// to red, green, blue, spare, packed, and stored 4 bytes a cell, each store
// over the previous one's spare (one byte past the fourth cell, or with
// `Exact` nothing).
template <bool Exact>
inline __attribute__((target("sse2"), always_inline)) void AverageFourSse2(const std::uint16_t* totals,
                                                                           std::uint8_t* out, __m128i magic,
                                                                           __m128i samples, __m128i pre, __m128i post) {
  constexpr int kRgb = _MM_SHUFFLE(3, 0, 1, 2);
  __m128i a = RoundedQuotientsSse2(LoadTwoCellsSse2(totals), magic, samples, pre, post);
  __m128i b = RoundedQuotientsSse2(LoadTwoCellsSse2(totals + 8), magic, samples, pre, post);
  a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, kRgb), kRgb);
  b = _mm_shufflehi_epi16(_mm_shufflelo_epi16(b, kRgb), kRgb);
  __m128i bytes = _mm_packus_epi16(a, b);
  for (int c = 0; c < 4; ++c, bytes = _mm_srli_si128(bytes, 4)) {
    const int cell = _mm_cvtsi128_si32(bytes);
    std::memcpy(out + 3 * c, &cell, Exact && c == 3 ? 3 : 4);
  }
}

__attribute__((target("sse2"))) void AverageCells16Sse2(const std::uint16_t* totals, std::size_t cells,
                                                        const CellDivisor& divisor, std::uint8_t* averages) {
  const __m128i magic = _mm_set1_epi16(static_cast<short>(divisor.magic));
  const __m128i samples = _mm_set1_epi16(static_cast<short>(divisor.samples));
  const __m128i pre = _mm_cvtsi32_si128(divisor.pre_shift), post = _mm_cvtsi32_si128(divisor.post_shift);
  std::size_t i = 0;
  for (; i + 5 <= cells; i += 4) AverageFourSse2<false>(totals + 4 * i, averages + 3 * i, magic, samples, pre, post);
  if (i + 4 == cells) return AverageFourSse2<true>(totals + 4 * i, averages + 3 * i, magic, samples, pre, post);
  if (i == cells) return;
  if (cells >= 4) {  // the last four again, some of them a second time
    AverageFourSse2<true>(totals + 4 * (cells - 4), averages + 3 * (cells - 4), magic, samples, pre, post);
    return;
  }
  alignas(16) std::uint16_t in[4 * 4] = {};  // fewer than four through local copies
  std::uint8_t out[3 * 4 + 4];
  std::memcpy(in, totals, 4 * cells * sizeof *totals);
  AverageFourSse2<false>(in, out, magic, samples, pre, post);
  std::memcpy(averages, out, 3 * cells);
}

// 4-byte pixels only: SSE2 moves whole 32-bit lanes, not bytes.
__attribute__((target("sse2"))) bool ComposeCellsSse2(const std::uint32_t* values, std::size_t cells, int cw, int bytes,
                                                      std::uint8_t* out) {
  // Shapes this method can't do are refused before anything is written. With cw up to 2, one load
  // of four values doubled gives at most 32 bytes, enough for the 24 of the widest cell.
  if (bytes != 4 || cw > 2) return false;
  const std::size_t cell_bytes = static_cast<std::size_t>(12 * cw);
  for (std::size_t i = 0; i < cells; ++i, out += cell_bytes) {
    // Four values are loaded though a cell has three, so one value past the last cell must be
    // readable.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 3 * i));
    if (cw == 1) {
      // 16 bytes are written for a 12-byte cell. The next cell overwrites the extra 4, which is
      // why cells go from left to right, and after the last cell `out` needs 4 spare bytes.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    } else {
      // Values a, b, c and a stray d become a a b b, then c c d d. The cell is the first 24 bytes,
      // so 8 bytes spill past it and need room after the last cell.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(v, v));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi32(v, v));
    }
  }
  return true;
}

__attribute__((target("sse2"))) void CopyStreamingSse2(std::uint8_t* out, const std::uint8_t* from, std::size_t bytes) {
  // Streaming stores fault on an address that isn't a multiple of 16, so a plain copy first brings
  // `out` to one. If `out` is 5 past a boundary, head is 11; if it is on one, the outer remainder
  // turns 16 into 0. The minimum keeps a short copy within `bytes`.
  const std::size_t head = std::min(bytes, (16 - reinterpret_cast<std::uintptr_t>(out) % 16) % 16);
  std::memcpy(out, from, head);
  std::size_t j = head;
  for (; j + 64 <= bytes; j += 64) {
    // Only `out` was aligned. `from` may sit at any offset, hence the unaligned loads.
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + j));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + j + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + j + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + j + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + j), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + j + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + j + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + j + 48), d);
  }
  for (; j + 16 <= bytes; j += 16)
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + j), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + j)));
  std::memcpy(out + j, from + j, bytes - j);
}

// Streaming stores are weakly ordered. The thread that made the copies must run this before it
// signals others that the bytes are ready.
__attribute__((target("sse2"))) void FenceSse2() { _mm_sfence(); }

// SSE2 has no byte shuffle: cells are composed from their stored values.
constexpr RowKernels kSse2{&SumRows16Sse2,    &AddCells16Sse2, &AverageCells16Sse2, nullptr,
                           &ComposeCellsSse2, &NoSpreadCells,  &CopyStreamingSse2,  &FenceSse2};

// ---- AVX2 ----------------------------------------------------------------

// How far ahead in each source row the AVX2 sums ask for bytes: the hardware
// prefetchers alone leave a single core short of its read bandwidth over six
// or eight rows at once (1536 measured best against 512, 3072 and 6144).
// Asking past a row's end is harmless: a prefetch never faults.
constexpr std::size_t kPrefetchAhead = 1536;

template <int Rows>
__attribute__((target("avx2"))) void SumRows16Avx2Fixed(const std::uint8_t* const* rows, std::size_t bytes, bool add,
                                                        std::uint16_t* sums) {
  // The row pointers in registers: the stores to `sums` would make them be read again.
  const std::uint8_t* row[Rows];
  for (int r = 0; r < Rows; ++r) row[r] = rows[r];
  std::size_t j = 0;
  for (; j + 32 <= bytes; j += 32) {
    __m256i lo = add ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + j)) : _mm256_setzero_si256();
    __m256i hi = add ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + j + 16)) : _mm256_setzero_si256();
#pragma GCC unroll 8
    for (int r = 0; r < Rows; ++r) {
      // As an address, not a pointer: it may lie past the row's end.
      _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(row[r]) + j + kPrefetchAhead),
                   _MM_HINT_T0);
      lo = _mm256_add_epi16(lo, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row[r] + j))));
      hi = _mm256_add_epi16(hi,
                            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row[r] + j + 16))));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + j), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + j + 16), hi);
  }
  SumRows16From(row, Rows, j, bytes, add, sums);
}

void SumRows16Avx2(const std::uint8_t* const* rows, int count, std::size_t bytes, bool add, std::uint16_t* sums) {
  WithRowCount(count, [&](auto n) { SumRows16Avx2Fixed<decltype(n)::value>(rows, bytes, add, sums); });
}

// One byte shuffle spreads a cell's three values over its pixels, for
// cells of up to 32 bytes.
__attribute__((target("avx2"))) bool ComposeCellsAvx2(const std::uint32_t* values, std::size_t cells, int cw, int bytes,
                                                      std::uint8_t* out) {
  const int cell_bytes = 3 * cw * bytes;
  if (bytes < 3 || cell_bytes > 32) return false;
  alignas(32) std::uint8_t order[32];
  CellByteOrder(cw, bytes, order);
  const __m256i shuffle = _mm256_load_si256(reinterpret_cast<const __m256i*>(order));
  for (std::size_t i = 0; i < cells; ++i, out += cell_bytes) {
    const __m256i v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 3 * i)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_shuffle_epi8(v, shuffle));
  }
  return true;
}

inline __attribute__((target("avx2"), always_inline)) __m256i LoadFourCellsAvx2(const std::uint16_t* totals) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(LoadTwoCellsSse2(totals)), LoadTwoCellsSse2(totals + 8), 1);
}

inline __attribute__((target("avx2"), always_inline)) __m256i RoundedQuotientsAvx2(__m256i x, __m256i magic,
                                                                                   __m256i samples, __m128i pre,
                                                                                   __m128i post) {
  const __m256i t = _mm256_mulhi_epu16(x, magic);
  const __m256i q = _mm256_srl_epi16(_mm256_add_epi16(t, _mm256_srl_epi16(_mm256_sub_epi16(x, t), pre)), post);
  const __m256i r = _mm256_sub_epi16(x, _mm256_mullo_epi16(q, samples));
  const __m256i twice = _mm256_add_epi16(_mm256_add_epi16(r, r), _mm256_and_si256(q, _mm256_set1_epi16(1)));
  return _mm256_sub_epi16(q, _mm256_cmpgt_epi16(twice, samples));  // the comparison's true is -1
}

// Eight cells at a time: packed to bytes, put back in cell order, each
// half's four cells shuffled to 12 bytes of red, green, blue and stored
// (the second store 4 bytes past the eighth cell, or with `Exact` nothing).
template <bool Exact>
inline __attribute__((target("avx2"), always_inline)) void AverageEightAvx2(const std::uint16_t* totals,
                                                                            std::uint8_t* out, __m256i magic,
                                                                            __m256i samples, __m128i pre,
                                                                            __m128i post) {
  const __m256i a = RoundedQuotientsAvx2(LoadFourCellsAvx2(totals), magic, samples, pre, post);
  const __m256i b = RoundedQuotientsAvx2(LoadFourCellsAvx2(totals + 16), magic, samples, pre, post);
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), _MM_SHUFFLE(3, 1, 2, 0));
  const __m256i rgb =
      _mm256_shuffle_epi8(bytes, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5,
                                                  4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(rgb));
  const __m128i second = _mm256_extracti128_si256(rgb, 1);
  if constexpr (Exact) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), second);
    const int last = _mm_cvtsi128_si32(_mm_srli_si128(second, 8));
    std::memcpy(out + 20, &last, 4);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), second);
  }
}

__attribute__((target("avx2"))) void AverageCells16Avx2(const std::uint16_t* totals, std::size_t cells,
                                                        const CellDivisor& divisor, std::uint8_t* averages) {
  const __m256i magic = _mm256_set1_epi16(static_cast<short>(divisor.magic));
  const __m256i samples = _mm256_set1_epi16(static_cast<short>(divisor.samples));
  const __m128i pre = _mm_cvtsi32_si128(divisor.pre_shift), post = _mm_cvtsi32_si128(divisor.post_shift);
  std::size_t i = 0;
  for (; i + 10 <= cells; i += 8) AverageEightAvx2<false>(totals + 4 * i, averages + 3 * i, magic, samples, pre, post);
  for (; i + 8 <= cells; i += 8)  // one of eight or nine left
    AverageEightAvx2<true>(totals + 4 * i, averages + 3 * i, magic, samples, pre, post);
  if (i == cells) return;
  if (cells >= 8) {  // the last eight again, some of them a second time
    AverageEightAvx2<true>(totals + 4 * (cells - 8), averages + 3 * (cells - 8), magic, samples, pre, post);
    return;
  }
  alignas(32) std::uint16_t in[4 * 8] = {};  // fewer than eight through local copies
  std::uint8_t out[3 * 8 + 4];
  std::memcpy(in, totals, 4 * cells * sizeof *totals);
  AverageEightAvx2<false>(in, out, magic, samples, pre, post);
  std::memcpy(averages, out, 3 * cells);
}

inline __attribute__((target("avx2"), always_inline)) __m256i BothHalvesAvx2(const std::uint16_t* low,
                                                                             const std::uint16_t* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// Two cells' totals, one in each half, as the SSE2 form adds one cell's.
template <int Bytes, int FixedPixels>
inline __attribute__((target("avx2"), always_inline)) __m256i TwoCellTotalsAvx2(const std::uint16_t* first,
                                                                                const std::uint16_t* second,
                                                                                int pixels) {
  if constexpr (FixedPixels > 0) pixels = FixedPixels;
  __m256i total = BothHalvesAvx2(first, second);
  for (int p = 1; p < pixels / 2; ++p)
    total = _mm256_add_epi16(total, BothHalvesAvx2(first + 2 * p * Bytes, second + 2 * p * Bytes));
  total = _mm256_add_epi16(total, _mm256_srli_si256(total, 2 * Bytes));
  if (pixels % 2 != 0)
    total = _mm256_add_epi16(total, BothHalvesAvx2(first + (pixels - 1) * Bytes, second + (pixels - 1) * Bytes));
  return total;
}

// Eight cells from their column sums: the totals of cells 0 and 1, 2 and 3,
// ... paired by their halves into the order 0 2 | 1 3 and 4 6 | 5 7,
// divided, packed, put back in cell order by 32-bit lanes and stored as
// AverageEightAvx2 does: 16 bytes for the second four cells while two more
// cells follow (4 bytes past them, which the next group writes), else 12
// bytes exactly; fewer than eight cells left through the two steps.
template <int Bytes, int FixedPixels>
__attribute__((target("avx2"))) void AddAverageCells16Avx2Fixed(const std::uint16_t* sums, std::size_t cells,
                                                                int pixels, const CellDivisor& divisor,
                                                                std::uint8_t* averages) {
  if constexpr (FixedPixels > 0) pixels = FixedPixels;
  const auto step = static_cast<std::size_t>(pixels * Bytes);
  const __m256i magic = _mm256_set1_epi16(static_cast<short>(divisor.magic));
  const __m256i samples = _mm256_set1_epi16(static_cast<short>(divisor.samples));
  const __m128i pre = _mm_cvtsi32_si128(divisor.pre_shift), post = _mm_cvtsi32_si128(divisor.post_shift);
  const __m256i cell_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i rgb_order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                             10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::size_t i = 0;
  for (; i + 8 <= cells; i += 8, sums += 8 * step, averages += 24) {
    const __m256i t01 = TwoCellTotalsAvx2<Bytes, FixedPixels>(sums, sums + step, pixels);
    const __m256i t23 = TwoCellTotalsAvx2<Bytes, FixedPixels>(sums + 2 * step, sums + 3 * step, pixels);
    const __m256i t45 = TwoCellTotalsAvx2<Bytes, FixedPixels>(sums + 4 * step, sums + 5 * step, pixels);
    const __m256i t67 = TwoCellTotalsAvx2<Bytes, FixedPixels>(sums + 6 * step, sums + 7 * step, pixels);
    const __m256i a = RoundedQuotientsAvx2(_mm256_unpacklo_epi64(t01, t23), magic, samples, pre, post);
    const __m256i b = RoundedQuotientsAvx2(_mm256_unpacklo_epi64(t45, t67), magic, samples, pre, post);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), cell_order);
    const __m256i rgb = _mm256_shuffle_epi8(bytes, rgb_order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(averages), _mm256_castsi256_si128(rgb));
    const __m128i second = _mm256_extracti128_si256(rgb, 1);
    if (i + 10 <= cells) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(averages + 12), second);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(averages + 12), second);
      const int last = _mm_cvtsi128_si32(_mm_srli_si128(second, 8));
      std::memcpy(averages + 20, &last, 4);
    }
  }
  if (i == cells) return;
  alignas(16) std::uint16_t totals[4 * 8 + 8];
  AddCells16Sse2Fixed<Bytes, FixedPixels>(sums, cells - i, pixels, totals);
  AverageCells16Avx2(totals, cells - i, divisor, averages);
}

void AddAverageCells16Avx2(const std::uint16_t* sums, std::size_t cells, int pixels, int bytes,
                           const CellDivisor& divisor, std::uint8_t* averages) {
  WithCellShape(bytes, pixels, [&](auto b, auto p) {
    AddAverageCells16Avx2Fixed<decltype(b)::value, decltype(p)::value>(sums, cells, pixels, divisor, averages);
  });
}

__attribute__((target("avx2"))) bool SpreadCellsAvx2(const std::uint8_t* averages, std::size_t cells, int cell_bytes,
                                                     const std::uint8_t (*order)[32], const std::uint8_t (*fill)[32],
                                                     std::uint8_t* top, std::uint8_t* bottom) {
  if (cell_bytes > 32) return false;
  const __m256i top_order = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(order[0]));
  const __m256i bottom_order = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(order[1]));
  const __m256i top_fill = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fill[0]));
  const __m256i bottom_fill = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fill[1]));
  for (std::size_t i = 0; i < cells; ++i, averages += 3, top += cell_bytes, bottom += cell_bytes) {
    const __m256i v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(averages)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(top), _mm256_or_si256(_mm256_shuffle_epi8(v, top_order), top_fill));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bottom),
                        _mm256_or_si256(_mm256_shuffle_epi8(v, bottom_order), bottom_fill));
  }
  return true;
}

__attribute__((target("avx2"))) void CopyStreamingAvx2(std::uint8_t* out, const std::uint8_t* from, std::size_t bytes) {
  // The 256-bit streaming stores need a multiple of 32, so the plain head can be up to 31 bytes.
  const std::size_t head = std::min(bytes, (32 - reinterpret_cast<std::uintptr_t>(out) % 32) % 32);
  std::memcpy(out, from, head);
  std::size_t j = head;
  for (; j + 64 <= bytes; j += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + j));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + j + 32));
    _mm256_stream_si256(reinterpret_cast<__m256i*>(out + j), a);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(out + j + 32), b);
  }
  for (; j + 32 <= bytes; j += 32)
    _mm256_stream_si256(reinterpret_cast<__m256i*>(out + j),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + j)));
  std::memcpy(out + j, from + j, bytes - j);
}

// A period's runs at a time, each from one 16-byte window of averages
// broadcast to both halves; the fill or'ed in only where it has a byte.
// `FixedRuns` (the runs of the usual cell widths, 0 for others) unrolls the
// period.
template <bool Fill, int FixedRuns>
__attribute__((target("avx2"))) void SpreadRunsAvx2Fixed(const std::uint8_t* averages, std::size_t cells,
                                                         const SpreadRuns& runs, std::uint8_t* top,
                                                         std::uint8_t* bottom) {
  const int count = FixedRuns > 0 ? FixedRuns : runs.runs;
  const auto period = static_cast<std::size_t>(runs.cells);
  const auto period_bytes = static_cast<std::size_t>(32 * count);
  std::size_t i = 0;
  for (; i + period <= cells; i += period, averages += 3 * period, top += period_bytes, bottom += period_bytes) {
#pragma GCC unroll 32
    for (int q = 0; q < count; ++q) {
      const __m256i window =
          _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(averages + runs.window[q])));
      __m256i t = _mm256_shuffle_epi8(window, _mm256_load_si256(reinterpret_cast<const __m256i*>(runs.index[0][q])));
      __m256i b = _mm256_shuffle_epi8(window, _mm256_load_si256(reinterpret_cast<const __m256i*>(runs.index[1][q])));
      if constexpr (Fill) {
        t = _mm256_or_si256(t, _mm256_load_si256(reinterpret_cast<const __m256i*>(runs.fill[0][q])));
        b = _mm256_or_si256(b, _mm256_load_si256(reinterpret_cast<const __m256i*>(runs.fill[1][q])));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(top + 32 * q), t);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(bottom + 32 * q), b);
    }
  }
  SpreadCellsAvx2(averages, cells - i, runs.cell_bytes, runs.cell_order, runs.cell_fill, top, bottom);
}

template <bool Fill>
void SpreadRunsAvx2With(const std::uint8_t* averages, std::size_t cells, const SpreadRuns& runs, std::uint8_t* top,
                        std::uint8_t* bottom) {
  switch (runs.runs) {
    case 3:  // cells of 12 and 24 bytes
      return SpreadRunsAvx2Fixed<Fill, 3>(averages, cells, runs, top, bottom);
    case 9:  // 9 and 18
      return SpreadRunsAvx2Fixed<Fill, 9>(averages, cells, runs, top, bottom);
    case 27:
      return SpreadRunsAvx2Fixed<Fill, 27>(averages, cells, runs, top, bottom);
    default:
      return SpreadRunsAvx2Fixed<Fill, 0>(averages, cells, runs, top, bottom);
  }
}

void SpreadRunsAvx2(const std::uint8_t* averages, std::size_t cells, const SpreadRuns& runs, std::uint8_t* top,
                    std::uint8_t* bottom) {
  if (runs.any_fill)
    SpreadRunsAvx2With<true>(averages, cells, runs, top, bottom);
  else
    SpreadRunsAvx2With<false>(averages, cells, runs, top, bottom);
}

constexpr RowKernels kAvx2{&SumRows16Avx2,         &AddCells16Sse2,   &AverageCells16Avx2,
                           &AddAverageCells16Avx2, &ComposeCellsAvx2, &SpreadCellsAvx2,
                           &CopyStreamingAvx2,     &FenceSse2,        &SpreadRunsAvx2};

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

#endif  // QUELLMARK_X86

#if defined(QUELLMARK_NEON)

// ---- NEON ----------------------------------------------------------------

template <int Rows>
void SumRows16NeonFixed(const std::uint8_t* const* rows, std::size_t bytes, bool add, std::uint16_t* sums) {
  // The row pointers in registers: the stores to `sums` would make them be read again.
  const std::uint8_t* row[Rows];
  for (int r = 0; r < Rows; ++r) row[r] = rows[r];
  std::size_t j = 0;
  for (; j + 16 <= bytes; j += 16) {
    uint16x8_t lo = add ? vld1q_u16(sums + j) : vdupq_n_u16(0);
    uint16x8_t hi = add ? vld1q_u16(sums + j + 8) : vdupq_n_u16(0);
#pragma GCC unroll 8
    for (int r = 0; r < Rows; ++r) {
      const uint8x16_t v = vld1q_u8(row[r] + j);
      lo = vaddw_u8(lo, vget_low_u8(v));
      hi = vaddw_high_u8(hi, v);
    }
    vst1q_u16(sums + j, lo);
    vst1q_u16(sums + j + 8, hi);
  }
  SumRows16From(row, Rows, j, bytes, add, sums);
}

void SumRows16Neon(const std::uint8_t* const* rows, int count, std::size_t bytes, bool add, std::uint16_t* sums) {
  WithRowCount(count, [&](auto n) { SumRows16NeonFixed<decltype(n)::value>(rows, bytes, add, sums); });
}

// As the SSE2 form: two pixels a load, folded, an odd last pixel after.
template <int Bytes, int FixedPixels>
void AddCells16NeonFixed(const std::uint16_t* sums, std::size_t cells, int pixels, std::uint16_t* out) {
  if constexpr (FixedPixels > 0) pixels = FixedPixels;
  const auto step = static_cast<std::size_t>(pixels * Bytes);
  const int pairs = pixels / 2;
  for (std::size_t i = 0; i < cells; ++i, sums += step, out += 4) {
    uint16x8_t total = vld1q_u16(sums);
    for (int p = 1; p < pairs; ++p) total = vaddq_u16(total, vld1q_u16(sums + 2 * p * Bytes));
    total = vaddq_u16(total, vextq_u16(total, vdupq_n_u16(0), Bytes));
    if (pixels % 2 != 0) total = vaddq_u16(total, vld1q_u16(sums + (pixels - 1) * Bytes));
    vst1_u16(out, vget_low_u16(total));
  }
}

void AddCells16Neon(const std::uint16_t* sums, std::size_t cells, int pixels, int bytes, std::uint16_t* out) {
  WithCellShape(bytes, pixels, [&](auto b, auto p) {
    AddCells16NeonFixed<decltype(b)::value, decltype(p)::value>(sums, cells, pixels, out);
  });
}

uint16x8_t RoundedQuotientsNeon(uint16x8_t x, uint16x8_t magic, uint16x8_t samples, int16x8_t pre, int16x8_t post) {
  // The high halves of the 32-bit products.
  const uint16x8_t t = vuzp2q_u16(vreinterpretq_u16_u32(vmull_u16(vget_low_u16(x), vget_low_u16(magic))),
                                  vreinterpretq_u16_u32(vmull_high_u16(x, magic)));
  const uint16x8_t q = vshlq_u16(vaddq_u16(t, vshlq_u16(vsubq_u16(x, t), pre)), post);  // shifts by -n go right
  const uint16x8_t r = vmlsq_u16(x, q, samples);
  const uint16x8_t twice = vaddq_u16(vaddq_u16(r, r), vandq_u16(q, vdupq_n_u16(1)));
  return vsubq_u16(q, vcgtq_u16(twice, samples));  // the comparison's true is all ones, -1
}

// Eight cells at a time, their channels apart by the interleaving load and
// together again by the interleaving store: no shuffle, nothing past the cells.
void AverageCells16Neon(const std::uint16_t* totals, std::size_t cells, const CellDivisor& divisor,
                        std::uint8_t* averages) {
  const uint16x8_t magic = vdupq_n_u16(divisor.magic), samples = vdupq_n_u16(divisor.samples);
  const int16x8_t pre = vdupq_n_s16(static_cast<std::int16_t>(-divisor.pre_shift));
  const int16x8_t post = vdupq_n_s16(static_cast<std::int16_t>(-divisor.post_shift));
  const auto eight = [&](const std::uint16_t* in, std::uint8_t* out) {
    const uint16x8x4_t bgr = vld4q_u16(in);
    uint8x8x3_t rgb;
    rgb.val[0] = vmovn_u16(RoundedQuotientsNeon(bgr.val[2], magic, samples, pre, post));
    rgb.val[1] = vmovn_u16(RoundedQuotientsNeon(bgr.val[1], magic, samples, pre, post));
    rgb.val[2] = vmovn_u16(RoundedQuotientsNeon(bgr.val[0], magic, samples, pre, post));
    vst3_u8(out, rgb);
  };
  std::size_t i = 0;
  for (; i + 8 <= cells; i += 8) eight(totals + 4 * i, averages + 3 * i);
  AverageTail<8>(totals + 4 * i, cells - i, averages + 3 * i, eight);
}

// Two table lookups spread a cell's three values over its pixels, for cells
// of up to 32 bytes; an index of 16 or more gives 0.
bool ComposeCellsNeon(const std::uint32_t* values, std::size_t cells, int cw, int bytes, std::uint8_t* out) {
  const int cell_bytes = 3 * cw * bytes;
  if (bytes < 3 || cell_bytes > 32) return false;
  alignas(16) std::uint8_t order[32];
  CellByteOrder(cw, bytes, order);
  const uint8x16_t low = vld1q_u8(order), high = vld1q_u8(order + 16);
  for (std::size_t i = 0; i < cells; ++i, out += cell_bytes) {
    const uint8x16_t v = vreinterpretq_u8_u32(vld1q_u32(values + 3 * i));
    vst1q_u8(out, vqtbl1q_u8(v, low));
    vst1q_u8(out + 16, vqtbl1q_u8(v, high));
  }
  return true;
}

bool SpreadCellsNeon(const std::uint8_t* averages, std::size_t cells, int cell_bytes, const std::uint8_t (*order)[32],
                     const std::uint8_t (*fill)[32], std::uint8_t* top, std::uint8_t* bottom) {
  if (cell_bytes > 32) return false;
  const uint8x16_t top_low = vld1q_u8(order[0]), top_high = vld1q_u8(order[0] + 16);
  const uint8x16_t bottom_low = vld1q_u8(order[1]), bottom_high = vld1q_u8(order[1] + 16);
  const uint8x16_t top_fill_low = vld1q_u8(fill[0]), top_fill_high = vld1q_u8(fill[0] + 16);
  const uint8x16_t bottom_fill_low = vld1q_u8(fill[1]), bottom_fill_high = vld1q_u8(fill[1] + 16);
  for (std::size_t i = 0; i < cells; ++i, averages += 3, top += cell_bytes, bottom += cell_bytes) {
    const uint8x16_t v = vld1q_u8(averages);
    vst1q_u8(top, vorrq_u8(vqtbl1q_u8(v, top_low), top_fill_low));
    vst1q_u8(top + 16, vorrq_u8(vqtbl1q_u8(v, top_high), top_fill_high));
    vst1q_u8(bottom, vorrq_u8(vqtbl1q_u8(v, bottom_low), bottom_fill_low));
    vst1q_u8(bottom + 16, vorrq_u8(vqtbl1q_u8(v, bottom_high), bottom_fill_high));
  }
  return true;
}

// Non-temporal pair stores (STNP), 32 bytes at a time: the hint that the
// lines need not be kept in the caches.
void CopyStreamingNeon(std::uint8_t* out, const std::uint8_t* from, std::size_t bytes) {
  const std::size_t head = std::min(bytes, (16 - reinterpret_cast<std::uintptr_t>(out) % 16) % 16);
  std::memcpy(out, from, head);
  std::size_t j = head;
  for (; j + 64 <= bytes; j += 64) {
    const uint8x16_t a = vld1q_u8(from + j), b = vld1q_u8(from + j + 16);
    const uint8x16_t c = vld1q_u8(from + j + 32), d = vld1q_u8(from + j + 48);
    __asm__ volatile("stnp %q[a], %q[b], [%[to]]\n\tstnp %q[c], %q[d], [%[to], #32]"
                     :
                     : [a] "w"(a), [b] "w"(b), [c] "w"(c), [d] "w"(d), [to] "r"(out + j)
                     : "memory");
  }
  std::memcpy(out + j, from + j, bytes - j);
}

// The non-temporal stores are ordered before what the thread stores next.
void FenceNeon() { __asm__ volatile("dmb ishst" ::: "memory"); }

constexpr RowKernels kNeon{&SumRows16Neon,    &AddCells16Neon,  &AverageCells16Neon, nullptr,
                           &ComposeCellsNeon, &SpreadCellsNeon, &CopyStreamingNeon,  &FenceNeon};

// Advanced SIMD belongs to every ARMv8-A processor, but the system says so
// for certain.
bool HasNeon() {
#if defined(__linux__)
  static const bool has = (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0;
  return has;
#else
  return true;
#endif
}

#endif  // QUELLMARK_NEON

#if defined(QUELLMARK_SIMD128)

// ---- WebAssembly SIMD128 -------------------------------------------------

// 32 bytes of each row a step, each 16 read as eight 16-bit lanes: their
// sum over the rows wraps, but its odd bytes' part is found apart (each
// lane shifted right by 8) and taken off, which leaves the even bytes' sum
// exact (at most 8 * 255). One add and one shift a row and vector, where
// widening both halves costs the browser's code three instructions and the
// two adds; the columns are put back in order once, after the rows.
template <int Rows>
void SumRows16Simd128Fixed(const std::uint8_t* const* rows, std::size_t bytes, bool add, std::uint16_t* sums) {
  // The row pointers in registers: the stores to `sums` would make them be read again.
  const std::uint8_t* row[Rows];
  for (int r = 0; r < Rows; ++r) row[r] = rows[r];
  std::size_t j = 0;
  for (; j + 32 <= bytes; j += 32) {
    v128_t whole0 = wasm_v128_load(row[0] + j), whole1 = wasm_v128_load(row[0] + j + 16);
    v128_t odd0 = wasm_u16x8_shr(whole0, 8), odd1 = wasm_u16x8_shr(whole1, 8);
#pragma GCC unroll 8
    for (int r = 1; r < Rows; ++r) {
      const v128_t v0 = wasm_v128_load(row[r] + j), v1 = wasm_v128_load(row[r] + j + 16);
      whole0 = wasm_i16x8_add(whole0, v0);
      whole1 = wasm_i16x8_add(whole1, v1);
      odd0 = wasm_i16x8_add(odd0, wasm_u16x8_shr(v0, 8));
      odd1 = wasm_i16x8_add(odd1, wasm_u16x8_shr(v1, 8));
    }
    const v128_t even0 = wasm_i16x8_sub(whole0, wasm_i16x8_shl(odd0, 8));
    const v128_t even1 = wasm_i16x8_sub(whole1, wasm_i16x8_shl(odd1, 8));
    v128_t out[4] = {wasm_i16x8_shuffle(even0, odd0, 0, 8, 1, 9, 2, 10, 3, 11),
                     wasm_i16x8_shuffle(even0, odd0, 4, 12, 5, 13, 6, 14, 7, 15),
                     wasm_i16x8_shuffle(even1, odd1, 0, 8, 1, 9, 2, 10, 3, 11),
                     wasm_i16x8_shuffle(even1, odd1, 4, 12, 5, 13, 6, 14, 7, 15)};
    for (int k = 0; k < 4; ++k) {
      if (add) out[k] = wasm_i16x8_add(out[k], wasm_v128_load(sums + j + 8 * k));
      wasm_v128_store(sums + j + 8 * k, out[k]);
    }
  }
  for (; j + 16 <= bytes; j += 16) {
    v128_t lo = add ? wasm_v128_load(sums + j) : wasm_i16x8_splat(0);
    v128_t hi = add ? wasm_v128_load(sums + j + 8) : wasm_i16x8_splat(0);
#pragma GCC unroll 8
    for (int r = 0; r < Rows; ++r) {
      const v128_t v = wasm_v128_load(row[r] + j);
      lo = wasm_i16x8_add(lo, wasm_u16x8_extend_low_u8x16(v));
      hi = wasm_i16x8_add(hi, wasm_u16x8_extend_high_u8x16(v));
    }
    wasm_v128_store(sums + j, lo);
    wasm_v128_store(sums + j + 8, hi);
  }
  SumRows16From(row, Rows, j, bytes, add, sums);
}

void SumRows16Simd128(const std::uint8_t* const* rows, int count, std::size_t bytes, bool add, std::uint16_t* sums) {
  WithRowCount(count, [&](auto n) { SumRows16Simd128Fixed<decltype(n)::value>(rows, bytes, add, sums); });
}

// As the SSE2 form: two pixels a load, folded, an odd last pixel after.
template <int Bytes, int FixedPixels>
void AddCells16Simd128Fixed(const std::uint16_t* sums, std::size_t cells, int pixels, std::uint16_t* out) {
  if constexpr (FixedPixels > 0) pixels = FixedPixels;
  const auto step = static_cast<std::size_t>(pixels * Bytes);
  const int pairs = pixels / 2;
  const v128_t zero = wasm_i16x8_splat(0);
  for (std::size_t i = 0; i < cells; ++i, sums += step, out += 4) {
    v128_t total = wasm_v128_load(sums);
    for (int p = 1; p < pairs; ++p) total = wasm_i16x8_add(total, wasm_v128_load(sums + 2 * p * Bytes));
    if constexpr (Bytes == 3)
      total = wasm_i16x8_add(total, wasm_i16x8_shuffle(total, zero, 3, 4, 5, 6, 7, 8, 8, 8));
    else
      total = wasm_i16x8_add(total, wasm_i16x8_shuffle(total, zero, 4, 5, 6, 7, 8, 8, 8, 8));
    if (pixels % 2 != 0) total = wasm_i16x8_add(total, wasm_v128_load(sums + (pixels - 1) * Bytes));
    wasm_v128_store(out, total);  // the lanes past the fourth are the next cell's, written after
  }
}

void AddCells16Simd128(const std::uint16_t* sums, std::size_t cells, int pixels, int bytes, std::uint16_t* out) {
  WithCellShape(bytes, pixels, [&](auto b, auto p) {
    AddCells16Simd128Fixed<decltype(b)::value, decltype(p)::value>(sums, cells, pixels, out);
  });
}

v128_t RoundedQuotientsSimd128(v128_t x, v128_t magic, v128_t samples, int pre, int post) {
  // The high halves of the 32-bit products.
  const v128_t t = wasm_i16x8_shuffle(wasm_u32x4_extmul_low_u16x8(x, magic), wasm_u32x4_extmul_high_u16x8(x, magic), 1,
                                      3, 5, 7, 9, 11, 13, 15);
  const v128_t q = wasm_u16x8_shr(wasm_i16x8_add(t, wasm_u16x8_shr(wasm_i16x8_sub(x, t), pre)), post);
  const v128_t r = wasm_i16x8_sub(x, wasm_i16x8_mul(q, samples));
  const v128_t twice = wasm_i16x8_add(wasm_i16x8_add(r, r), wasm_v128_and(q, wasm_i16x8_splat(1)));
  return wasm_i16x8_sub(q, wasm_u16x8_gt(twice, samples));  // the comparison's true is -1
}

// Four cells at a time, packed to bytes, swizzled to red, green, blue and
// stored as 8 and 4 bytes: nothing past the cells.
void AverageCells16Simd128(const std::uint16_t* totals, std::size_t cells, const CellDivisor& divisor,
                           std::uint8_t* averages) {
  const v128_t magic = wasm_i16x8_splat(static_cast<std::int16_t>(divisor.magic));
  const v128_t samples = wasm_i16x8_splat(static_cast<std::int16_t>(divisor.samples));
  const v128_t order = wasm_i8x16_make(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const auto four = [&](const std::uint16_t* in, std::uint8_t* out) {
    const v128_t a = RoundedQuotientsSimd128(wasm_v128_load(in), magic, samples, divisor.pre_shift, divisor.post_shift);
    const v128_t b =
        RoundedQuotientsSimd128(wasm_v128_load(in + 8), magic, samples, divisor.pre_shift, divisor.post_shift);
    const v128_t rgb = wasm_i8x16_swizzle(wasm_u8x16_narrow_i16x8(a, b), order);
    wasm_v128_store64_lane(out, rgb, 0);
    wasm_v128_store32_lane(out + 8, rgb, 2);
  };
  std::size_t i = 0;
  for (; i + 4 <= cells; i += 4) four(totals + 4 * i, averages + 3 * i);
  AverageTail<4>(totals + 4 * i, cells - i, averages + 3 * i, four);
}

// Whole cells' averages straight from their column sums, four cells a
// step, the totals kept in registers: add_cells16's stores and the loads
// of the averaging, each over two of those stores, would wait for each
// other. The last cells through the two steps.
template <int Bytes, int FixedPixels>
void AddAverageCells16Simd128Fixed(const std::uint16_t* sums, std::size_t cells, int pixels, const CellDivisor& divisor,
                                   std::uint8_t* averages) {
  if constexpr (FixedPixels > 0) pixels = FixedPixels;
  const auto step = static_cast<std::size_t>(pixels * Bytes);
  const int pairs = pixels / 2;
  const v128_t zero = wasm_i16x8_splat(0);
  // Lanes 0 to 2 the cell's totals, as AddCells16Simd128Fixed finds them.
  const auto total_of = [&](const std::uint16_t* cell) {
    v128_t total = wasm_v128_load(cell);
    for (int p = 1; p < pairs; ++p) total = wasm_i16x8_add(total, wasm_v128_load(cell + 2 * p * Bytes));
    if constexpr (Bytes == 3)
      total = wasm_i16x8_add(total, wasm_i16x8_shuffle(total, zero, 3, 4, 5, 6, 7, 8, 8, 8));
    else
      total = wasm_i16x8_add(total, wasm_i16x8_shuffle(total, zero, 4, 5, 6, 7, 8, 8, 8, 8));
    if (pixels % 2 != 0) total = wasm_i16x8_add(total, wasm_v128_load(cell + (pixels - 1) * Bytes));
    return total;
  };
  const v128_t magic = wasm_i16x8_splat(static_cast<std::int16_t>(divisor.magic));
  const v128_t samples = wasm_i16x8_splat(static_cast<std::int16_t>(divisor.samples));
  const v128_t order = wasm_i8x16_make(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::size_t i = 0;
  for (; i + 4 <= cells; i += 4, sums += 4 * step, averages += 12) {
    const v128_t a = wasm_i64x2_shuffle(total_of(sums), total_of(sums + step), 0, 2);
    const v128_t b = wasm_i64x2_shuffle(total_of(sums + 2 * step), total_of(sums + 3 * step), 0, 2);
    const v128_t qa = RoundedQuotientsSimd128(a, magic, samples, divisor.pre_shift, divisor.post_shift);
    const v128_t qb = RoundedQuotientsSimd128(b, magic, samples, divisor.pre_shift, divisor.post_shift);
    const v128_t rgb = wasm_i8x16_swizzle(wasm_u8x16_narrow_i16x8(qa, qb), order);
    wasm_v128_store64_lane(averages, rgb, 0);
    wasm_v128_store32_lane(averages + 8, rgb, 2);
  }
  if (i == cells) return;
  alignas(16) std::uint16_t totals[4 * 3 + 8];
  AddCells16Simd128Fixed<Bytes, FixedPixels>(sums, cells - i, pixels, totals);
  AverageCells16Simd128(totals, cells - i, divisor, averages);
}

void AddAverageCells16Simd128(const std::uint16_t* sums, std::size_t cells, int pixels, int bytes,
                              const CellDivisor& divisor, std::uint8_t* averages) {
  WithCellShape(bytes, pixels, [&](auto b, auto p) {
    AddAverageCells16Simd128Fixed<decltype(b)::value, decltype(p)::value>(sums, cells, pixels, divisor, averages);
  });
}

// Two byte swizzles spread a cell's three values over its pixels, for cells
// of up to 32 bytes; an index of 16 or more gives 0.
bool ComposeCellsSimd128(const std::uint32_t* values, std::size_t cells, int cw, int bytes, std::uint8_t* out) {
  const int cell_bytes = 3 * cw * bytes;
  if (bytes < 3 || cell_bytes > 32) return false;
  alignas(16) std::uint8_t order[32];
  CellByteOrder(cw, bytes, order);
  const v128_t low = wasm_v128_load(order), high = wasm_v128_load(order + 16);
  for (std::size_t i = 0; i < cells; ++i, out += cell_bytes) {
    const v128_t v = wasm_v128_load(values + 3 * i);
    wasm_v128_store(out, wasm_i8x16_swizzle(v, low));
    wasm_v128_store(out + 16, wasm_i8x16_swizzle(v, high));
  }
  return true;
}

bool SpreadCellsSimd128(const std::uint8_t* averages, std::size_t cells, int cell_bytes,
                        const std::uint8_t (*order)[32], const std::uint8_t (*fill)[32], std::uint8_t* top,
                        std::uint8_t* bottom) {
  if (cell_bytes > 32) return false;
  const v128_t top_low = wasm_v128_load(order[0]), top_high = wasm_v128_load(order[0] + 16);
  const v128_t bottom_low = wasm_v128_load(order[1]), bottom_high = wasm_v128_load(order[1] + 16);
  const v128_t top_fill_low = wasm_v128_load(fill[0]), top_fill_high = wasm_v128_load(fill[0] + 16);
  const v128_t bottom_fill_low = wasm_v128_load(fill[1]), bottom_fill_high = wasm_v128_load(fill[1] + 16);
  for (std::size_t i = 0; i < cells; ++i, averages += 3, top += cell_bytes, bottom += cell_bytes) {
    const v128_t v = wasm_v128_load(averages);
    wasm_v128_store(top, wasm_v128_or(wasm_i8x16_swizzle(v, top_low), top_fill_low));
    wasm_v128_store(top + 16, wasm_v128_or(wasm_i8x16_swizzle(v, top_high), top_fill_high));
    wasm_v128_store(bottom, wasm_v128_or(wasm_i8x16_swizzle(v, bottom_low), bottom_fill_low));
    wasm_v128_store(bottom + 16, wasm_v128_or(wasm_i8x16_swizzle(v, bottom_high), bottom_fill_high));
  }
  return true;
}

// WebAssembly has no stores that bypass the caches: the copy is memcpy's
// (the bulk memory instruction where the build has it) and needs no fence.
constexpr RowKernels kSimd128{
    &SumRows16Simd128,    &AddCells16Simd128,  &AverageCells16Simd128, &AddAverageCells16Simd128,
    &ComposeCellsSimd128, &SpreadCellsSimd128, &CopyPortable,          &NoFence};

#endif  // QUELLMARK_SIMD128

}  // namespace

SpreadRuns SpreadRunsFor(int cell_bytes, const std::uint8_t (*order)[32], const std::uint8_t (*fill)[32]) {
  SpreadRuns runs;
  if (cell_bytes < 1 || cell_bytes > 32) return runs;
  const int common = std::gcd(cell_bytes, 32);
  runs.cell_bytes = cell_bytes;
  runs.cells = 32 / common;
  runs.runs = cell_bytes / common;
  std::memcpy(runs.cell_order, order, sizeof runs.cell_order);
  std::memcpy(runs.cell_fill, fill, sizeof runs.cell_fill);
  for (int q = 0; q < runs.runs; ++q) {
    const int first_cell = 32 * q / cell_bytes;
    runs.window[q] = static_cast<std::uint8_t>(3 * first_cell);
    for (int half = 0; half < 2; ++half)
      for (int k = 0; k < 32; ++k) {
        const int at = 32 * q + k, cell = at / cell_bytes, byte = at % cell_bytes;
        const std::uint8_t from = order[half][byte];
        const int index = from == 0x80 ? 0x80 : 3 * (cell - first_cell) + from;
        if (index != 0x80 && index >= 16) {  // past the window: no runs for cells this narrow
          runs.runs = 0;
          return runs;
        }
        runs.index[half][q][k] = static_cast<std::uint8_t>(index);
        runs.fill[half][q][k] = fill[half][byte];
        runs.any_fill = runs.any_fill || fill[half][byte] != 0;
      }
  }
  return runs;
}

CellDivisor CellDivisorFor(std::uint32_t samples) {
  CellDivisor d;
  samples = std::clamp<std::uint32_t>(samples, 1, 257);
  int bits = 0;  // ceil(log2 samples)
  while ((1u << bits) < samples) ++bits;
  d.samples = static_cast<std::uint16_t>(samples);
  d.magic = static_cast<std::uint16_t>((std::uint64_t{1} << 16) * ((1u << bits) - samples) / samples + 1);
  d.pre_shift = std::min(bits, 1);
  d.post_shift = std::max(bits - 1, 0);
  return d;
}

void DivideWholeCells(Vectors vectors, const std::uint16_t* totals, std::size_t cells, std::uint32_t samples,
                      std::uint8_t* averages) {
  KernelsFor(vectors).average_cells16(totals, cells, CellDivisorFor(samples), averages);
}

bool AddAndDivideWholeCells(Vectors vectors, const std::uint16_t* sums, std::size_t cells, int pixels, int bytes,
                            std::uint32_t samples, std::uint8_t* averages) {
  const RowKernels& kernels = KernelsFor(vectors);
  if (kernels.add_average_cells16 == nullptr) return false;
  kernels.add_average_cells16(sums, cells, pixels, bytes, CellDivisorFor(samples), averages);
  return true;
}

bool VectorsAvailable(Vectors vectors) {
  switch (vectors) {
    case Vectors::Best:
    case Vectors::Portable:
      return true;
#if defined(QUELLMARK_X86)
    case Vectors::Sse2:
      return __builtin_cpu_supports("sse2");
    case Vectors::Avx2:
      return HasAvx2();
#endif
#if defined(QUELLMARK_NEON)
    case Vectors::Neon:
      return HasNeon();
#endif
#if defined(QUELLMARK_SIMD128)
    case Vectors::Simd128:
      return true;
#endif
    default:
      return false;
  }
}

const RowKernels& KernelsFor(Vectors vectors) {
#if defined(QUELLMARK_X86)
  if (vectors == Vectors::Best) vectors = HasAvx2() ? Vectors::Avx2 : Vectors::Sse2;
  if (vectors == Vectors::Avx2 && !HasAvx2()) vectors = Vectors::Sse2;
  if (vectors == Vectors::Sse2 && !__builtin_cpu_supports("sse2")) vectors = Vectors::Portable;
  if (vectors == Vectors::Avx2) return kAvx2;
  if (vectors == Vectors::Sse2) return kSse2;
#elif defined(QUELLMARK_NEON)
  if ((vectors == Vectors::Best || vectors == Vectors::Neon) && HasNeon()) return kNeon;
#elif defined(QUELLMARK_SIMD128)
  if (vectors == Vectors::Best || vectors == Vectors::Simd128) return kSimd128;
#else
  (void)vectors;
#endif
  return kPortable;
}

}  // namespace line_art
