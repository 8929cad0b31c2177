/*
 * Paints a stripe picture one band of rows at a time, each band overwritten in its own memory.
 * Make turns the text fields into grid settings and one painter for the full w x h picture, or
 * returns null when the whole-picture transform has to run instead. PaintBand then hands that
 * painter each band as both source and target.
 */
#include "line_art/banded_stripe_transform.h"

#include <limits>
#include <utility>

#include "line_art/grid_painter.h"
#include "line_art/grid_settings.h"
#include "line_art/row_by_row_painter.h"
#include "line_art/stripe_colouring.h"

namespace line_art {

std::unique_ptr<BandedStripeTransform> BandedStripeTransform::Make(StripeKind kind, const FieldTexts& fields,
                                                                   std::int32_t w, std::int32_t h,
                                                                   const platform::ReadOnlyPixelRows& format,
                                                                   const FastPathOptions& options) {
  platform::TColor background = 0;
  GridSettings settings;
  try {
    // The fields are read as the whole-picture transform reads them; where
    // that fails, it runs and fails in its own order.
    background = ReadBackgroundColour(fields);
    settings = ReadGridSettings(fields, w, h);
  } catch (...) {
    return nullptr;
  }
  if (!CellsHaveSamples(settings) || format.bits_per_pixel != 24 || format.codec) return nullptr;
  const GridJob job = MakeGridJob(settings, ColouringOf(kind), background, w, h);
  FastPathOptions band_options = options;
  // A band stays in the caches between its reading and its writing.
  band_options.streaming_from_bytes = std::numeric_limits<std::uint64_t>::max();
  // `format` describes source and target alike, because a band is painted over its own input.
  auto painter = std::make_unique<RowByRowPainter>(job, format, format, band_options);
  // The constructor is private, out of make_unique's reach, hence the plain new.
  return std::unique_ptr<BandedStripeTransform>(new BandedStripeTransform(std::move(painter), settings.t));
}

BandedStripeTransform::BandedStripeTransform(std::unique_ptr<RowByRowPainter> painter, std::int32_t cell_height)
    : painter_(std::move(painter)), cell_height_(cell_height) {}

// Defaulted here, where RowByRowPainter is complete: unique_ptr cannot delete the type the header
// merely declares.
BandedStripeTransform::~BandedStripeTransform() = default;

std::size_t BandedStripeTransform::Workers() const { return painter_->BandWorkers(); }

void BandedStripeTransform::PaintBand(std::int32_t first, std::int32_t end, const platform::WritablePixelRows& rows,
                                      std::size_t worker) noexcept {
  // A read-only view of the rows about to be overwritten. first_row goes along to place the band
  // in the picture: with `first` 12, row0 is picture row 12, not row 0.
  platform::ReadOnlyPixelRows source;
  source.row0 = rows.row0;
  source.step = rows.step;
  source.width = rows.width;
  source.height = rows.height;
  source.bits_per_pixel = rows.bits_per_pixel;
  source.first_row = rows.first_row;
  painter_->PaintBand(first, end, source, rows, worker);
}

}  // namespace line_art
