// The page's pictures through the engine: RGBA rows read as laid over the
// background (at once, or laid into 24-bit rows first and kept), painted
// whole or a band of rows at a time, written back as opaque RGBA.
#include "web/stripe_art_web.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "line_art/laid_over_background.h"
#include "line_art/stripe_engine.h"
#include "platform/canvas.h"

namespace {

class RgbaOverBackground final : public platform::PixelCodec {
 public:
  explicit RgbaOverBackground(std::uint32_t rgb)
      : background_{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                    static_cast<std::uint8_t>(rgb)} {}

  void ToBgr(const std::uint8_t* row, std::int64_t x, std::int64_t count, std::uint8_t* bgr) const override {
#if defined(__wasm_simd128__)
    line_art::RgbaOverBackgroundToBgrSimd128(row + 4 * x, count, background_, bgr);
#else
    line_art::RgbaOverBackgroundToBgr(row + 4 * x, count, background_, bgr);
#endif
  }
  std::uint32_t StoredValue(platform::TColor colour) const override {
    return std::uint32_t{platform::RedOf(colour)} | (std::uint32_t{platform::GreenOf(colour)} << 8) |
           (std::uint32_t{platform::BlueOf(colour)} << 16) | 0xFF000000u;
  }

 private:
  std::uint8_t background_[3];  // red, green, blue
};

thread_local std::string message;

int Fail(int code, const char* why) {
  try {
    message = why;
  } catch (const std::bad_alloc&) {
    message.clear();
  }
  return code;
}

}  // namespace

namespace {

bool SettingsValid(std::int32_t width, std::int32_t height, std::int32_t mode, std::int32_t period, std::int32_t gap,
                   std::int32_t colour_width, std::int32_t threads) {
  return width >= 1 && height >= 1 && period >= 1 && gap >= 0 && colour_width >= 1 && colour_width <= 0x7FFFFFFF / 3 &&
         (mode == 0 || mode == 1) && threads >= 0;
}

// The engine for `source` (laid 24-bit rows, or RGBA read as laid over the
// background) painting opaque RGBA of the picture's size.
std::unique_ptr<line_art::StripeEngine> EngineFor(const platform::ReadOnlyPixelRows& source,
                                                  const std::shared_ptr<RgbaOverBackground>& stored, std::int32_t mode,
                                                  std::int32_t period, std::int32_t gap, std::int32_t colour_width,
                                                  std::uint32_t background, std::int32_t threads) {
  line_art::StripeSettings settings;
  settings.period = period;
  settings.gap = gap;
  settings.colour_width = colour_width;
  settings.red = static_cast<std::int32_t>(background >> 16 & 0xFF);
  settings.green = static_cast<std::int32_t>(background >> 8 & 0xFF);
  settings.blue = static_cast<std::int32_t>(background & 0xFF);
  const platform::ReadOnlyPixelRows target{
      nullptr, std::ptrdiff_t{4} * source.width, source.width, source.height, 32, stored, 0};
  line_art::EngineOptions options;
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
  options.fast_path.threads = 1;
  (void)threads;
#else
  options.fast_path.threads = threads;
#endif
  return std::make_unique<line_art::StripeEngine>(mode == 1 ? line_art::StripeKind::Rgb : line_art::StripeKind::Cmy,
                                                  settings, source.width, source.height, source, target, options);
}

// Rows [first, first + count) of `engine`'s picture into `rgba_out`, which
// holds them from its start.
void PaintRows(line_art::StripeEngine& engine, const platform::ReadOnlyPixelRows& source,
               const std::shared_ptr<RgbaOverBackground>& stored, std::int32_t first, std::int32_t count,
               std::uint8_t* rgba_out) {
  const platform::WritablePixelRows target{
      rgba_out, std::ptrdiff_t{4} * source.width, source.width, source.height, 32, stored, first};
  engine.Paint({0, first, source.width, count}, source, target);
}

int Paint(const platform::ReadOnlyPixelRows& source, std::int32_t mode, std::int32_t period, std::int32_t gap,
          std::int32_t colour_width, std::uint32_t background, std::int32_t threads, std::uint8_t* rgba_out) {
  try {
    const auto stored = std::make_shared<RgbaOverBackground>(background);
    const auto engine = EngineFor(source, stored, mode, period, gap, colour_width, background, threads);
    PaintRows(*engine, source, stored, 0, source.height, rgba_out);
    return 0;
  } catch (const std::bad_alloc&) {
    return Fail(2, "out of memory");
  } catch (const std::exception& e) {
    return Fail(3, e.what());
  }
}

platform::ReadOnlyPixelRows LaidRows(const std::uint8_t* laid, std::int32_t width, std::int32_t height) {
  platform::ReadOnlyPixelRows rows;
  rows.row0 = laid;
  rows.step = std::ptrdiff_t{3} * width;
  rows.width = width;
  rows.height = height;
  return rows;
}

// The banded redraw under way.
struct Bands {
  platform::ReadOnlyPixelRows source;
  std::shared_ptr<RgbaOverBackground> stored;
  std::unique_ptr<line_art::StripeEngine> engine;
  std::int32_t rows = 0;
};
thread_local Bands bands;

}  // namespace

extern "C" int quellmark_web_stripes(const std::uint8_t* rgba, std::int32_t width, std::int32_t height,
                                     std::int32_t mode, std::int32_t period, std::int32_t gap,
                                     std::int32_t colour_width, std::uint32_t background, std::int32_t threads,
                                     std::uint8_t* rgba_out) {
  if (!SettingsValid(width, height, mode, period, gap, colour_width, threads))
    return Fail(1, "stripe-art settings out of range");
  platform::ReadOnlyPixelRows source;
  source.row0 = rgba;
  source.step = std::ptrdiff_t{4} * width;
  source.width = width;
  source.height = height;
  source.bits_per_pixel = 32;
  try {
    source.codec = std::make_shared<RgbaOverBackground>(background);
  } catch (const std::bad_alloc&) {
    return Fail(2, "out of memory");
  }
  return Paint(source, mode, period, gap, colour_width, background, threads, rgba_out);
}

extern "C" int quellmark_web_lay_over(const std::uint8_t* rgba, std::int32_t width, std::int32_t height,
                                      std::uint32_t background, std::uint8_t* laid) {
  if (width < 1 || height < 1) return Fail(1, "stripe-art settings out of range");
  RgbaOverBackground(background).ToBgr(rgba, 0, std::int64_t{width} * height, laid);
  return 0;
}

extern "C" int quellmark_web_stripes_from_laid(const std::uint8_t* laid, std::int32_t width, std::int32_t height,
                                               std::int32_t mode, std::int32_t period, std::int32_t gap,
                                               std::int32_t colour_width, std::uint32_t background,
                                               std::int32_t threads, std::uint8_t* rgba_out) {
  if (!SettingsValid(width, height, mode, period, gap, colour_width, threads))
    return Fail(1, "stripe-art settings out of range");
  return Paint(LaidRows(laid, width, height), mode, period, gap, colour_width, background, threads, rgba_out);
}

extern "C" int quellmark_web_begin_bands(const std::uint8_t* laid, std::int32_t width, std::int32_t height,
                                         std::int32_t mode, std::int32_t period, std::int32_t gap,
                                         std::int32_t colour_width, std::uint32_t background, std::int32_t band_bytes,
                                         std::int32_t* band_rows) {
  quellmark_web_end_bands();
  if (!SettingsValid(width, height, mode, period, gap, colour_width, 1) || band_bytes < 1)
    return Fail(1, "stripe-art settings out of range");
  try {
    bands.source = LaidRows(laid, width, height);
    bands.stored = std::make_shared<RgbaOverBackground>(background);
    bands.engine = EngineFor(bands.source, bands.stored, mode, period, gap, colour_width, background, 1);
  } catch (const std::bad_alloc&) {
    return Fail(2, "out of memory");
  } catch (const std::exception& e) {
    return Fail(3, e.what());
  }
  // Whole grid rows, so that each band goes straight to the fast path.
  const std::int64_t grid_row_bytes = std::int64_t{4} * width * period;
  const std::int64_t grid_rows = std::max<std::int64_t>(1, band_bytes / grid_row_bytes);
  bands.rows = static_cast<std::int32_t>(std::min<std::int64_t>(height, grid_rows * period));
  *band_rows = bands.rows;
  return 0;
}

extern "C" int quellmark_web_paint_band(std::int32_t first, std::int32_t count, std::uint8_t* rgba_out) {
  const std::int32_t height = bands.source.height;
  if (!bands.engine || first < 0 || first % bands.rows != 0 || count != std::min(bands.rows, height - first) ||
      count < 1)
    return Fail(1, "not a band of the redraw under way");
  try {
    PaintRows(*bands.engine, bands.source, bands.stored, first, count, rgba_out);
    return 0;
  } catch (const std::bad_alloc&) {
    return Fail(2, "out of memory");
  } catch (const std::exception& e) {
    return Fail(3, e.what());
  }
}

extern "C" void quellmark_web_end_bands(void) {
  bands.engine.reset();
  bands.stored.reset();
  bands.source = {};
  bands.rows = 0;
}

extern "C" const char* quellmark_web_message(void) { return message.c_str(); }
