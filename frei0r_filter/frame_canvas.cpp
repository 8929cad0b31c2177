#include "frei0r_filter/frame_canvas.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "line_art/laid_over_background.h"

namespace frei0r_filter {

RgbaOverBackground::RgbaOverBackground(platform::TColor background)
    : background_{platform::RedOf(background), platform::GreenOf(background), platform::BlueOf(background)} {}

namespace {

// Pixels [from, count) one at a time: the loop every form ends with.
void ToBgrPortable(const std::uint8_t* in, std::int64_t from, std::int64_t count, const std::uint8_t* background,
                   std::uint8_t* bgr) {
  if (from < count) line_art::RgbaOverBackgroundToBgr(in + 4 * from, count - from, background, bgr + 3 * from);
}

#if defined(__x86_64__) || defined(__i386__)

// Four pixels at a time: opaque ones only reordered, others laid over the
// background in 16-bit lanes, (c * a + bg * (255 - a) + 127) / 255 with the
// division exact as (x + 1 + (x >> 8)) >> 8 for every x up to 65534.
__attribute__((target("ssse3"))) std::int64_t ToBgrSsse3(const std::uint8_t* in, std::int64_t count,
                                                         const std::uint8_t* background, std::uint8_t* bgr) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi8(-1);
  const __m128i bg =
      _mm_setr_epi16(background[0], background[1], background[2], 0, background[0], background[1], background[2], 0);
  const __m128i full = _mm_set1_epi16(255), half = _mm_set1_epi16(127), one = _mm_set1_epi16(1);
  const auto lay = [&](__m128i c) {
    const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, 0xFF), 0xFF);
    const __m128i x =
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(c, a), _mm_mullo_epi16(bg, _mm_sub_epi16(full, a))), half);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, one), _mm_srli_epi16(x, 8)), 8);
  };
  // Each step stores 16 bytes for 12: it stops while the 4 past the pixels still belong to them.
  std::int64_t i = 0;
  for (; i + 6 <= count; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
    if ((_mm_movemask_epi8(_mm_cmpeq_epi8(v, ones)) & 0x8888) != 0x8888)
      v = _mm_packus_epi16(lay(_mm_unpacklo_epi8(v, zero)), lay(_mm_unpackhi_epi8(v, zero)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bgr + 3 * i), _mm_shuffle_epi8(v, order));
  }
  return i;
}

bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}

#endif

}  // namespace

void RgbaOverBackground::ToBgr(const std::uint8_t* row, std::int64_t x, std::int64_t count, std::uint8_t* bgr) const {
  const std::uint8_t* in = row + 4 * x;
  std::int64_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (HasSsse3()) done = ToBgrSsse3(in, count, background_, bgr);
#endif
  ToBgrPortable(in, done, count, background_, bgr);
}

// Always opaque. Red 0x11, green 0x22, blue 0x33 give 0xFF332211, which a little-endian machine
// stores as 11 22 33 FF, the order ToBgr reads.
std::uint32_t RgbaOverBackground::StoredValue(platform::TColor colour) const {
  return std::uint32_t{platform::RedOf(colour)} | (std::uint32_t{platform::GreenOf(colour)} << 8) |
         (std::uint32_t{platform::BlueOf(colour)} << 16) | 0xFF000000u;
}

platform::TColor RgbaOverBackground::ColourOf(const std::uint8_t* pixel) const {
  std::uint8_t bgr[3];
  ToBgr(pixel, 0, 1, bgr);
  return platform::RgbColor(bgr[2], bgr[1], bgr[0]);
}

// With writable_ null, Fill returns at once and WritableRows gives nothing, so a const frame is
// never changed.
FrameCanvas::FrameCanvas(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                         std::shared_ptr<const RgbaOverBackground> codec)
    : pixels_(pixels), writable_(nullptr), width_(width), height_(height), codec_(std::move(codec)) {}

FrameCanvas::FrameCanvas(std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                         std::shared_ptr<const RgbaOverBackground> codec)
    : pixels_(pixels), writable_(pixels), width_(width), height_(height), codec_(std::move(codec)) {}

platform::TColor FrameCanvas::Pixels(std::int32_t x, std::int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return platform::kOutsideColor;
  return codec_->ColourOf(pixels_ + 4 * (std::int64_t{y} * width_ + x));
}

void FrameCanvas::Rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  Fill(x1, y1, x2, y2, Brush.Color);
  // The frame lies inside the rectangle, whose right and bottom edges are exclusive: corners 2,2
  // and 5,5 leave only pixel 3,3 in the brush colour. Without the size tests an empty rectangle
  // (x1 == x2) would still get a pen line one pixel wide.
  if (Pen.Color != Brush.Color && x1 < x2 && y1 < y2) {
    // Widened first, as adding 1 to the largest 32-bit coordinate would overflow.
    Fill(x1, y1, x2, std::int64_t{y1} + 1, Pen.Color);
    Fill(x1, std::int64_t{y2} - 1, x2, y2, Pen.Color);
    Fill(x1, y1, std::int64_t{x1} + 1, y2, Pen.Color);
    Fill(std::int64_t{x2} - 1, y1, x2, y2, Pen.Color);
  }
}

void FrameCanvas::DrawSpan(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
  Fill(x1, y1, x2, y2, Pen.Color);
}

// Clips to the frame, so callers may pass any coordinates; a span wholly outside ends up with its
// start at or past its end, and the loops do nothing.
void FrameCanvas::Fill(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2, platform::TColor colour) {
  if (writable_ == nullptr) return;
  x1 = std::max<std::int64_t>(x1, 0);
  y1 = std::max<std::int64_t>(y1, 0);
  x2 = std::min<std::int64_t>(x2, width_);
  y2 = std::min<std::int64_t>(y2, height_);
  const std::uint32_t value = codec_->StoredValue(colour);
  for (std::int64_t y = y1; y < y2; ++y)
    for (std::int64_t x = x1; x < x2; ++x) std::memcpy(writable_ + 4 * (y * width_ + x), &value, 4);
}

std::optional<platform::ReadOnlyPixelRows> FrameCanvas::ReadableRows() const { return RowsAt(pixels_); }

std::optional<platform::WritablePixelRows> FrameCanvas::WritableRows(bool /*overwrite_all*/) {
  if (writable_ == nullptr) return std::nullopt;
  return RowsAt(writable_);
}

template <typename Byte>
platform::PixelRowsOf<Byte> FrameCanvas::RowsAt(Byte* pixels) const {
  platform::PixelRowsOf<Byte> rows;
  rows.row0 = pixels;
  rows.step = std::ptrdiff_t{4} * width_;
  rows.width = width_;
  rows.height = height_;
  rows.bits_per_pixel = 32;
  rows.codec = codec_;
  return rows;
}

}  // namespace frei0r_filter
