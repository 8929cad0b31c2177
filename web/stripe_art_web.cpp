// The page's pictures through the engine: RGBA rows read as laid over the
// background (at once, or laid into 24-bit rows first and kept), painted
// whole, written back as opaque RGBA.
#include "web/stripe_art_web.h"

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
    line_art::RgbaOverBackgroundToBgr(row + 4 * x, count, background_, bgr);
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

// The engine from `source` (laid 24-bit rows, or RGBA read as laid over the
// background) into opaque RGBA.
int Paint(const platform::ReadOnlyPixelRows& source, std::int32_t mode, std::int32_t period, std::int32_t gap,
          std::int32_t colour_width, std::uint32_t background, std::int32_t threads, std::uint8_t* rgba_out) {
  try {
    line_art::StripeSettings settings;
    settings.period = period;
    settings.gap = gap;
    settings.colour_width = colour_width;
    settings.red = static_cast<std::int32_t>(background >> 16 & 0xFF);
    settings.green = static_cast<std::int32_t>(background >> 8 & 0xFF);
    settings.blue = static_cast<std::int32_t>(background & 0xFF);
    const std::int32_t width = source.width, height = source.height;
    platform::WritablePixelRows target{
        rgba_out, std::ptrdiff_t{4} * width, width, height, 32, std::make_shared<RgbaOverBackground>(background), 0};
    line_art::EngineOptions options;
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    options.fast_path.threads = 1;
    (void)threads;
#else
    options.fast_path.threads = threads;
#endif
    line_art::StripeEngine engine(mode == 1 ? line_art::StripeKind::Rgb : line_art::StripeKind::Cmy, settings, width,
                                  height, source, target.ReadOnly(), options);
    engine.Paint({0, 0, width, height}, source, target);
    return 0;
  } catch (const std::bad_alloc&) {
    return Fail(2, "out of memory");
  } catch (const std::exception& e) {
    return Fail(3, e.what());
  }
}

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
  platform::ReadOnlyPixelRows source;
  source.row0 = laid;
  source.step = std::ptrdiff_t{3} * width;
  source.width = width;
  source.height = height;
  return Paint(source, mode, period, gap, colour_width, background, threads, rgba_out);
}

extern "C" const char* quellmark_web_message(void) { return message.c_str(); }
