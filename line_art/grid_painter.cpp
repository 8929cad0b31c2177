/*
 * Draws a click's picture step by step through the GridPainter interface. PaintInDrawingOrder
 * fills the background, then takes the grid row by row and cell by cell: it sums a cell's samples,
 * averages them and draws the strokes whose colours those averages choose. The gap bands come last
 * and cover the strokes. The canvas painter carries out these steps with single pixel reads and
 * one line per column or row, clipping samples and strokes to the pictures.
 */
#include "line_art/grid_painter.h"

#include "line_art/stripe_colouring.h"

#include <algorithm>

namespace line_art {

// The job keeps only a pointer to `colouring`, which must outlive it. last_band is added in 64
// bits, so a large n cannot overflow.
GridJob MakeGridJob(const GridSettings& settings, const StripeColouring& colouring, platform::TColor background,
                    std::int32_t w, std::int32_t h) {
  GridJob job;
  job.settings = settings;
  job.colouring = &colouring;
  job.background = background;
  job.w = w;
  job.h = h;
  job.last_band = std::int64_t{settings.n} + colouring.extra_gap_bands;
  return job;
}

void PaintInDrawingOrder(const GridJob& job, GridPainter& painter) {
  const GridSettings& s = job.settings;
  const std::int64_t width = painter.TargetWidth(), height = painter.TargetHeight();
  painter.FillBackground(job);

  // Grid rows and cells that lie wholly outside the target change nothing and
  // are passed over; with cw < 1 no cell has a column, with t < 1 no sample.
  std::int64_t rows = 0;
  if (s.n >= 0 && s.cw >= 1) {
    // Height 100 and t = 30 leave (100 + 29) / 30 = 4 rows that start inside the target, even if n
    // is larger.
    rows = s.t > 0 ? std::min<std::int64_t>(std::int64_t{s.n} + 1, (height + s.t - 1) / s.t)
                   : std::int64_t{s.n} + 1;  // t < 0 leaves n <= 0
  }
  const std::int64_t cells = s.cw >= 1 ? CellsStartingBefore(s, width) : 0;
  const CellAverager averager(s);
  const bool sampled = s.t > 0;
  for (std::int64_t k = 0; k < rows; ++k) {
    for (std::int64_t i = 0; i < cells; ++i) {
      VisibleSums sums;
      // Without samples the sums and count stay 0 and go to the averager as they are.
      if (sampled) {
        const std::int64_t left = CellLeft(s, i), top = k * s.t;
        sums = painter.SumInside(left, top, left + 3 * std::int64_t{s.cw}, top + s.t);
      }
      const std::int32_t averages[3] = {averager.Average(sums.red, sums.count),
                                        averager.Average(sums.green, sums.count),
                                        averager.Average(sums.blue, sums.count)};
      // The table index also serves as the stroke number for stroke_colour, so reordering the
      // table affects the colours as well as the drawing order.
      for (std::size_t stroke = 0; stroke < kStrokeTable.size(); ++stroke) {
        const StrokePlace& place = kStrokeTable[stroke];
        const std::int64_t x = ColumnLeft(s, i, place.column);
        const platform::TColor colour =
            job.colouring->stroke_colour(static_cast<int>(stroke), averages[static_cast<int>(place.driver)]);
        painter.Stroke(x, x + s.cw, HalfRows(s, k, place.half), colour);
      }
    }
  }
  for (const RowRange& band : GapBandRows(s, job.last_band, height)) painter.Bands(job, band);
}

namespace {

class CanvasPainter final : public GridPainter {
 public:
  CanvasPainter(const platform::TCanvas& source, platform::TCanvas& target) : source_(source), target_(target) {}

  std::int64_t TargetWidth() const override { return target_.Width(); }
  std::int64_t TargetHeight() const override { return target_.Height(); }

  // Draws with the pen and brush the target has at this point; job.background is not applied here.
  void FillBackground(const GridJob& job) override { target_.Rectangle(0, 0, job.w, job.h); }

  VisibleSums SumInside(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) override {
    VisibleSums sums;
    x1 = std::max<std::int64_t>(x1, 0);
    y1 = std::max<std::int64_t>(y1, 0);
    x2 = std::min<std::int64_t>(x2, source_.Width());
    y2 = std::min<std::int64_t>(y2, source_.Height());
    for (std::int64_t x = x1; x < x2; ++x) {
      for (std::int64_t y = y1; y < y2; ++y) {
        const platform::TColor c = source_.Pixels(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
        sums.red += platform::RedOf(c);
        sums.green += platform::GreenOf(c);
        sums.blue += platform::BlueOf(c);
      }
    }
    // Both ranges are tested because two negative lengths, such as -2 and -2, would multiply to a
    // count of 4.
    sums.count = x1 < x2 && y1 < y2 ? static_cast<std::uint64_t>((x2 - x1) * (y2 - y1)) : 0;
    return sums;
  }

  void Stroke(std::int64_t x1, std::int64_t x2, RowRange rows, platform::TColor colour) override {
    target_.Pen.Color = colour;
    // Columns outside the picture would draw nothing: they are not visited.
    // A line's rows are clipped to the 32-bit range that the canvas takes.
    const RowRange clipped{std::max<std::int64_t>(rows.begin, -1),
                           std::min<std::int64_t>(rows.end, std::int64_t{target_.Height()} + 1)};
    // An empty range has to stop here, as LineTo would draw upwards from begin to an end above it.
    if (clipped.begin >= clipped.end) return;
    x1 = std::max<std::int64_t>(x1, 0);
    x2 = std::min<std::int64_t>(x2, target_.Width());
    for (std::int64_t x = x1; x < x2; ++x) {
      target_.MoveTo(static_cast<std::int32_t>(x), static_cast<std::int32_t>(clipped.begin));
      // LineTo leaves out its end point, so rows begin to end - 1 are drawn.
      target_.LineTo(static_cast<std::int32_t>(x), static_cast<std::int32_t>(clipped.end));
    }
  }

  void Bands(const GridJob& job, RowRange rows) override {
    target_.Pen.Color = job.background;
    for (std::int64_t y = rows.begin; y < rows.end; ++y) {
      target_.MoveTo(0, static_cast<std::int32_t>(y));
      target_.LineTo(job.w, static_cast<std::int32_t>(y));
    }
  }

 private:
  const platform::TCanvas& source_;
  platform::TCanvas& target_;
};

}  // namespace

// The painter holds references, so both canvases must outlive it.
std::unique_ptr<GridPainter> MakeCanvasPainter(const platform::TCanvas& source, platform::TCanvas& target) {
  return std::make_unique<CanvasPainter>(source, target);
}

}  // namespace line_art
