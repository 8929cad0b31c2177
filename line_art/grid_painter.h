// The drawing side of a click. The drawing-order path walks the steps in their
// drawing order through the canvas operations (one pixel read per sample, one
// line per pixel column); the fast path writes the same picture row by row.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "line_art/cell_grid.h"
#include "platform/canvas.h"

namespace line_art {

// Sums of the samples of a cell that lie inside the source picture.
struct VisibleSums {
  std::uint64_t red = 0, green = 0, blue = 0;
  std::uint64_t count = 0;
};

// Everything a click has settled before its grid walk.
struct GridJob {
  GridSettings settings;
  const StripeColouring* colouring = nullptr;
  platform::TColor background = 0;
  std::int32_t w = 0, h = 0;  // the view's size
  std::int64_t last_band = -1;
};

class GridPainter {
 public:
  virtual ~GridPainter() = default;

  virtual std::int64_t TargetWidth() const = 0;
  virtual std::int64_t TargetHeight() const = 0;
  // Rectangle(0, 0, w, h) in the background colour.
  virtual void FillBackground(const GridJob& job) = 0;
  // The samples of columns [x1, x2) and rows [y1, y2) that lie inside the source.
  virtual VisibleSums SumInside(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) = 0;
  // Columns [x1, x2), rows [y1, y2) in a stroke's colour, as vertical lines.
  virtual void Stroke(std::int64_t x1, std::int64_t x2, RowRange rows, platform::TColor colour) = 0;
  // Rows [y1, y2), columns 0 .. w-1, in the background colour, as horizontal lines.
  virtual void Bands(const GridJob& job, RowRange rows) = 0;
};

// The job of a click whose fields gave `settings`: `colouring`'s strokes on
// a view of w x h, its fill and bands in `background`.
GridJob MakeGridJob(const GridSettings& settings, const StripeColouring& colouring, platform::TColor background,
                    std::int32_t w, std::int32_t h);

// Whether the cells have samples (t >= 1 and cw >= 1): only then can the
// fast path draw them.
inline bool CellsHaveSamples(const GridSettings& settings) { return settings.t >= 1 && settings.cw >= 1; }

// The fill, the grid walk and the gap bands in their drawing order.
void PaintInDrawingOrder(const GridJob& job, GridPainter& painter);

std::unique_ptr<GridPainter> MakeCanvasPainter(const platform::TCanvas& source, platform::TCanvas& target);

}  // namespace line_art
