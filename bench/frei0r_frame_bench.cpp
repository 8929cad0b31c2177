// The frei0r filter's own cost: quellmark_stripe_art loaded as a host loads
// it, drawing 1080p and 4K RGBA frames (CMY, period 8, gap 2, colour width 2,
// white, as bench/frei0r_bench.sh runs it in ffmpeg), against the engine on
// the same frame as a 24-bit picture plus one copy of the RGBA frame, in one
// run on the threads the process may use (run it under taskset -c 0 and
// -c 0,1 for one and two cores). Prints filter / (engine + copy) by medians.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "line_art/stripe_transform.h"
#include "picture/picture.h"
#include "platform/usable_cpus.h"

namespace {

constexpr int kRepetitions = 9;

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

const Module& TheModule() {
  static const Module module;
  return module;
}

std::vector<std::uint32_t> Frame(int w, int h) {
  std::vector<std::uint32_t> frame(static_cast<std::size_t>(w) * h);
  std::mt19937 random(7);
  for (std::uint32_t& pixel : frame) pixel = (random() & 0x00FFFFFFu) | 0xFF000000u;  // opaque, as video is
  return frame;
}

void Filter(benchmark::State& state) {
  const Module& m = TheModule();
  if (m.handle == nullptr) return state.SkipWithError(dlerror());
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  m.Get<int (*)()>("f0r_init")();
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
  const std::vector<std::uint32_t> in = Frame(w, h);
  std::vector<std::uint32_t> out(in.size(), 1);
  for (auto _ : state) {
    update(instance, 0.0, in.data(), out.data());
    benchmark::ClobberMemory();
  }
  m.Get<void (*)(f0r_instance_t)>("f0r_destruct")(instance);
}

void EngineAndCopy(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const std::vector<std::uint32_t> in = Frame(w, h);
  std::vector<std::uint32_t> out(in.size(), 1);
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
  for (auto _ : state) {
    line_art::RunStripeTransform(line_art::StripeKind::Cmy, settings, w, h, from, to, {});
    std::memcpy(out.data(), in.data(), in.size() * 4);
    benchmark::ClobberMemory();
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080})->Args({3840, 2160});
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
}

BENCHMARK(Filter)->Apply(Sizes);
BENCHMARK(EngineAndCopy)->Apply(Sizes);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        times_[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
  }
  void PrintRatios() const {
    std::printf("\nthreads the process may use: %u\n", platform::UsableCpus());
    for (const char* size : {"1920/1080", "3840/2160"}) {
      const auto filter = times_.find(std::string("Filter/") + size);
      const auto engine = times_.find(std::string("EngineAndCopy/") + size);
      if (filter == times_.end() || engine == times_.end()) continue;
      std::printf("%s: filter %.2f ms a frame, engine + one frame copy %.2f ms, ratio %.2f (medians)\n", size,
                  filter->second, engine->second, filter->second / engine->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
