// The frei0r entry points of quellmark_stripe_art: a filter of RGBA8888
// frames, its five parameters, and one call into the engine on the whole
// frame. frei0r has no way to report an error, so a frame the engine cannot
// draw is filled with the background colour and the reason written to
// standard error, where the hosts show their plug-ins' messages.
#include <strings.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

extern "C" {
#include <frei0r.h>
}

#include "frei0r_filter/frame_canvas.h"
#include "line_art/stripe_transform.h"

#define F0R_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Sizes in pixels travel as frei0r doubles, which hosts keep in [0, 1]: a
// value is the number of pixels divided by this, so 0.006 is 6 pixels.
constexpr double kPixelsPerUnit = 1000.0;

enum Param { kMode, kPeriod, kGap, kColourWidth, kBackground, kParamCount };

struct Instance {
  std::int32_t width = 0, height = 0;
  // Set between frames only: frei0r lets one thread at a time into an
  // instance's parameter calls and update.
  line_art::StripeKind kind = line_art::StripeKind::Cmy;
  line_art::StripeSettings settings;  // period 6, gap 0, colour width 2, white
  std::string refused_mode;           // said once, though MLT sets it again every frame
  // The last size refused for each of period, gap and colour width, said once.
  double refused_size[3] = {0.0, 0.0, 0.0};
};

constexpr const char* kSizeNames[3] = {"period", "gap", "colour-width"};

// The nearest whole number of pixels to a host's value, at least lowest; a
// value that is not a number changes nothing. A value outside frei0r's [0, 1]
// is most likely pixels typed as they are (6 where 0.006 is meant): clamping
// it would silently draw 1000-pixel cells, so it is refused and said on
// standard error, the hosts' log, and the size kept.
void SetPixels(Instance& instance, int index, double value, std::int32_t lowest, std::int32_t& pixels) {
  if (std::isnan(value)) return;
  if (value < 0.0 || value > 1.0) {
    double& refused = instance.refused_size[index - kPeriod];
    if (refused != value) {
      refused = value;
      std::fprintf(stderr,
                   "quellmark_stripe_art: %s %g is outside 0 to 1, as frei0r sizes are pixels / 1000 "
                   "(0.006 is 6 pixels); kept %d pixels\n",
                   kSizeNames[index - kPeriod], value, static_cast<int>(pixels));
    }
    return;
  }
  const double scaled = std::floor(value * kPixelsPerUnit + 0.5);
  pixels = std::max(lowest, static_cast<std::int32_t>(scaled));
}

std::uint32_t ColourChannel(float value, std::uint32_t old) {
  if (std::isnan(value)) return old;
  return static_cast<std::uint32_t>(std::floor(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f));
}

void FillOpaque(std::uint32_t* out, const Instance& instance) {
  const platform::TColor bg = line_art::BackgroundOf(instance.settings);
  const std::uint32_t pixel = std::uint32_t{platform::RedOf(bg)} | (std::uint32_t{platform::GreenOf(bg)} << 8) |
                              (std::uint32_t{platform::BlueOf(bg)} << 16) | 0xFF000000u;
  const std::size_t count = static_cast<std::size_t>(instance.width) * static_cast<std::size_t>(instance.height);
  auto* bytes = reinterpret_cast<std::uint8_t*>(out);
  for (std::size_t i = 0; i < count; ++i) std::memcpy(bytes + 4 * i, &pixel, 4);
}

}  // namespace

F0R_EXPORT int f0r_init() { return 1; }

F0R_EXPORT void f0r_deinit() {}

F0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  info->name = "Quellmark stripe art";
  info->author = "Quellmark";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = 1;
  info->minor_version = 0;
  info->num_params = kParamCount;
  info->explanation =
      "Cuts the frame into cells and redraws each as three narrow colour columns (cyan, magenta, yellow or "
      "red, green, blue), with gap bands between rows of cells; the output is opaque";
}

F0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int index) {
  switch (index) {
    case kMode:
      *info = {"mode", F0R_PARAM_STRING, "cmy (cyan, magenta, yellow columns) or rgb (red, green, blue)"};
      return;
    case kPeriod:
      *info = {"period", F0R_PARAM_DOUBLE, "Height of a cell in pixels / 1000 (0.006: 6 pixels; 1 to 1000 pixels)"};
      return;
    case kGap:
      *info = {"gap", F0R_PARAM_DOUBLE, "Thickness of the gap bands in pixels / 1000 (0 to 1000 pixels)"};
      return;
    case kColourWidth:
      *info = {"colour-width", F0R_PARAM_DOUBLE,
               "Width of one colour column in pixels / 1000 (0.002: 2 pixels; 1 to 1000 pixels)"};
      return;
    case kBackground:
      *info = {"background", F0R_PARAM_COLOR, "Colour of the gap bands; transparent pixels are laid over it"};
      return;
    default:
      *info = {"", F0R_PARAM_DOUBLE, nullptr};
      return;
  }
}

F0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  // The engine counts pixels in 32-bit integers.
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return nullptr;
  auto* instance = new (std::nothrow) Instance;
  if (instance == nullptr) return nullptr;
  instance->width = static_cast<std::int32_t>(width);
  instance->height = static_cast<std::int32_t>(height);
  return instance;
}

F0R_EXPORT void f0r_destruct(f0r_instance_t instance) { delete static_cast<Instance*>(instance); }

F0R_EXPORT void f0r_set_param_value(f0r_instance_t handle, f0r_param_t param, int index) {
  auto* instance = static_cast<Instance*>(handle);
  if (instance == nullptr || param == nullptr) return;
  line_art::StripeSettings& settings = instance->settings;
  switch (index) {
    case kMode: {
      const char* text = *static_cast<const char* const*>(param);
      if (text == nullptr) return;
      if (strcasecmp(text, "cmy") == 0)
        instance->kind = line_art::StripeKind::Cmy;
      else if (strcasecmp(text, "rgb") == 0)
        instance->kind = line_art::StripeKind::Rgb;
      else if (instance->refused_mode != text) {
        try {
          instance->refused_mode = text;
        } catch (const std::bad_alloc&) {
          instance->refused_mode.clear();  // said again next time
        }
        std::fprintf(stderr, "quellmark_stripe_art: mode must be cmy or rgb, not \"%.40s\"; kept %s\n", text,
                     instance->kind == line_art::StripeKind::Rgb ? "rgb" : "cmy");
      }
      return;
    }
    case kPeriod:
      return SetPixels(*instance, index, *static_cast<const double*>(param), 1, settings.period);
    case kGap:
      return SetPixels(*instance, index, *static_cast<const double*>(param), 0, settings.gap);
    case kColourWidth:
      return SetPixels(*instance, index, *static_cast<const double*>(param), 1, settings.colour_width);
    case kBackground: {
      const auto& colour = *static_cast<const f0r_param_color_t*>(param);
      settings.red = static_cast<std::int32_t>(ColourChannel(colour.r, static_cast<std::uint32_t>(settings.red)));
      settings.green = static_cast<std::int32_t>(ColourChannel(colour.g, static_cast<std::uint32_t>(settings.green)));
      settings.blue = static_cast<std::int32_t>(ColourChannel(colour.b, static_cast<std::uint32_t>(settings.blue)));
      return;
    }
    default:
      return;
  }
}

F0R_EXPORT void f0r_get_param_value(f0r_instance_t handle, f0r_param_t param, int index) {
  const auto* instance = static_cast<const Instance*>(handle);
  if (instance == nullptr || param == nullptr) return;
  const line_art::StripeSettings& settings = instance->settings;
  switch (index) {
    case kMode:
      // frei0r hands out the plug-in's own text, which the host must not change.
      *static_cast<const char**>(param) = instance->kind == line_art::StripeKind::Rgb ? "rgb" : "cmy";
      return;
    case kPeriod:
      *static_cast<double*>(param) = settings.period / kPixelsPerUnit;
      return;
    case kGap:
      *static_cast<double*>(param) = settings.gap / kPixelsPerUnit;
      return;
    case kColourWidth:
      *static_cast<double*>(param) = settings.colour_width / kPixelsPerUnit;
      return;
    case kBackground:
      *static_cast<f0r_param_color_t*>(param) = {settings.red / 255.0f, settings.green / 255.0f,
                                                 settings.blue / 255.0f};
      return;
    default:
      return;
  }
}

// Reads the instance only: MLT may run one instance on several slices at once.
F0R_EXPORT void f0r_update(f0r_instance_t handle, double /*time*/, const std::uint32_t* inframe,
                           std::uint32_t* outframe) {
  const auto* instance = static_cast<const Instance*>(handle);
  if (instance == nullptr || inframe == nullptr || outframe == nullptr) return;
  const std::int32_t w = instance->width, h = instance->height;
  try {
    auto codec = std::make_shared<const frei0r_filter::RgbaOverBackground>(line_art::BackgroundOf(instance->settings));
    frei0r_filter::FrameCanvas working(reinterpret_cast<std::uint8_t*>(outframe), w, h, codec);
    // The engine's threads by default: hosts mostly call a filter from one thread.
    const line_art::FastPathOptions options;
    if (static_cast<const void*>(inframe) == static_cast<const void*>(outframe)) {
      // Every row is read before it is written, so a frame may be its own source.
      line_art::RunStripeTransform(instance->kind, instance->settings, w, h, working, working, options);
    } else {
      const frei0r_filter::FrameCanvas source(reinterpret_cast<const std::uint8_t*>(inframe), w, h, codec);
      line_art::RunStripeTransform(instance->kind, instance->settings, w, h, source, working, options);
    }
    return;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quellmark_stripe_art: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "quellmark_stripe_art: the frame could not be drawn\n");
  }
  FillOpaque(outframe, *instance);
}
