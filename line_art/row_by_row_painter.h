// The fast path: the picture of PaintInDrawingOrder for t >= 1 and cw >= 1,
// written in one pass over the rows. Its working memory is a few strips of a
// bounded number of columns for each thread, whatever the picture's width.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "line_art/grid_painter.h"
#include "line_art/stripe_transform.h"
#include "platform/canvas.h"

namespace line_art {

class RowByRowPainter {
 public:
  // Everything that can fail (memory for buffers and threads' state) happens
  // here, before the working picture is touched. `target` is the working
  // picture's rows as they are read, for its size and format.
  RowByRowPainter(const GridJob& job, const platform::ReadOnlyPixelRows& source,
                  const platform::ReadOnlyPixelRows& target, const FastPathOptions& options);
  ~RowByRowPainter();
  RowByRowPainter(const RowByRowPainter&) = delete;
  RowByRowPainter& operator=(const RowByRowPainter&) = delete;

  // Writes the picture into `target` (the same size and format as above).
  // Worker threads all finish before it returns; it throws nothing.
  void Paint(const platform::WritablePixelRows& target) noexcept;
  // The same picture for a target part of which is on the screen: the grid
  // rows that hold rows [shown_first, shown_end) first, then `shown_drawn`
  // (its failure is ignored: those rows are then shown with the rest), then
  // everything else.
  void Paint(const platform::WritablePixelRows& target, std::int64_t shown_first, std::int64_t shown_end,
             const std::function<void()>& shown_drawn) noexcept;

  // For a picture that is read and written a band of rows at a time: paints
  // rows [first, end) alone, `first` a multiple of the cell height t and
  // `end` too, or the picture's height. `source` and `target` hold those rows
  // only (see first_row) and may be the same memory. Bands go to different
  // `worker`s (below BandWorkers) to be painted at once; the painter's
  // threads are not used.
  std::size_t BandWorkers() const;
  void PaintBand(std::int64_t first, std::int64_t end, const platform::ReadOnlyPixelRows& source,
                 const platform::WritablePixelRows& target, std::size_t worker) noexcept;

 private:
  // Grid rows [first, end) on the painter's threads, all joined on return.
  void PaintGridRows(const platform::WritablePixelRows& target, std::int64_t first, std::int64_t end) noexcept;

  struct Plan;
  std::unique_ptr<Plan> plan_;
};

}  // namespace line_art
