// The fast path: the picture of PaintInDrawingOrder for t >= 1 and cw >= 1,
// written in one pass. Each grid row adds up its source rows column by column
// (a loop over contiguous bytes), averages its cells from those column sums,
// composes one top and one bottom pattern row, and copies them into its target
// rows. Pixels that the grid or a band covers are never filled first.
#include <algorithm>
#include <cstring>
#include <limits>

#include "line_art/grid_painter.h"

namespace line_art {
namespace {

void RepeatPixel(std::uint8_t* out, std::int64_t pixels, platform::TColor colour, int bpp) {
  const std::uint8_t b[4] = {platform::BlueOf(colour), platform::GreenOf(colour),
                             platform::RedOf(colour), 0};
  for (std::int64_t x = 0; x < pixels; ++x, out += bpp)
    for (int c = 0; c < bpp; ++c) out[c] = b[c];
}

// Adds rows [y1, y2) of the source, byte by byte, into `sums`.
template <typename Sum>
void AddRows(const platform::BgrRows& source, std::int64_t y1, std::int64_t y2, std::size_t bytes,
             std::vector<Sum>& sums) {
  sums.assign(bytes, 0);
  Sum* out = sums.data();
  for (std::int64_t y = y1; y < y2; ++y) {
    const std::uint8_t* in = source.Row(static_cast<std::int32_t>(y));
    for (std::size_t j = 0; j < bytes; ++j) out[j] += in[j];
  }
}

class RowComposer {
 public:
  RowComposer(const GridJob& job, const platform::BgrRows& source, const platform::BgrRows& target)
      : job_(job), s_(job.settings), source_(source), target_(target), averager_(job.settings) {
    bpp_ = target.bytes_per_pixel;
    cell_width_ = 3 * std::int64_t{s_.cw};
    cells_ = CellsStartingBefore(s_, target.width);
    grid_width_ = std::min<std::int64_t>(target.width, cells_ * cell_width_);
    grid_height_ = std::min<std::int64_t>(target.height, (std::int64_t{s_.n} + 1) * s_.t);
    fill_width_ = std::clamp<std::int64_t>(job.w, 0, target.width);
    fill_height_ = std::clamp<std::int64_t>(job.h, 0, target.height);
    sampled_width_ = std::min<std::int64_t>(source.width, grid_width_);
    bands_ = GapBandRows(s_, job.last_band, target.height);

    background_row_.resize(static_cast<std::size_t>(fill_width_ * bpp_));
    RepeatPixel(background_row_.data(), fill_width_, job.background, bpp_);
    top_row_.resize(static_cast<std::size_t>(grid_width_ * bpp_));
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
    // 32-bit column sums hold up to 16843009 rows of 255.
    if (sampled_rows <= std::numeric_limits<std::uint32_t>::max() / 255) {
      AddRows(source_, y1, y1 + sampled_rows, bytes, narrow_sums_);
      ComposeFromSums(narrow_sums_, columns, sampled_rows);
    } else {
      AddRows(source_, y1, y1 + sampled_rows, bytes, wide_sums_);
      ComposeFromSums(wide_sums_, columns, sampled_rows);
    }
  }

  template <typename Sum>
  void ComposeFromSums(const std::vector<Sum>& sums, std::int64_t columns, std::int64_t sampled_rows) {
    const int sbpp = source_.bytes_per_pixel;
    for (std::int64_t i = 0; i < cells_; ++i) {
      const std::int64_t left = i * cell_width_;
      const std::int64_t right = std::min(left + cell_width_, columns);
      VisibleSums cell;
      for (std::int64_t x = left; x < right; ++x) {
        const Sum* column = sums.data() + x * sbpp;
        cell.blue += column[0];
        cell.green += column[1];
        cell.red += column[2];
      }
      if (right > left) cell.count = static_cast<std::uint64_t>((right - left) * sampled_rows);
      const std::int32_t averages[3] = {averager_.Average(cell.red, cell.count),
                                        averager_.Average(cell.green, cell.count),
                                        averager_.Average(cell.blue, cell.count)};
      for (std::size_t stroke = 0; stroke < kStrokeTable.size(); ++stroke) {
        const StrokePlace& place = kStrokeTable[stroke];
        const platform::TColor colour = job_.colouring->stroke_colour(
            static_cast<int>(stroke), averages[static_cast<int>(place.driver)]);
        const std::int64_t x1 = ColumnLeft(s_, i, place.column);
        const std::int64_t x2 = std::min(x1 + s_.cw, grid_width_);
        if (x1 >= x2) continue;
        auto& row = place.half == Half::Top ? top_row_ : bottom_row_;
        RepeatPixel(row.data() + x1 * bpp_, x2 - x1, colour, bpp_);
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
    if (x1 < x2)
      std::memcpy(out + x1 * bpp_, pattern + x1 * bpp_, static_cast<std::size_t>((x2 - x1) * bpp_));
  }

  // The background row is uniform and as wide as the view's fill.
  void CopyBackground(std::uint8_t* out, std::int64_t x1, std::int64_t x2) const {
    if (x1 < x2)
      std::memcpy(out + x1 * bpp_, background_row_.data(), static_cast<std::size_t>((x2 - x1) * bpp_));
  }

  const GridJob& job_;
  const GridSettings& s_;
  platform::BgrRows source_;
  platform::BgrRows target_;
  CellAverager averager_;
  int bpp_ = 3;
  std::int64_t cell_width_ = 0, cells_ = 0;
  std::int64_t grid_width_ = 0, grid_height_ = 0;
  std::int64_t fill_width_ = 0, fill_height_ = 0;
  std::int64_t sampled_width_ = 0;
  std::vector<RowRange> bands_;
  std::size_t next_band_ = 0;
  std::vector<std::uint8_t> background_row_, top_row_, bottom_row_;
  std::vector<std::uint32_t> narrow_sums_;
  std::vector<std::uint64_t> wide_sums_;
};

}  // namespace

void PaintRowByRow(const GridJob& job, const platform::BgrRows& source, const platform::BgrRows& target) {
  RowComposer(job, source, target).Paint();
}

}  // namespace line_art
