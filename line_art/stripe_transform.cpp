// Two drawing paths give the same picture. The fast path (the stripe engine,
// row by row) writes each target row once from column sums of the source
// rows; it runs whenever cells have samples (t >= 1, cw >= 1) and both
// canvases hand out their stored rows. The drawing-order path
// (PaintInDrawingOrder over the canvas operations) runs otherwise: for
// settings that sample nothing, where it is cheap, and for canvases without
// rows.
#include "line_art/stripe_transform.h"

#include <algorithm>

#include "line_art/grid_painter.h"
#include "line_art/grid_settings.h"
#include "line_art/stripe_colouring.h"
#include "line_art/stripe_engine.h"

namespace line_art {
namespace {

// The fast path on the working canvas's rows: the rows on the screen first,
// so that the screen shows them while the rest is drawn.
void PaintRows(StripeEngine& engine, const platform::ReadOnlyPixelRows& source,
               const platform::WritablePixelRows& target, platform::TCanvas& working) {
  const std::int64_t width = target.width, height = target.height;
  const auto rows = [&](std::int64_t first, std::int64_t end) {
    if (first < end) engine.Paint({0, first, width, end - first}, source, target);
  };
  const auto shown = working.ShownRows();
  if (!shown) {
    rows(0, height);
    return;
  }
  const std::int64_t t = engine.CellHeight();
  const std::int64_t shown_first = std::clamp<std::int64_t>(shown->first, 0, height);
  const std::int64_t shown_end = std::clamp<std::int64_t>(shown->second, shown_first, height);
  const std::int64_t first = shown_first / t * t;
  const std::int64_t end = std::min(height, (shown_end + t - 1) / t * t);
  rows(first, end);
  try {
    working.ShownRowsDrawn();
  } catch (...) {
    // Showing them early failed: they are shown with the rest, as always.
  }
  rows(0, first);
  rows(end, height);
}

// Draws one click whose grid `read_grid` gives, once the background has been
// taken (`background_taken` says whether it has).
template <class ReadGrid>
void Draw(StripeKind kind, const ReadGrid& read_grid, const bool& background_taken, std::int32_t w, std::int32_t h,
          const platform::TCanvas& source, platform::TCanvas& working, const FastPathOptions& options) {
  StripeSettings settings;
  GridSettings grid;
  try {
    settings = read_grid();
    grid = GridSettingsOf(settings.period, settings.gap, settings.colour_width, w, h);
  } catch (...) {
    // The background fill belongs before these fields are read. It is made
    // only here, where a field fails and the fill is all the click leaves, so
    // that a click that succeeds writes each pixel once. The fill is still the
    // first drawing, so a failed copy of shared pixels still ends the click
    // with the working picture unchanged.
    if (background_taken) working.Rectangle(0, 0, w, h);
    throw;
  }
  const platform::TColor background = BackgroundOf(settings);

  const auto source_rows = CellsHaveSamples(grid) ? source.ReadableRows() : std::nullopt;
  const auto working_format = source_rows ? working.ReadableRows() : std::nullopt;
  if (working_format) {
    // Everything the fast path needs is made before the working picture is
    // touched, so that a failure to make it leaves the picture as it was.
    StripeEngine engine(kind, settings, w, h, *source_rows, *working_format, {options, false});
    // When the fill covers the whole picture no old pixel survives the click,
    // so pixels shared with the source need not be copied first.
    const bool overwrite_all = w >= working.Width() && h >= working.Height();
    if (const auto working_rows = working.WritableRows(overwrite_all)) {
      PaintRows(engine, *source_rows, *working_rows, working);
      working.Pen.Color = background;
      return;
    }
  }
  PaintInDrawingOrder(MakeGridJob(grid, ColouringOf(kind), background, w, h), *MakeCanvasPainter(source, working));
  working.Pen.Color = background;
}

}  // namespace

void RunStripeTransform(StripeKind kind, const SettingTexts& texts, std::int32_t w, std::int32_t h,
                        const platform::TCanvas& source, platform::TCanvas& working, const FastPathOptions& options) {
  bool background_taken = false;
  const auto take_background = [&](platform::TColor background) {
    working.Brush.Color = background;
    working.Pen.Color = background;
    background_taken = true;
  };
  Draw(
      kind, [&] { return ConvertSettings(texts, take_background); }, background_taken, w, h, source, working, options);
}

void RunStripeTransform(StripeKind kind, const StripeSettings& settings, std::int32_t w, std::int32_t h,
                        const platform::TCanvas& source, platform::TCanvas& working, const FastPathOptions& options) {
  working.Brush.Color = BackgroundOf(settings);
  working.Pen.Color = BackgroundOf(settings);
  const bool background_taken = true;
  Draw(
      kind, [&] { return settings; }, background_taken, w, h, source, working, options);
}

void TransformToCmy(const SettingTexts& texts, std::int32_t w, std::int32_t h, const platform::TCanvas& source,
                    platform::TCanvas& working) {
  RunStripeTransform(StripeKind::Cmy, texts, w, h, source, working, FastPathOptions{});
}

void TransformToRgb(const SettingTexts& texts, std::int32_t w, std::int32_t h, const platform::TCanvas& source,
                    platform::TCanvas& working) {
  RunStripeTransform(StripeKind::Rgb, texts, w, h, source, working, FastPathOptions{});
}

}  // namespace line_art
