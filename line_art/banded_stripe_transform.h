// A stripe transform for a picture that is read and written a band of rows
// at a time, such as a large file streamed from disk to disk: the picture of
// RunStripeTransform on the whole picture, band by band, in the bands' own
// memory, so that no pixel array of the picture's size is needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "line_art/stripe_transform.h"
#include "platform/canvas.h"

namespace line_art {

class RowByRowPainter;

class BandedStripeTransform {
 public:
  // The transform of a `w` x `h` picture of plain 24-bit rows (`format`: its
  // size and form; no rows are read), as `options` say (threads: the bands
  // painted at once). Null when the whole-picture transform is the one to
  // run: a field it refuses (it then gives the refusal) or cells with no
  // samples.
  static std::unique_ptr<BandedStripeTransform> Make(StripeKind kind, const FieldTexts& fields,
                                                     std::int32_t w, std::int32_t h,
                                                     const platform::ReadOnlyPixelRows& format,
                                                     const FastPathOptions& options);
  ~BandedStripeTransform();
  BandedStripeTransform(const BandedStripeTransform&) = delete;
  BandedStripeTransform& operator=(const BandedStripeTransform&) = delete;

  // Bands start on a multiple of this many rows.
  std::int32_t CellHeight() const { return cell_height_; }
  // How many bands can be painted at once, each by its own worker.
  std::size_t Workers() const;
  // Rows [first, end) in place: `first` a multiple of CellHeight, `end` too
  // or the picture's height; `rows` holds those rows (its first_row is
  // `first`). Workers below Workers() paint different bands at once.
  void PaintBand(std::int32_t first, std::int32_t end, const platform::WritablePixelRows& rows,
                 std::size_t worker) noexcept;

 private:
  BandedStripeTransform(std::unique_ptr<RowByRowPainter> painter, std::int32_t cell_height);

  std::unique_ptr<RowByRowPainter> painter_;
  std::int32_t cell_height_ = 1;
};

}  // namespace line_art
