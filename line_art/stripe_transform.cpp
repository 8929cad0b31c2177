// Two drawing paths give the same picture. The fast path (RowByRowPainter)
// writes each target row once from column sums of the source rows; it runs
// whenever cells have samples (t >= 1, cw >= 1) and both canvases hand out
// their stored rows. The reference path (PaintInDrawingOrder over the canvas
// operations) runs otherwise: for settings that sample nothing, where it is
// cheap, and for canvases without rows.
#include "line_art/stripe_transform.h"

#include "line_art/grid_painter.h"
#include "line_art/grid_settings.h"
#include "line_art/row_by_row_painter.h"
#include "line_art/stripe_colouring.h"

namespace line_art {
namespace {

// Draws one click whose settings `read_settings` gives, once the background
// has been taken.
template <class ReadSettings>
void RunStripeTransform(const StripeColouring& colouring, platform::TColor background,
                        const ReadSettings& read_settings, std::int32_t w, std::int32_t h,
                        const platform::TCanvas& source, platform::TCanvas& working,
                        const FastPathOptions& options) {
  working.Brush.Color = background;
  working.Pen.Color = background;

  GridSettings settings;
  try {
    settings = read_settings();
  } catch (...) {
    // The background fill belongs before these fields are read. It is made
    // only here, where a field fails and the fill is all the click leaves, so
    // that a click that succeeds writes each pixel once. The fill is still the
    // first drawing, so a failed copy of shared pixels still ends the click
    // with the working picture unchanged.
    working.Rectangle(0, 0, w, h);
    throw;
  }
  const GridJob job = MakeGridJob(settings, colouring, background, w, h);

  const auto source_rows = CellsHaveSamples(settings) ? source.ReadableRows() : std::nullopt;
  const auto working_format = source_rows ? working.ReadableRows() : std::nullopt;
  if (working_format) {
    // Everything the fast path needs is made before the working picture is
    // touched, so that a failure to make it leaves the picture as it was.
    RowByRowPainter painter(job, *source_rows, *working_format, options);
    // When the fill covers the whole picture no old pixel survives the click,
    // so pixels shared with the source need not be copied first.
    const bool overwrite_all = w >= working.Width() && h >= working.Height();
    if (const auto working_rows = working.WritableRows(overwrite_all)) {
      // A view on a large picture shows its rows as soon as they are done.
      if (const auto shown = working.ShownRows())
        painter.Paint(*working_rows, shown->first, shown->second, [&working] { working.ShownRowsDrawn(); });
      else
        painter.Paint(*working_rows);
      working.Pen.Color = background;
      return;
    }
  }
  PaintInDrawingOrder(job, *MakeCanvasPainter(source, working));
  working.Pen.Color = background;
}

void RunStripeTransform(const StripeColouring& colouring, const FieldTexts& fields, std::int32_t w,
                        std::int32_t h, const platform::TCanvas& source, platform::TCanvas& working,
                        const FastPathOptions& options) {
  RunStripeTransform(
      colouring, ReadBackgroundColour(fields), [&] { return ReadGridSettings(fields, w, h); }, w, h, source,
      working, options);
}

}  // namespace

void TransformToCmy(const FieldTexts& fields, std::int32_t w, std::int32_t h,
                    const platform::TCanvas& source, platform::TCanvas& working) {
  RunStripeTransform(kCmyColouring, fields, w, h, source, working, FastPathOptions{});
}

void TransformToRgb(const FieldTexts& fields, std::int32_t w, std::int32_t h,
                    const platform::TCanvas& source, platform::TCanvas& working) {
  RunStripeTransform(kRgbColouring, fields, w, h, source, working, FastPathOptions{});
}

void RunStripeTransform(StripeKind kind, const FieldTexts& fields, std::int32_t w, std::int32_t h,
                        const platform::TCanvas& source, platform::TCanvas& working,
                        const FastPathOptions& options) {
  RunStripeTransform(ColouringOf(kind), fields, w, h, source, working, options);
}

void RunStripeTransform(StripeKind kind, const StripeValues& values, std::int32_t w, std::int32_t h,
                        const platform::TCanvas& source, platform::TCanvas& working,
                        const FastPathOptions& options) {
  RunStripeTransform(
      ColouringOf(kind), values.background,
      [&] { return GridSettingsOf(values.period, values.gap, values.colour_width, w, h); }, w, h, source, working,
      options);
}

}  // namespace line_art
