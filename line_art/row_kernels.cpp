#include "line_art/row_kernels.h"

#include <cstring>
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

// ---- Portable ------------------------------------------------------------

void SumRows16Portable(const std::uint8_t* const* rows, int count, std::size_t bytes, bool add, std::uint16_t* sums) {
  for (std::size_t j = 0; j < bytes; ++j) {
    unsigned sum = add ? sums[j] : 0u;
    for (int r = 0; r < count; ++r) sum += rows[r][j];
    sums[j] = static_cast<std::uint16_t>(sum);
  }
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

bool NoComposeCells(const std::uint32_t*, std::size_t, int, int, std::uint8_t*) { return false; }

bool NoSpreadCells(const std::uint8_t*, std::size_t, int, const std::uint8_t (*)[32], const std::uint8_t (*)[32],
                   std::uint8_t*, std::uint8_t*) {
  return false;
}

void CopyPortable(std::uint8_t* out, const std::uint8_t* from, std::size_t bytes) { std::memcpy(out, from, bytes); }

void NoFence() {}

constexpr RowKernels kPortable{&SumRows16Portable, &AddCells16Portable, &NoComposeCells,
                               &NoSpreadCells,     &CopyPortable,       &NoFence};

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
  for (; j < bytes; ++j) {
    unsigned sum = add ? sums[j] : 0u;
    for (int r = 0; r < Rows; ++r) sum += row[r][j];
    sums[j] = static_cast<std::uint16_t>(sum);
  }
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

// 4-byte pixels only: SSE2 moves whole 32-bit lanes, not bytes.
__attribute__((target("sse2"))) bool ComposeCellsSse2(const std::uint32_t* values, std::size_t cells, int cw, int bytes,
                                                      std::uint8_t* out) {
  if (bytes != 4 || cw > 2) return false;
  const std::size_t cell_bytes = static_cast<std::size_t>(12 * cw);
  for (std::size_t i = 0; i < cells; ++i, out += cell_bytes) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 3 * i));
    if (cw == 1) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(v, v));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi32(v, v));
    }
  }
  return true;
}

__attribute__((target("sse2"))) void CopyStreamingSse2(std::uint8_t* out, const std::uint8_t* from, std::size_t bytes) {
  const std::size_t head = std::min(bytes, (16 - reinterpret_cast<std::uintptr_t>(out) % 16) % 16);
  std::memcpy(out, from, head);
  std::size_t j = head;
  for (; j + 64 <= bytes; j += 64) {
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

__attribute__((target("sse2"))) void FenceSse2() { _mm_sfence(); }

// SSE2 has no byte shuffle: cells are composed from their stored values.
constexpr RowKernels kSse2{&SumRows16Sse2, &AddCells16Sse2,    &ComposeCellsSse2,
                           &NoSpreadCells, &CopyStreamingSse2, &FenceSse2};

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
  for (; j < bytes; ++j) {
    unsigned sum = add ? sums[j] : 0u;
    for (int r = 0; r < Rows; ++r) sum += row[r][j];
    sums[j] = static_cast<std::uint16_t>(sum);
  }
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

constexpr RowKernels kAvx2{&SumRows16Avx2,   &AddCells16Sse2,    &ComposeCellsAvx2,
                           &SpreadCellsAvx2, &CopyStreamingAvx2, &FenceSse2};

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
  for (; j < bytes; ++j) {
    unsigned sum = add ? sums[j] : 0u;
    for (int r = 0; r < Rows; ++r) sum += row[r][j];
    sums[j] = static_cast<std::uint16_t>(sum);
  }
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

constexpr RowKernels kNeon{&SumRows16Neon,   &AddCells16Neon,    &ComposeCellsNeon,
                           &SpreadCellsNeon, &CopyStreamingNeon, &FenceNeon};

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

template <int Rows>
void SumRows16Simd128Fixed(const std::uint8_t* const* rows, std::size_t bytes, bool add, std::uint16_t* sums) {
  // The row pointers in registers: the stores to `sums` would make them be read again.
  const std::uint8_t* row[Rows];
  for (int r = 0; r < Rows; ++r) row[r] = rows[r];
  std::size_t j = 0;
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
  for (; j < bytes; ++j) {
    unsigned sum = add ? sums[j] : 0u;
    for (int r = 0; r < Rows; ++r) sum += row[r][j];
    sums[j] = static_cast<std::uint16_t>(sum);
  }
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
constexpr RowKernels kSimd128{&SumRows16Simd128,   &AddCells16Simd128, &ComposeCellsSimd128,
                              &SpreadCellsSimd128, &CopyPortable,      &NoFence};

#endif  // QUELLMARK_SIMD128

}  // namespace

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
