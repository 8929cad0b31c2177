// The frei0r filter's own cost: quellmark_stripe_art loaded as a host loads
// it, drawing 1080p and 4K RGBA frames (CMY, period 8, gap 2, colour width 2,
// white, as bench/frei0r_bench.sh runs it in ffmpeg), against the engine on
// the same frame as a 24-bit picture plus one copy of the RGBA frame, on the
// threads the process may use (run it under taskset -c 0 and -c 0,1 for one
// and two cores). The two are timed in turn, frame after frame, and the
// median of each pair's ratio is printed beside the medians of both: a
// shared machine's drift moves both alike.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "line_art/stripe_transform.h"
#include "picture/picture.h"
#include "platform/usable_cpus.h"

namespace {

constexpr int kRounds = 41, kWarmUp = 3;

// The module built beside, or another build's named by QUELLMARK_FREI0R_MODULE (to hold two side by side).
struct Module {
  void* handle =
      dlopen(std::getenv("QUELLMARK_FREI0R_MODULE") ? std::getenv("QUELLMARK_FREI0R_MODULE") : QUELLMARK_FREI0R_MODULE,
             RTLD_NOW | RTLD_LOCAL);
  template <typename F>
  F Get(const char* name) const {
    return reinterpret_cast<F>(dlsym(handle, name));
  }
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <typename F>
double Milliseconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void Measure(const Module& m, int w, int h) {
  std::vector<std::uint32_t> in(static_cast<std::size_t>(w) * h), out(in.size(), 1), copy(in.size(), 1);
  std::mt19937 random(7);
  for (std::uint32_t& pixel : in) pixel = (random() & 0x00FFFFFFu) | 0xFF000000u;  // opaque, as video is

  f0r_instance_t instance = m.Get<f0r_instance_t (*)(unsigned, unsigned)>("f0r_construct")(w, h);
  const auto set = m.Get<void (*)(f0r_instance_t, f0r_param_t, int)>("f0r_set_param_value");
  const char* mode = "cmy";
  set(instance, &mode, 0);
  double period = 0.008, gap = 0.002, colour_width = 0.002;
  set(instance, &period, 1);
  set(instance, &gap, 2);
  set(instance, &colour_width, 3);
  f0r_param_color_t white{1.0f, 1.0f, 1.0f};
  set(instance, &white, 4);
  const auto update = m.Get<void (*)(f0r_instance_t, double, const std::uint32_t*, std::uint32_t*)>("f0r_update");

  picture::PictureFormat format;
  format.width = w;
  format.height = h;
  format.row_order = picture::RowOrder::TopDown;
  picture::Picture source = picture::Picture::Create(format);
  std::uint8_t* rows = source.PixelArrayForWriting(true).data();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) std::memcpy(rows + source.RowStride() * y + 3 * x, &in[std::size_t(y) * w + x], 3);
  picture::Picture working = source;
  working.PixelArrayForWriting();
  picture::PictureCanvas from(source), to(working);
  line_art::StripeSettings settings;
  settings.period = 8;
  settings.gap = 2;

  std::vector<double> filter, engine, ratios;
  for (int round = 0; round < kWarmUp + kRounds; ++round) {
    const double f = Milliseconds([&] { update(instance, 0.0, in.data(), out.data()); });
    const double e = Milliseconds([&] {
      line_art::RunStripeTransform(line_art::StripeKind::Cmy, settings, w, h, from, to, {});
      std::memcpy(copy.data(), in.data(), in.size() * 4);
    });
    if (round < kWarmUp) continue;
    filter.push_back(f);
    engine.push_back(e);
    ratios.push_back(f / e);
  }
  m.Get<void (*)(f0r_instance_t)>("f0r_destruct")(instance);
  std::printf("%d x %d: filter %.2f ms a frame, engine + one frame copy %.2f ms, ratio %.2f (median of %d pairs)\n", w,
              h, Median(filter), Median(engine), Median(ratios), kRounds);
}

}  // namespace

int main() {
  const Module m;
  if (m.handle == nullptr) {
    std::fprintf(stderr, "frei0r_frame_bench: %s\n", dlerror());
    return 1;
  }
  m.Get<int (*)()>("f0r_init")();
  std::printf("threads the process may use: %u\n", platform::UsableCpus());
  Measure(m, 1920, 1080);
  Measure(m, 3840, 2160);
  return 0;
}
