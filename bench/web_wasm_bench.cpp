// The page's engine calls in WebAssembly under Node, built as the page's two
// modules are (web_wasm_bench_1.js one thread, web_wasm_bench_n.js threads):
// a slider's redraw of a 6000 x 4000 picture painted as the page paints it
// (in bands of about 1 MB on one thread; on N threads kept waiting, the
// whole picture as one band), and whole from laid rows on one thread, each
// the median of eleven runs after one not counted (the
// fastest instead with QUELLMARK_BENCH_FASTEST set, steadier for comparing
// two builds of a kernel). For finding where the WebAssembly engine loses
// against the native one (web_engine_bench) without a browser.
//   node --no-experimental-fetch web_wasm_bench_n.js [N [WIDTH HEIGHT [RUNS [PERIOD]]]]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "web/stripe_art_web.h"

namespace {

int runs = 11;

double Ms(const std::function<void()>& run) {
  std::vector<double> times;
  run();
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return std::getenv("QUELLMARK_BENCH_FASTEST") ? times.front() : times[times.size() / 2];
}

void Check(int code) {
  if (code != 0) {
    std::fprintf(stderr, "failed: %s\n", quellmark_web_message());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 15;
  const std::int32_t width = argc > 3 ? std::atoi(argv[2]) : 6000, height = argc > 3 ? std::atoi(argv[3]) : 4000;
  if (argc > 4) runs = std::atoi(argv[4]);
  const std::int32_t period = argc > 5 ? std::atoi(argv[5]) : 6;
  if (threads < 1 || width < 1 || height < 1 || runs < 1 || period < 1) {
    std::fprintf(stderr, "usage: %s [THREADS [WIDTH HEIGHT [RUNS [PERIOD]]]]\n", argv[0]);
    return 2;
  }
  std::vector<std::uint8_t> rgba(std::size_t{4} * width * height);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    rgba[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(state >> 24);
  }
  std::vector<std::uint8_t> laid(rgba.size() / 4 * 3), out(rgba.size());
  Check(quellmark_web_lay_over(rgba.data(), width, height, 0xFFFFFF, laid.data()));
  // As web/site/worker.js paints them.
  for (const std::pair<int, int>& shape : {std::pair{1, 1 << 20}, std::pair{threads, 0x7FFFFFFF}}) {
    const int n = shape.first, band_bytes = shape.second;
    const double ms = Ms([&] {
      std::int32_t rows = 0;
      Check(quellmark_web_begin_bands(laid.data(), width, height, 0, period, 0, 2, 0xFFFFFF, n, band_bytes, &rows));
      for (std::int32_t y = 0; y < height; y += rows)
        Check(quellmark_web_paint_band(y, std::min(rows, height - y), out.data()));
      quellmark_web_end_bands();
    });
    std::printf("redraw in bands as the page paints them, %d thread(s): %.2f ms\n", n, ms);
  }
  const double whole = Ms([&] {
    Check(quellmark_web_stripes_from_laid(laid.data(), width, height, 0, period, 0, 2, 0xFFFFFF, 1, out.data()));
  });
  std::printf("redraw from laid rows whole, one thread: %.2f ms\n", whole);
  return 0;
}
