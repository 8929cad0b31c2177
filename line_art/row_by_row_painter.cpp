// The fast path: the picture of PaintInDrawingOrder for t >= 1 and cw >= 1,
// written in one pass. Each grid row adds up its source rows column by column
// (a loop over contiguous bytes), averages its cells from those column sums,
// composes one top and one bottom pattern row, and copies them into its target
// rows. Pixels that the grid or a band covers are never filled first.
#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "line_art/grid_painter.h"

namespace line_art {
namespace {

// Larger than the caches of the machines the tool runs on.
constexpr std::uint64_t kLargePicture = std::uint64_t{32} << 20;

// A pixel as stored, as a word whose bytes in memory are blue, green, red and
// (the fourth byte of a 32-bit pixel) 0, so that copying its first 3 or 4
// bytes writes one pixel.
std::uint32_t StoredPixel(platform::TColor colour) {
  const std::uint8_t bytes[4] = {platform::BlueOf(colour), platform::GreenOf(colour),
                                 platform::RedOf(colour), 0};
  std::uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

void RepeatPixel(std::uint8_t* out, std::int64_t pixels, std::uint32_t stored, int bpp) {
  for (std::int64_t x = 0; x < pixels; ++x, out += bpp) std::memcpy(out, &stored, static_cast<std::size_t>(bpp));
}

// Adds rows [y1, y2) of the source, byte by byte, into `sums`: loops over
// contiguous bytes that the compiler turns into vector code, taking up to four
// rows at a time so that the sums are read and written once per four rows.
template <typename Sum>
void AddRows(const platform::ReadOnlyBgrRows& source, std::int64_t y1, std::int64_t y2, std::size_t bytes,
             std::vector<Sum>& sums) {
  sums.assign(bytes, 0);
  Sum* __restrict out = sums.data();
  const auto row = [&](std::int64_t y) -> const std::uint8_t* { return source.Row(static_cast<std::int32_t>(y)); };
  std::int64_t y = y1;
  for (; y + 4 <= y2; y += 4) {
    const std::uint8_t* __restrict a = row(y);
    const std::uint8_t* __restrict b = row(y + 1);
    const std::uint8_t* __restrict c = row(y + 2);
    const std::uint8_t* __restrict d = row(y + 3);
    for (std::size_t j = 0; j < bytes; ++j)
      out[j] = static_cast<Sum>(out[j] + (Sum(a[j]) + Sum(b[j])) + (Sum(c[j]) + Sum(d[j])));
  }
  if (y2 - y == 3) {
    const std::uint8_t* __restrict a = row(y);
    const std::uint8_t* __restrict b = row(y + 1);
    const std::uint8_t* __restrict c = row(y + 2);
    for (std::size_t j = 0; j < bytes; ++j) out[j] = static_cast<Sum>(out[j] + (Sum(a[j]) + Sum(b[j])) + Sum(c[j]));
  } else if (y2 - y == 2) {
    const std::uint8_t* __restrict a = row(y);
    const std::uint8_t* __restrict b = row(y + 1);
    for (std::size_t j = 0; j < bytes; ++j) out[j] = static_cast<Sum>(out[j] + Sum(a[j]) + Sum(b[j]));
  } else if (y2 - y == 1) {
    const std::uint8_t* __restrict a = row(y);
    for (std::size_t j = 0; j < bytes; ++j) out[j] = static_cast<Sum>(out[j] + a[j]);
  }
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
// By column, then top (0) or bottom (1).
constexpr std::size_t kColumnDrivers[3][2] = {
    {DriverAt(0, Half::Top), DriverAt(0, Half::Bottom)},
    {DriverAt(1, Half::Top), DriverAt(1, Half::Bottom)},
    {DriverAt(2, Half::Top), DriverAt(2, Half::Bottom)},
};

// Copies a row into a picture too large for the caches. Streaming stores
// skip reading the target's old bytes, which a click never looks at.
void CopyToLargePicture(std::uint8_t* out, const std::uint8_t* from, std::size_t bytes) {
#if defined(__SSE2__)
  const std::size_t head = std::min(bytes, (16 - reinterpret_cast<std::uintptr_t>(out) % 16) % 16);
  std::memcpy(out, from, head);
  std::size_t j = head;
  for (; j + 16 <= bytes; j += 16)
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + j), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + j)));
  std::memcpy(out + j, from + j, bytes - j);
#else
  std::memcpy(out, from, bytes);
#endif
}

class RowComposer {
 public:
  RowComposer(const GridJob& job, const platform::ReadOnlyBgrRows& source, const platform::WritableBgrRows& target)
      : s_(job.settings), source_(source), target_(target), averager_(job.settings) {
    bpp_ = target.bytes_per_pixel;
    large_ = std::uint64_t(target.width) * std::uint64_t(target.height) * std::uint64_t(bpp_) >= kLargePicture;
    cell_width_ = 3 * std::int64_t{s_.cw};
    cells_ = CellsStartingBefore(s_, target.width);
    grid_width_ = std::min<std::int64_t>(target.width, cells_ * cell_width_);
    grid_height_ = std::min<std::int64_t>(target.height, (std::int64_t{s_.n} + 1) * s_.t);
    fill_width_ = std::clamp<std::int64_t>(job.w, 0, target.width);
    fill_height_ = std::clamp<std::int64_t>(job.h, 0, target.height);
    sampled_width_ = std::min<std::int64_t>(source.width, grid_width_);
    bands_ = GapBandRows(s_, job.last_band, target.height);

    background_row_.resize(static_cast<std::size_t>(fill_width_ * bpp_));
    RepeatPixel(background_row_.data(), fill_width_, StoredPixel(job.background), bpp_);
    // Each column half's stored pixel for every average, so that a cell
    // costs no calls.
    for (std::size_t column = 0; column < 3; ++column)
      for (const Half half : {Half::Top, Half::Bottom})
        for (std::int32_t average = 0; average < 256; ++average)
          column_pixels_[column][half == Half::Top ? 0 : 1][static_cast<std::size_t>(average)] = StoredPixel(
              job.colouring->stroke_colour(static_cast<int>(StrokeAt(column, half)), average));
    // One byte of slack for the last 4-byte store of a 3-byte pixel.
    top_row_.resize(static_cast<std::size_t>(grid_width_ * bpp_) + 1);
    bottom_row_.resize(top_row_.size());
  }

  void Paint() {
    const std::int64_t grid_rows = grid_height_ > 0 ? (grid_height_ + s_.t - 1) / s_.t : 0;
    for (std::int64_t k = 0; k < grid_rows; ++k) {
      ComposePatternRows(k);
      const std::int64_t top = k * s_.t;
      const std::int64_t end = std::min(top + s_.t, grid_height_);
      for (std::int64_t y = top; y < end; ++y)
        WriteRow(y, y - top < s_.ht ? top_row_.data() : bottom_row_.data());
    }
    for (std::int64_t y = grid_height_; y < target_.height; ++y) WriteRow(y, nullptr);
#if defined(__SSE2__)
    if (large_) _mm_sfence();  // the streamed rows are in place before anyone reads them
#endif
  }

 private:
  // Averages of every cell of grid row k that shows, and its two pattern rows.
  void ComposePatternRows(std::int64_t k) {
    const std::int64_t top = k * s_.t;
    const std::int64_t y1 = std::max<std::int64_t>(top, 0);
    const std::int64_t y2 = std::min<std::int64_t>(top + s_.t, source_.height);
    const std::int64_t sampled_rows = std::max<std::int64_t>(y2 - y1, 0);
    const std::int64_t columns = sampled_rows > 0 ? std::max<std::int64_t>(sampled_width_, 0) : 0;
    const auto bytes = static_cast<std::size_t>(columns * source_.bytes_per_pixel);
    // The narrowest sums that cannot overflow: 16 bits hold 257 rows of 255,
    // 32 bits 16843009 rows.
    if (sampled_rows <= 257) {
      AddRows(source_, y1, y1 + sampled_rows, bytes, sums16_);
      ComposeFromSums(sums16_, columns, sampled_rows);
    } else if (sampled_rows <= std::numeric_limits<std::uint32_t>::max() / 255) {
      AddRows(source_, y1, y1 + sampled_rows, bytes, sums32_);
      ComposeFromSums(sums32_, columns, sampled_rows);
    } else {
      AddRows(source_, y1, y1 + sampled_rows, bytes, sums64_);
      ComposeFromSums(sums64_, columns, sampled_rows);
    }
  }

  template <typename Sum>
  void ComposeFromSums(const std::vector<Sum>& sums, std::int64_t columns, std::int64_t sampled_rows) {
    if (bpp_ == 3) ComposeFromSums<Sum, 3>(sums, columns, sampled_rows);
    else ComposeFromSums<Sum, 4>(sums, columns, sampled_rows);
  }

  template <typename Sum, int Bpp>
  void ComposeFromSums(const std::vector<Sum>& sums, std::int64_t columns, std::int64_t sampled_rows) {
    const int sbpp = source_.bytes_per_pixel;
    const std::int64_t cw = s_.cw;
    for (std::int64_t i = 0; i < cells_; ++i) {
      const std::int64_t left = i * cell_width_;
      const std::int64_t right = std::min(left + cell_width_, columns);
      std::uint64_t blue = 0, green = 0, red = 0, count = 0;
      for (std::int64_t x = left; x < right; ++x) {
        const Sum* column = sums.data() + x * sbpp;
        blue += column[0];
        green += column[1];
        red += column[2];
      }
      if (right > left) count = static_cast<std::uint64_t>((right - left) * sampled_rows);
      const std::int32_t averages[3] = {averager_.Average(red, count), averager_.Average(green, count),
                                        averager_.Average(blue, count)};
      // Columns left to right, so that the 4-byte stores of 3-byte pixels
      // only ever spill into the pixel written next (or the row's slack).
      std::uint8_t* top = top_row_.data() + left * Bpp;
      std::uint8_t* bottom = bottom_row_.data() + left * Bpp;
      const std::int64_t shown = std::min(cell_width_, grid_width_ - left);
      for (std::size_t column = 0; column < 3; ++column) {
        const std::uint32_t top_pixel =
            column_pixels_[column][0][static_cast<std::size_t>(averages[kColumnDrivers[column][0]])];
        const std::uint32_t bottom_pixel =
            column_pixels_[column][1][static_cast<std::size_t>(averages[kColumnDrivers[column][1]])];
        const std::int64_t from = static_cast<std::int64_t>(column) * cw;
        const std::int64_t to = std::min(from + cw, shown);
        for (std::int64_t x = from; x < to; ++x) {
          std::memcpy(top + x * Bpp, &top_pixel, 4);
          std::memcpy(bottom + x * Bpp, &bottom_pixel, 4);
        }
      }
    }
  }

  bool InBand(std::int64_t y) {
    while (next_band_ < bands_.size() && bands_[next_band_].end <= y) ++next_band_;
    return next_band_ < bands_.size() && bands_[next_band_].begin <= y;
  }

  // Row y: the pattern over the grid's columns (none below the grid) and the
  // fill beyond them within the view; a band covers the view's width instead.
  void WriteRow(std::int64_t y, const std::uint8_t* pattern) {
    std::uint8_t* out = target_.Row(static_cast<std::int32_t>(y));
    const std::int64_t pattern_width = pattern ? grid_width_ : 0;
    if (InBand(y)) {
      CopyBackground(out, 0, fill_width_);
      CopyPattern(out, pattern, fill_width_, pattern_width);
    } else {
      CopyPattern(out, pattern, 0, pattern_width);
      if (y < fill_height_) CopyBackground(out, pattern_width, fill_width_);
    }
  }

  void CopyPattern(std::uint8_t* out, const std::uint8_t* pattern, std::int64_t x1, std::int64_t x2) const {
    if (x1 < x2) Copy(out + x1 * bpp_, pattern + x1 * bpp_, static_cast<std::size_t>((x2 - x1) * bpp_));
  }

  // The background row is uniform and as wide as the view's fill.
  void CopyBackground(std::uint8_t* out, std::int64_t x1, std::int64_t x2) const {
    if (x1 < x2) Copy(out + x1 * bpp_, background_row_.data(), static_cast<std::size_t>((x2 - x1) * bpp_));
  }

  void Copy(std::uint8_t* out, const std::uint8_t* from, std::size_t bytes) const {
    if (large_) CopyToLargePicture(out, from, bytes);
    else std::memcpy(out, from, bytes);
  }

  const GridSettings& s_;
  platform::ReadOnlyBgrRows source_;
  platform::WritableBgrRows target_;
  CellAverager averager_;
  int bpp_ = 3;
  bool large_ = false;
  std::int64_t cell_width_ = 0, cells_ = 0;
  std::int64_t grid_width_ = 0, grid_height_ = 0;
  std::int64_t fill_width_ = 0, fill_height_ = 0;
  std::int64_t sampled_width_ = 0;
  std::vector<RowRange> bands_;
  std::size_t next_band_ = 0;
  std::vector<std::uint8_t> background_row_, top_row_, bottom_row_;
  std::uint32_t column_pixels_[3][2][256] = {};
  std::vector<std::uint16_t> sums16_;
  std::vector<std::uint32_t> sums32_;
  std::vector<std::uint64_t> sums64_;
};

}  // namespace

void PaintRowByRow(const GridJob& job, const platform::ReadOnlyBgrRows& source,
                   const platform::WritableBgrRows& target) {
  RowComposer(job, source, target).Paint();
}

}  // namespace line_art
