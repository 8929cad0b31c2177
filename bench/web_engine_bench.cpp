// The browser page's engine calls, natively: quellmark_web_stripes on a
// 6000 x 4000 RGBA picture (the page's own pixel form) with the initial
// fields, and the redraw from rows laid over the background as the page
// does after a slider's change, on one thread and on the page's thread count
// (and in bands, as the page redraws on one thread), each the median of
// seven runs, for bench/web_bench.sh to set beside the same call in Chromium.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "web/stripe_art_web.h"

namespace {

constexpr std::int32_t kWidth = 6000, kHeight = 4000;

const std::vector<std::uint8_t>& Source() {
  static const std::vector<std::uint8_t> pixels = [] {
    std::vector<std::uint8_t> p(std::size_t{4} * kWidth * kHeight);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < p.size(); ++i) {
      state = state * 1664525u + 1013904223u;
      p[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(state >> 24);
    }
    return p;
  }();
  return pixels;
}

void PageCall(benchmark::State& state) {
  std::vector<std::uint8_t> out(Source().size());
  for (auto _ : state) {
    if (quellmark_web_stripes(Source().data(), kWidth, kHeight, 0, 6, 0, 2, 0xFFFFFF,
                              static_cast<std::int32_t>(state.range(0)), out.data()) != 0)
      state.SkipWithError(quellmark_web_message());
    benchmark::ClobberMemory();
  }
}

// What a slider's redraw costs the page: from rows laid over the background
// once, when the picture or the background changed.
void PageRedraw(benchmark::State& state) {
  std::vector<std::uint8_t> laid(Source().size() / 4 * 3), out(Source().size());
  quellmark_web_lay_over(Source().data(), kWidth, kHeight, 0xFFFFFF, laid.data());
  for (auto _ : state) {
    if (quellmark_web_stripes_from_laid(laid.data(), kWidth, kHeight, 0, 6, 0, 2, 0xFFFFFF,
                                        static_cast<std::int32_t>(state.range(0)), out.data()) != 0)
      state.SkipWithError(quellmark_web_message());
    benchmark::ClobberMemory();
  }
}

// The same as the page redraws it: on one thread a band of about 1 MB at a
// time into one band's memory, each band handed on (to the canvas) while it
// is still in the caches; on the page's threads, kept waiting between
// redraws, the whole picture as one band.
void PageRedrawInBands(benchmark::State& state) {
  std::vector<std::uint8_t> laid(Source().size() / 4 * 3), band(Source().size());
  quellmark_web_lay_over(Source().data(), kWidth, kHeight, 0xFFFFFF, laid.data());
  for (auto _ : state) {
    std::int32_t rows = 0;
    if (quellmark_web_begin_bands(laid.data(), kWidth, kHeight, 0, 6, 0, 2, 0xFFFFFF,
                                  static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)),
                                  &rows) != 0)
      state.SkipWithError(quellmark_web_message());
    for (std::int32_t y = 0; y < kHeight; y += rows) {
      if (quellmark_web_paint_band(y, std::min(rows, kHeight - y), band.data()) != 0)
        state.SkipWithError(quellmark_web_message());
      benchmark::ClobberMemory();
    }
    quellmark_web_end_bands();
  }
}

// The page runs as many threads as the browser says it has cores, at most 16.
int PageThreads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u)); }

void PageThreadCounts(benchmark::internal::Benchmark* b) {
  b->ArgName("threads")->Arg(1)->Arg(PageThreads());
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7)->ReportAggregatesOnly(true);
}

BENCHMARK(PageCall)->Apply(PageThreadCounts);
BENCHMARK(PageRedraw)->Apply(PageThreadCounts);
// As web/site/worker.js sets them.
constexpr std::int64_t kBandBytes = 1 << 20, kThreadedBandBytes = 0x7FFFFFFF;

BENCHMARK(PageRedrawInBands)
    ->ArgNames({"threads", "band_bytes"})
    ->Args({1, kBandBytes})
    ->Args({PageThreads(), kThreadedBandBytes})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
