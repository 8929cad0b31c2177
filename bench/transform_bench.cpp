// The two transforms on a 6000 x 4000 24-bit picture with the initial fields,
// against a memcpy of the same pixel array, in one run. Prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "line_art/stripe_transform.h"
#include "main_window/picture/picture.h"

namespace {

using pictures::Picture;
using pictures::PictureCanvas;

constexpr std::int32_t kWidth = 6000, kHeight = 4000;

const Picture& Source() {
  static const Picture picture = [] {
    pictures::PictureFormat format;
    format.width = kWidth;
    format.height = kHeight;
    Picture p = Picture::Create(format);
    auto bytes = p.PixelArrayForWriting();
    std::uint32_t state = 12345;
    for (auto& b : bytes) {  // a cheap pseudo-random picture: no pattern to favour
      state = state * 1664525u + 1013904223u;
      b = static_cast<std::uint8_t>(state >> 24);
    }
    return p;
  }();
  return picture;
}

template <auto Transform>
void TransformOwnPixels(benchmark::State& state) {
  Picture source = Source();
  Picture working = Source();
  working.PixelArrayForWriting();  // its own pixels, as from the second click on
  PictureCanvas from(source), to(working);
  const line_art::FieldTexts fields;
  for (auto _ : state) {
    Transform(fields, kWidth, kHeight, from, to);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.PixelArray().size()));
}

// The first click after a start or restore: the working picture shares the
// source's pixels and gets fresh ones of its own.
template <auto Transform>
void TransformAfterRestore(benchmark::State& state) {
  Picture source = Source();
  const line_art::FieldTexts fields;
  for (auto _ : state) {
    Picture working = source;
    PictureCanvas from(source), to(working);
    Transform(fields, kWidth, kHeight, from, to);
    benchmark::DoNotOptimize(working.PixelArray().data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.PixelArray().size()));
}

void Memcpy(benchmark::State& state) {
  const auto from = Source().PixelArray();
  std::vector<std::uint8_t> to(from.size(), 1);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(from.size()));
}

// The same copy into memory fresh from the system, as the first click after
// a restore draws into: the fair floor for that case.
void MemcpyIntoFreshMemory(benchmark::State& state) {
  const auto from = Source().PixelArray();
  for (auto _ : state) {
    pictures::PictureFormat format;
    format.width = kWidth;
    format.height = kHeight;
    Picture fresh = Picture::Create(format);
    const auto to = fresh.PixelArrayForWriting(true);
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(from.size()));
}

BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MemcpyIntoFreshMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TransformOwnPixels<line_art::TransformToCmy>)->Name("TransformToCmy")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TransformOwnPixels<line_art::TransformToRgb>)->Name("TransformToRgb")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TransformAfterRestore<line_art::TransformToCmy>)->Name("TransformToCmy/after_restore")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TransformAfterRestore<line_art::TransformToRgb>)->Name("TransformToRgb/after_restore")->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's mean real time so that the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "mean")
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
  }
  void PrintRatios() const {
    const auto memcpy_time = times_.find("Memcpy");
    const auto fresh_time = times_.find("MemcpyIntoFreshMemory");
    if (memcpy_time == times_.end() || fresh_time == times_.end()) return;
    std::printf("\nratio transform / memcpy of the %d x %d pixel array:\n", kWidth, kHeight);
    for (const auto& [name, time] : times_) {
      if (name.rfind("Transform", 0) != 0) continue;
      // A first click draws into fresh memory, so it is held to a copy into fresh memory.
      const bool first_click = name.find("after_restore") != std::string::npos;
      std::printf("  %-30s %.2f%s\n", name.c_str(), time / (first_click ? fresh_time : memcpy_time)->second,
                  first_click ? "  (against memcpy into fresh memory)" : "");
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
