// The one way into the transforms' pixels: any rectangle of the result, in
// the whole picture's coordinates, painted from the source pixels it needs.
// The grid, the gap bands and the cells cut by the picture's edges are
// decided by the whole picture's size, so rectangles painted apart, in any
// order and on any threads, make the picture that is painted whole.
//
// The window paints its rows on the screen first, the command line bands of
// a file as they stream past, the GEGL operation the rectangles it is asked
// for; a click (stripe_transform.h) paints through it whenever cells have
// samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "line_art/stripe_settings.h"
#include "line_art/stripe_transform.h"
#include "platform/canvas.h"

namespace line_art {

class FastPathPainter;

// Columns [x, x + width) and rows [y, y + height) of a picture.
struct PictureArea {
  std::int64_t x = 0, y = 0, width = 0, height = 0;
  std::int64_t Right() const { return x + width; }
  std::int64_t Bottom() const { return y + height; }
  bool Empty() const { return width <= 0 || height <= 0; }
};

struct EngineOptions {
  FastPathOptions fast_path;
  // Cells cut by the picture's right or bottom edge average only the pixels
  // inside it (for selections); otherwise, as everywhere else, the part
  // outside counts white.
  bool clip_cells = false;
};

class StripeEngine {
 public:
  // `kind` with `settings` (CellsHaveSamples: else std::invalid_argument) on
  // a picture of `width` x `height`, whose source and target rows are stored
  // as `source_format` and `target_format` say: their sizes and forms, no
  // pixel is read. The target may be of another size than the picture (a
  // window's view on a picture); parts of it outside the picture are left as
  // they are. Everything that can fail allocating (std::bad_alloc) happens
  // here, except for rectangles cut across cells (Paint).
  StripeEngine(StripeKind kind, const StripeSettings& settings, std::int32_t width, std::int32_t height,
               const platform::ReadOnlyPixelRows& source_format, const platform::ReadOnlyPixelRows& target_format,
               const EngineOptions& options = {});
  ~StripeEngine();
  StripeEngine(const StripeEngine&) = delete;
  StripeEngine& operator=(const StripeEngine&) = delete;

  // The source pixels that `area` is painted from: its whole cells, within
  // the picture. Also the part of the result that a change to `area` of the
  // source reaches (gap bands depend on no pixel).
  PictureArea SourceOf(const PictureArea& area) const;
  // The same for `settings` (CellsHaveSamples) on a picture of that size,
  // without an engine.
  static PictureArea CellsAround(const StripeSettings& settings, std::int64_t width, std::int64_t height,
                                 const PictureArea& area);
  // Rows of one grid row: bands of whole grid rows (a multiple of this from
  // the top, ending on one or at the bottom) are painted in place, fastest.
  std::int32_t CellHeight() const;
  // How many areas can be painted at once, each by its own worker.
  std::size_t Workers() const;

  // Paints `area` of the result (within the target) into `target`, which
  // holds its rows (first_row) from its column area.x on; from `source`,
  // which holds SourceOf(area) the same way (first_row, column
  // SourceOf(area).x on). Only `area` is written. When `area` is whole rows
  // of grid rows as above, `source` and `target` may be the same memory;
  // otherwise both must be plain 24-bit rows, and the cells are painted
  // into the worker's own memory first (std::bad_alloc when there is none,
  // with nothing written). Areas given to different `worker`s (below
  // Workers) may be painted at the same time.
  void Paint(const PictureArea& area, const platform::ReadOnlyPixelRows& source,
             const platform::WritablePixelRows& target, std::size_t worker);
  // The same on the engine's own threads: whole rows of grid rows are shared
  // among them; any other area is painted as worker 0 (so not while another
  // paints as worker 0).
  void Paint(const PictureArea& area, const platform::ReadOnlyPixelRows& source,
             const platform::WritablePixelRows& target);
  // Whether rows [first, end) are whole grid rows as above.
  bool RowsAligned(std::int64_t first, std::int64_t end) const;

 private:
  void PaintCells(const PictureArea& area, const platform::ReadOnlyPixelRows& source,
                  const platform::WritablePixelRows& target, std::size_t worker);
  void LayGapBands(const PictureArea& area, const platform::WritablePixelRows& target) const;
  void RedrawCutCells(const PictureArea& area, const PictureArea& cells, const platform::ReadOnlyPixelRows& source,
                      const platform::WritablePixelRows& painted) const;

  StripeKind kind_;
  StripeSettings settings_;
  std::int32_t width_, height_;
  EngineOptions options_;
  std::unique_ptr<FastPathPainter> painter_;
  std::int32_t target_width_ = 0, target_height_ = 0;
  std::vector<std::vector<std::uint8_t>> scratch_;  // each worker's cells, painted across
};

}  // namespace line_art
