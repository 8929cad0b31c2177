// The fast path: the picture of PaintInDrawingOrder for t >= 1 and cw >= 1,
// written in one pass over the rows. Its working memory is a few strips of a
// bounded number of columns for each thread, whatever the picture's width.
#pragma once

#include <cstdint>
#include <memory>

#include "line_art/grid_painter.h"
#include "line_art/stripe_transform.h"
#include "platform/canvas.h"

namespace line_art {

class FastPathPainter {
 public:
  // Everything that can fail (memory for buffers and threads' state) happens
  // here, before the working picture is touched. `target` is the working
  // picture's rows as they are read, for its size and format.
  FastPathPainter(const GridJob& job, const platform::ReadOnlyPixelRows& source,
                  const platform::ReadOnlyPixelRows& target, const FastPathOptions& options);
  ~FastPathPainter();
  FastPathPainter(const FastPathPainter&) = delete;
  FastPathPainter& operator=(const FastPathPainter&) = delete;

  // Writes the picture into `target` (the same size and format as above),
  // reading the source given above. Worker threads all finish before it
  // returns; it throws nothing.
  void Paint(const platform::WritablePixelRows& target) noexcept;

  // Rows [first, end) alone, on the painter's threads: `first` a multiple
  // of the cell height t or below the grid, `end` too or the picture's
  // height. `source` and `target` hold at least those rows (see first_row)
  // and may be the same memory.
  void PaintRows(std::int64_t first, std::int64_t end, const platform::ReadOnlyPixelRows& source,
                 const platform::WritablePixelRows& target) noexcept;

  // The same on one worker's buffers and the calling thread, so that bands
  // given to different `worker`s (below BandWorkers) are painted at once.
  std::size_t BandWorkers() const;
  void PaintBand(std::int64_t first, std::int64_t end, const platform::ReadOnlyPixelRows& source,
                 const platform::WritablePixelRows& target, std::size_t worker) noexcept;

  // Whether rows [first, end) can be painted as above.
  bool RowsAligned(std::int64_t first, std::int64_t end) const;

 private:
  // Grid rows [first, end) on the painter's threads, all joined on return.
  void PaintGridRows(const platform::ReadOnlyPixelRows& source, const platform::WritablePixelRows& target,
                     std::int64_t first, std::int64_t end) noexcept;

  struct Plan;
  std::unique_ptr<Plan> plan_;
};

}  // namespace line_art
