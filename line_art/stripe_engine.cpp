// Areas of whole grid rows go straight to the fast path's bands. Any other
// area is painted as the picture of its whole cells alone: cells read only
// their own pixels and the picture's edges cut them where they cut the whole
// picture's, so that small picture, without gap bands, equals the whole
// result there; the gap bands are then laid in the whole picture's rows.
#include "line_art/stripe_engine.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "line_art/cell_grid.h"
#include "line_art/fast_path_painter.h"
#include "line_art/grid_painter.h"
#include "line_art/stripe_colouring.h"
#include "platform/wrap_arithmetic.h"

namespace line_art {
namespace {

// C++ division cuts toward zero, so one is taken off when there is a remainder and the signs
// differ: FloorDiv(-1, 6) is 0 - 1 = -1. Areas may start left of or above the picture, where plain
// division would pick the wrong cell.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }
std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return -FloorDiv(-a, b); }

// A worker's cells stay allocated for its next area up to this size.
constexpr std::size_t kKeptCellBytes = std::size_t{32} << 20;

bool IsPlain24Bit(const platform::ReadOnlyPixelRows& rows) { return rows.bits_per_pixel == 24 && !rows.codec; }

// Round(sum / count), ties to even, as a whole cell is averaged.
std::int32_t AverageOf(std::uint64_t sum, std::uint64_t count) {
  // Works on integers to keep ties exact; `count` must not be 0. 5 / 2 leaves q = 2 and remainder
  // 1, a tie with q even, so 2 stays; 7 / 2 ties at q = 3, which is odd, and becomes 4.
  std::uint64_t q = sum / count;
  const std::uint64_t r = sum % count;
  if (2 * r > count || (2 * r == count && (q & 1) != 0)) ++q;
  return static_cast<std::int32_t>(q);
}

void PutBgr(std::uint8_t* out, platform::TColor colour) {
  out[0] = platform::BlueOf(colour);
  out[1] = platform::GreenOf(colour);
  out[2] = platform::RedOf(colour);
}

}  // namespace

StripeEngine::StripeEngine(StripeKind kind, const StripeSettings& settings, std::int32_t width, std::int32_t height,
                           const platform::ReadOnlyPixelRows& source_format,
                           const platform::ReadOnlyPixelRows& target_format, const EngineOptions& options)
    : kind_(kind), settings_(settings), width_(width), height_(height), options_(options) {
  // Checked before anything is built: later code divides by the period and by three times the
  // colour width, which this keeps at 1 or more.
  if (!CellsHaveSamples(settings)) throw std::invalid_argument("stripe settings that sample nothing");
  const GridSettings grid = GridSettingsOf(settings.period, settings.gap, settings.colour_width, width, height);
  const GridJob job = MakeGridJob(grid, ColouringOf(kind), BackgroundOf(settings), width, height);
  painter_ = std::make_unique<FastPathPainter>(job, source_format, target_format, options.fast_path);
  // One buffer for each worker, empty until PaintCells first needs it. Workers() is this vector's
  // size, so a worker number must stay below it.
  scratch_.resize(painter_->BandWorkers());
  target_width_ = target_format.width;
  target_height_ = target_format.height;
}

// Defined here because the header only declares FastPathPainter, and unique_ptr needs the complete
// type to delete it.
StripeEngine::~StripeEngine() = default;

std::int32_t StripeEngine::CellHeight() const { return settings_.period; }

std::size_t StripeEngine::Workers() const { return scratch_.size(); }

bool StripeEngine::RowsAligned(std::int64_t first, std::int64_t end) const { return painter_->RowsAligned(first, end); }

PictureArea StripeEngine::SourceOf(const PictureArea& area) const {
  return CellsAround(settings_, width_, height_, area);
}

PictureArea StripeEngine::CellsAround(const StripeSettings& settings, std::int64_t width, std::int64_t height,
                                      const PictureArea& area) {
  // An area that needs no source gives a zero-sized one at its own position. The settings test
  // also keeps the divisions below from dividing by 0.
  if (area.Empty() || !CellsHaveSamples(settings)) return {area.x, area.y, 0, 0};
  const std::int64_t cell_w = 3 * std::int64_t{settings.colour_width}, cell_h = settings.period;
  // Start rounds down and end rounds up to cell borders, then both are clipped to the picture.
  // With colour width 2 a cell is 6 wide: columns 7 to 10 of a picture 10 wide or more need 6 up
  // to 12, cut to 10 if the picture ends there.
  const std::int64_t x0 = std::max<std::int64_t>(0, FloorDiv(area.x, cell_w) * cell_w);
  const std::int64_t y0 = std::max<std::int64_t>(0, FloorDiv(area.y, cell_h) * cell_h);
  const std::int64_t x1 = std::min<std::int64_t>(width, CeilDiv(area.Right(), cell_w) * cell_w);
  const std::int64_t y1 = std::min<std::int64_t>(height, CeilDiv(area.Bottom(), cell_h) * cell_h);
  if (x1 <= x0 || y1 <= y0) return {area.x, area.y, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

void StripeEngine::Paint(const PictureArea& area, const platform::ReadOnlyPixelRows& source,
                         const platform::WritablePixelRows& target) {
  // Only full-width whole grid rows can be shared among the painter's threads. With clip_cells
  // they can't, as the painter counts the part of a cut cell outside the picture as white.
  if (!options_.clip_cells && area.x == 0 && area.width == target_width_ &&
      painter_->RowsAligned(area.y, area.Bottom())) {
    painter_->PaintRows(area.y, area.Bottom(), source, target);
    return;
  }
  Paint(area, source, target, 0);
}

void StripeEngine::Paint(const PictureArea& area, const platform::ReadOnlyPixelRows& source,
                         const platform::WritablePixelRows& target, std::size_t worker) {
  const std::int64_t x0 = std::max<std::int64_t>(area.x, 0), y0 = std::max<std::int64_t>(area.y, 0);
  const PictureArea within{x0, y0, std::min<std::int64_t>(area.Right(), target_width_) - x0,
                           std::min<std::int64_t>(area.Bottom(), target_height_) - y0};
  if (within.Empty()) return;
  // The rows the target holds start at area.x; the painting at within.x,
  // which differs only where the area reaches left of the picture.
  platform::WritablePixelRows shifted = target;
  shifted.row0 += 3 * (within.x - area.x);
  // The same test as in the other overload, but on the clipped area, so one that reaches past the
  // target can still take the direct way. PaintBand runs as this worker alone.
  if (!options_.clip_cells && within.x == 0 && within.width == target_width_ &&
      painter_->RowsAligned(within.y, within.Bottom())) {
    painter_->PaintBand(within.y, within.Bottom(), source, shifted, worker);
    return;
  }
  PaintCells(within, source, shifted, worker);
}

void StripeEngine::PaintCells(const PictureArea& area, const platform::ReadOnlyPixelRows& source,
                              const platform::WritablePixelRows& target, std::size_t worker) {
  // Tested before any write. The byte offsets below count three bytes a pixel, and the cells are
  // cut at the picture's size while the area was clipped to the target's, so the two must agree.
  if (!IsPlain24Bit(source) || target.bits_per_pixel != 24 || target.codec || width_ != target_width_ ||
      height_ != target_height_)
    throw std::invalid_argument("an area across cells needs plain 24-bit rows of the picture's size");
  const PictureArea cells = SourceOf(area);
  if (cells.Empty()) return;
  const auto cells_width = static_cast<std::int32_t>(cells.width);
  const auto cells_height = static_cast<std::int32_t>(cells.height);

  std::vector<std::uint8_t>& memory = scratch_[worker];
  const std::size_t bytes =
      std::size_t{3} * static_cast<std::size_t>(cells.width) * static_cast<std::size_t>(cells.height);
  // Swapping with an empty vector frees the old buffer first, so the two never exist together and
  // no old pixels are copied over. A buffer that is already larger is used as it is.
  if (memory.size() < bytes) {
    std::vector<std::uint8_t>().swap(memory);
    memory.resize(bytes);
  }

  platform::ReadOnlyPixelRows cells_source;
  // Rows are renumbered so that the cells' first row is row 0. No column offset is needed, since
  // `source` starts at column cells.x.
  cells_source.row0 = source.Row(static_cast<std::int32_t>(cells.y));
  cells_source.step = source.step;
  cells_source.width = cells_width;
  cells_source.height = cells_height;
  platform::WritablePixelRows painted{
      memory.data(), std::ptrdiff_t{cells_width} * 3, cells_width, cells_height, 24, nullptr, 0};
  platform::ReadOnlyPixelRows painted_format{memory.data(), painted.step, cells_width, cells_height, 24, nullptr, 0};

  const GridSettings grid = GridSettingsOf(settings_.period, 0, settings_.colour_width, cells_width, cells_height);
  const GridJob job = MakeGridJob(grid, ColouringOf(kind_), BackgroundOf(settings_), cells_width, cells_height);
  FastPathOptions alone = options_.fast_path;
  alone.threads = 1;  // the callers spread areas over their own threads
  // A threshold that is never reached keeps streaming stores out of the scratch memory, which is
  // read back right after painting.
  alone.streaming_from_bytes = std::numeric_limits<std::uint64_t>::max();
  FastPathPainter(job, cells_source, painted_format, alone).Paint(painted);
  // Must come after the painting, which it overwrites, and before the copy. It averages from the
  // source, so the first painting doesn't disturb it.
  if (options_.clip_cells) RedrawCutCells(area, cells, cells_source, painted);

  // Scratch rows are packed without padding, so one offset finds the area's first pixel: with
  // cells 6 wide from column 6, column 7 of the second row lies at 3 * (1 * 6 + 1) = 21 bytes.
  for (std::int64_t y = area.y; y < area.Bottom(); ++y)
    std::memcpy(target.Row(static_cast<std::int32_t>(y)),
                memory.data() + 3 * ((y - cells.y) * cells.width + (area.x - cells.x)),
                static_cast<std::size_t>(3 * area.width));
  // Comes after the copy, which would otherwise cover the bands with cell pixels.
  LayGapBands(area, target);
  if (memory.size() > kKeptCellBytes) std::vector<std::uint8_t>().swap(memory);
}

void StripeEngine::LayGapBands(const PictureArea& area, const platform::WritablePixelRows& target) const {
  const GridSettings grid = GridSettingsOf(settings_.period, settings_.gap, settings_.colour_width, width_, height_);
  const std::int64_t last_band = std::int64_t{grid.n} + ColouringOf(kind_).extra_gap_bands;
  std::uint8_t background[3];
  PutBgr(background, BackgroundOf(settings_));
  for (std::int64_t y = area.y; y < area.Bottom(); ++y) {
    if (!InGapBand(grid, last_band, y)) continue;
    std::uint8_t* out = target.Row(static_cast<std::int32_t>(y));
    // Counts from 0, not area.x, because the target's rows begin at the area's left column.
    for (std::int64_t x = 0; x < area.width; ++x) std::memcpy(out + 3 * x, background, 3);
  }
}

// Paints the cells cut by the right or bottom edge again, averaging only pixels inside the
// picture. With cells 6 x 4 and a picture 10 wide, the last column of cells starts at 6 and a cell
// there divides by 4 * 4 = 16 pixels, not 24. Averages take the cell's whole visible part, but
// only pixels within `area` are written.
void StripeEngine::RedrawCutCells(const PictureArea& area, const PictureArea& cells,
                                  const platform::ReadOnlyPixelRows& source,
                                  const platform::WritablePixelRows& painted) const {
  const std::int64_t cell_w = 3 * std::int64_t{settings_.colour_width}, cell_h = settings_.period;
  const std::int64_t last_x = width_ / cell_w * cell_w;   // left of the cut column of cells
  const std::int64_t last_y = height_ / cell_h * cell_h;  // top of the cut row of cells
  const bool right_cut = last_x < width_, bottom_cut = last_y < height_;
  const std::int64_t ht = platform::Round(settings_.period / 2.0);
  const StripeColouring& colouring = ColouringOf(kind_);
  // Turns kStrokeTable round. Its six entries cover each pair of column and half once, so every
  // element gets set: stroke 3, column 0 at the bottom, goes to stroke_of[0][1].
  int stroke_of[3][2];  // by column and half (top, bottom): the stroke drawn there
  for (int i = 0; i < 6; ++i) {
    const StrokePlace& place = kStrokeTable[static_cast<std::size_t>(i)];
    stroke_of[place.column][place.half == Half::Top ? 0 : 1] = i;
  }
  for (std::int64_t top = FloorDiv(area.y, cell_h) * cell_h; top < area.Bottom(); top += cell_h) {
    const bool cut_row = bottom_cut && top == last_y;
    // In an uncut row only the last column of cells can be cut, so the row is skipped unless that
    // column exists and the area reaches it.
    if (!cut_row && !(right_cut && last_x < area.Right())) continue;
    // The bottom cut row redraws every cell the area touches; other rows start at the cut column.
    for (std::int64_t left = cut_row ? FloorDiv(area.x, cell_w) * cell_w : last_x; left < area.Right();
         left += cell_w) {
      const std::int64_t right = std::min(left + cell_w, std::int64_t{width_});
      const std::int64_t bottom = std::min(top + cell_h, std::int64_t{height_});
      std::uint64_t sums[3] = {0, 0, 0};  // blue, green, red
      for (std::int64_t y = top; y < bottom; ++y) {
        const std::uint8_t* p = source.Row(static_cast<std::int32_t>(y - cells.y)) + 3 * (left - cells.x);
        for (std::int64_t x = left; x < right; ++x, p += 3) {
          sums[0] += p[0];
          sums[1] += p[1];
          sums[2] += p[2];
        }
      }
      const auto count = static_cast<std::uint64_t>((right - left) * (bottom - top));
      // Sums are in stored byte order, blue first, while Driver counts from red, hence the
      // reversed indices.
      const std::int32_t average[3] = {AverageOf(sums[2], count), AverageOf(sums[1], count),
                                       AverageOf(sums[0], count)};  // by Driver: red, green, blue
      for (std::int64_t y = std::max(top, area.y); y < std::min(bottom, area.Bottom()); ++y) {
        const int half = y - top < ht ? 0 : 1;
        std::uint8_t* out = painted.Row(static_cast<std::int32_t>(y - cells.y));
        for (std::int64_t x = std::max(left, area.x); x < std::min(right, area.Right()); ++x) {
          // At most three colour widths lie between left and right, so the column is 0 to 2: with
          // width 2, offset 5 gives 2.
          const int stroke = stroke_of[(x - left) / settings_.colour_width][half];
          const auto driver = static_cast<int>(kStrokeTable[static_cast<std::size_t>(stroke)].driver);
          PutBgr(out + 3 * (x - cells.x), colouring.stroke_colour(stroke, average[driver]));
        }
      }
    }
  }
}

}  // namespace line_art
