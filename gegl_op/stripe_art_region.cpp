// Stripe art for one rectangle: the input of the rectangle's whole cells,
// turned into 24-bit rows, painted by the engine in full-picture coordinates
// (it decides the grid, the gap bands and the cut cells by the full picture's
// size), straight into the caller's output.
#include "gegl_op/stripe_art_region.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include "line_art/laid_over_background.h"
#include "line_art/stripe_engine.h"
#include "platform/canvas.h"

namespace {

// What one rectangle may hold in memory at once: its input, 24-bit copy and
// output stay below a few GB.
constexpr std::int64_t kMaxRegionPixels = std::int64_t{1} << 28;

// One channel laid over the background and rounded to 8 bits, as
// quellmark-cli does for a file of that depth: over the background in the
// file's own depth, rounded, then to 8 bits, rounded.
using line_art::LaidOverBackground;
using line_art::LaidOverBackground16;
// Floats hold 0 .. 1; what lies outside (and NaN) is clamped first.
inline double Clamp01(float v) { return v > 0 ? (v < 1 ? double{v} : 1.0) : 0.0; }
inline std::uint8_t OverFloat(float c, float a, std::uint8_t bg) {
  const double alpha = Clamp01(a);
  const double laid = Clamp01(c) * alpha + (bg / 255.0) * (1 - alpha);
  return static_cast<std::uint8_t>(std::min(255.0, std::floor(laid * 255 + 0.5)));
}

// One row of input to blue, green, red bytes.
template <typename T>
void ToBgr(const T* in, int channels, std::int32_t width, const std::uint8_t bg[3], std::uint8_t* out) {
  const bool grey = channels <= 2;
  const bool alpha = channels == 2 || channels == 4;
  for (std::int32_t x = 0; x < width; ++x, in += channels, out += 3) {
    for (int c = 0; c < 3; ++c) {  // c: red, green, blue
      const T value = in[grey ? 0 : c];
      std::uint8_t v;
      if constexpr (std::is_same_v<T, std::uint8_t>) {
        v = alpha ? LaidOverBackground(value, in[channels - 1], bg[c]) : value;
      } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        v = LaidOverBackground16(value, alpha ? in[channels - 1] : 65535, bg[c]);
      } else {
        v = OverFloat(value, alpha ? in[channels - 1] : 1.0f, bg[c]);
      }
      out[2 - c] = v;
    }
  }
}

// Memory kept by each thread for the next rectangle, so that a rendering of
// many rectangles does not map, zero and fault in fresh pages for each.
struct Scratch {
  std::unique_ptr<std::uint8_t[]> block[3];
  std::size_t size[3] = {0, 0, 0};
};
thread_local Scratch scratch;
// What stays kept after a rectangle: a few strips' worth.
constexpr std::size_t kKeptScratchBytes = std::size_t{32} << 20;

// The input of `cells` as blue, green, red rows, width * 3 bytes apart.
void InputRows(const QuellmarkStripeSettings& s, const QuellmarkInputPixels& input, std::int32_t width,
               std::int32_t height, std::uint8_t* rows) {
  for (std::int32_t y = 0; y < height; ++y) {
    const auto* in = static_cast<const std::uint8_t*>(input.data) + input.stride * y;
    std::uint8_t* out = rows + std::size_t{3} * width * y;
    switch (input.type) {
      case QUELLMARK_SAMPLES_U8:
        ToBgr(in, input.channels, width, s.background, out);
        break;
      case QUELLMARK_SAMPLES_U16:
        ToBgr(reinterpret_cast<const std::uint16_t*>(in), input.channels, width, s.background, out);
        break;
      case QUELLMARK_SAMPLES_FLOAT:
        ToBgr(reinterpret_cast<const float*>(in), input.channels, width, s.background, out);
        break;
    }
  }
}

line_art::StripeKind KindOf(const QuellmarkStripeSettings& s) {
  return s.mode == QUELLMARK_STRIPES_RGB ? line_art::StripeKind::Rgb : line_art::StripeKind::Cmy;
}

line_art::StripeSettings SettingsOf(const QuellmarkStripeSettings& s) {
  line_art::StripeSettings settings;
  settings.period = s.period;
  settings.gap = s.gap;
  settings.colour_width = s.colour_width;
  settings.red = s.background[0];
  settings.green = s.background[1];
  settings.blue = s.background[2];
  return settings;
}

// The engine of the last rectangles this thread painted, kept while the
// settings and the picture's size stay: the operation spreads strips of cells
// over GEGL's threads, each painted on its own thread's engine, which runs
// no threads of its own.
struct KeptEngine {
  QuellmarkStripeSettings settings{};
  std::int64_t width = -1, height = -1;
  std::unique_ptr<line_art::StripeEngine> engine;
};
thread_local KeptEngine kept;

line_art::StripeEngine& EngineFor(const QuellmarkStripeSettings& s, std::int64_t width, std::int64_t height) {
  if (kept.engine && kept.width == width && kept.height == height && kept.settings.mode == s.mode &&
      kept.settings.period == s.period && kept.settings.gap == s.gap && kept.settings.colour_width == s.colour_width &&
      kept.settings.clip_cells == s.clip_cells && std::memcmp(kept.settings.background, s.background, 3) == 0)
    return *kept.engine;
  kept.engine.reset();
  platform::ReadOnlyPixelRows format;
  format.width = static_cast<std::int32_t>(width);
  format.height = static_cast<std::int32_t>(height);
  format.step = static_cast<std::ptrdiff_t>(3 * width);
  line_art::EngineOptions options;
  options.fast_path.threads = 1;
  options.clip_cells = s.clip_cells != 0;
  kept.engine = std::make_unique<line_art::StripeEngine>(KindOf(s), SettingsOf(s), static_cast<std::int32_t>(width),
                                                         static_cast<std::int32_t>(height), format, format, options);
  kept.settings = s;
  kept.width = width;
  kept.height = height;
  return *kept.engine;
}

// The painted blue, green, red rows of `roi` to red, green, blue, in place.
void ToRgb(std::uint8_t* output, std::ptrdiff_t stride, const QuellmarkRect& roi) {
  for (std::int64_t y = 0; y < roi.height; ++y) {
    std::uint8_t* p = output + stride * y;
    for (std::int64_t x = 0; x < roi.width; ++x, p += 3) std::swap(p[0], p[2]);
  }
}

}  // namespace

extern "C" void* quellmark_stripe_scratch(int slot, std::size_t bytes) {
  if (scratch.size[slot] < bytes) {
    scratch.block[slot].reset();
    scratch.size[slot] = 0;
    scratch.block[slot].reset(new (std::nothrow) std::uint8_t[bytes]);
    if (!scratch.block[slot]) return nullptr;
    scratch.size[slot] = bytes;
  }
  return scratch.block[slot].get();
}

extern "C" void quellmark_stripe_scratch_trim(void) {
  for (int slot = 0; slot < 3; ++slot) {
    if (scratch.size[slot] > kKeptScratchBytes) {
      scratch.block[slot].reset();
      scratch.size[slot] = 0;
    }
  }
}

extern "C" int quellmark_stripe_settings_valid(const QuellmarkStripeSettings* s) {
  return s->period >= 1 && s->colour_width >= 1 && s->colour_width <= 0x7FFFFFFF / 3 && s->gap >= 0;
}

extern "C" QuellmarkRect quellmark_stripe_cells_around(const QuellmarkStripeSettings* s, std::int64_t picture_width,
                                                       std::int64_t picture_height, QuellmarkRect rect) {
  const line_art::PictureArea cells = line_art::StripeEngine::CellsAround(SettingsOf(*s), picture_width, picture_height,
                                                                          {rect.x, rect.y, rect.width, rect.height});
  if (cells.Empty()) return QuellmarkRect{rect.x, rect.y, 0, 0};
  return QuellmarkRect{cells.x, cells.y, cells.width, cells.height};
}

extern "C" int quellmark_stripe_region_fits(QuellmarkRect rect) {
  return rect.width <= kMaxRegionPixels && rect.height <= kMaxRegionPixels &&
         rect.width * rect.height <= kMaxRegionPixels;
}

extern "C" int quellmark_stripe_render(const QuellmarkStripeSettings* s, std::int64_t picture_width,
                                       std::int64_t picture_height, const QuellmarkInputPixels* input,
                                       std::uint8_t* output, std::ptrdiff_t output_stride, QuellmarkRect roi,
                                       char* error, std::size_t error_size) {
  std::string message;
  try {
    if (!quellmark_stripe_settings_valid(s)) {
      message = "stripe-art settings out of range";
    } else if (input->channels < 1 || input->channels > 4) {
      message = "stripe-art input has an unknown pixel layout";
    } else {
      const QuellmarkRect cells = quellmark_stripe_cells_around(s, picture_width, picture_height, roi);
      if (roi.width <= 0 || roi.height <= 0) return 0;
      if (!quellmark_stripe_region_fits(cells)) {
        message = "cells too large for one region";
      } else {
        auto* rows = static_cast<std::uint8_t*>(
            quellmark_stripe_scratch(2, static_cast<std::size_t>(cells.width * cells.height * 3)));
        if (rows == nullptr) throw std::bad_alloc();
        const auto width = static_cast<std::int32_t>(cells.width), height = static_cast<std::int32_t>(cells.height);
        InputRows(*s, *input, width, height, rows);
        line_art::StripeEngine& engine = EngineFor(*s, picture_width, picture_height);
        platform::ReadOnlyPixelRows source{rows,    std::ptrdiff_t{width} * 3,         width, height, 24,
                                           nullptr, static_cast<std::int32_t>(cells.y)};
        platform::WritablePixelRows target{
            output, output_stride, static_cast<std::int32_t>(roi.width), static_cast<std::int32_t>(roi.height),
            24,     nullptr,       static_cast<std::int32_t>(roi.y)};
        engine.Paint({roi.x, roi.y, roi.width, roi.height}, source, target, 0);
        ToRgb(output, output_stride, roi);
        return 0;
      }
    }
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "stripe-art engine failed";
  }
  if (error != nullptr && error_size > 0) {
    const std::size_t length = std::min(message.size(), error_size - 1);
    std::memcpy(error, message.data(), length);
    error[length] = '\0';
  }
  return 1;
}
