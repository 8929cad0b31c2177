// The two transforms on a 6000 x 4000 24-bit picture (--size=WxH: another)
// with the initial fields,
// each on one thread, two and every core this process may use, against a memcpy of the same pixel
// array on as many threads (started per call, as the transform starts its
// workers), in one run; and the time a pixel of 1-, 4-, 8- and 16-bit
// pictures takes beside a 24-bit one. Every figure is repeated and its median
// taken, so one slow run moves no ratio. Prints the ratios with the
// processor's model and the memcpy's speed; then the ratio to quote, timed
// in interleaved pairs (see PairedRatios).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "line_art/stripe_transform.h"
#include "picture/picture.h"
#include "platform/usable_cpus.h"

namespace {

using picture::Picture;
using picture::PictureCanvas;

std::int32_t picture_width = 6000, picture_height = 4000;
constexpr int kRepetitions = 7;

// Every core this process may use (its affinity mask and CPU quota), as the
// transform takes by default for a picture this size.
int AllCores() { return static_cast<int>(platform::UsableCpus()); }

// `to` = `from`, cut into `threads` equal parts copied at once.
void CopyOnThreads(std::uint8_t* to, const std::uint8_t* from, std::size_t size, int threads) {
  if (threads <= 1) {
    std::memcpy(to, from, size);
    return;
  }
  std::vector<std::thread> workers;
  const std::size_t part = size / static_cast<std::size_t>(threads);
  for (int i = 0; i < threads; ++i) {
    const std::size_t first = part * static_cast<std::size_t>(i);
    const std::size_t length = i + 1 == threads ? size - first : part;
    workers.emplace_back([=] { std::memcpy(to + first, from + first, length); });
  }
  for (std::thread& worker : workers) worker.join();
}

const Picture& Source() {
  static const Picture picture = [] {
    picture::PictureFormat format;
    format.width = picture_width;
    format.height = picture_height;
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

// A transform into a working picture with pixels of its own, as from the
// second click on; state.range(0) threads.
template <line_art::StripeKind Kind>
void TransformOwnPixels(benchmark::State& state) {
  Picture source = Source();
  Picture working = Source();
  working.PixelArrayForWriting();
  PictureCanvas from(source), to(working);
  const line_art::SettingTexts fields;
  line_art::FastPathOptions options;
  options.threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    line_art::RunStripeTransform(Kind, fields, picture_width, picture_height, from, to, options);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.PixelArray().size()));
}

// The first click after a start or restore: the working picture shares the
// source's pixels and gets fresh ones of its own.
template <line_art::StripeKind Kind>
void TransformAfterRestore(benchmark::State& state) {
  Picture source = Source();
  const line_art::SettingTexts fields;
  line_art::FastPathOptions options;
  options.threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Picture working = source;
    PictureCanvas from(source), to(working);
    line_art::RunStripeTransform(Kind, fields, picture_width, picture_height, from, to, options);
    benchmark::DoNotOptimize(working.PixelArray().data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.PixelArray().size()));
}

// A picture of `bits` bits per pixel (a 256-entry palette below 16), of
// pseudo-random stored bytes, transformed into its own working copy.
Picture SourceOfFormat(std::uint16_t bits) {
  picture::PictureFormat format;
  format.width = picture_width;
  format.height = picture_height;
  format.bits_per_pixel = bits;
  if (bits <= 8)
    for (int i = 0; i < (1 << bits); ++i)
      format.colour_table.push_back(
          {static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 3), 0});
  Picture p = Picture::Create(format);
  std::uint32_t state = 777;
  for (auto& b : p.PixelArrayForWriting()) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return p;
}

void TransformFormat(benchmark::State& state) {
  const Picture source = SourceOfFormat(static_cast<std::uint16_t>(state.range(0)));
  Picture working = source;
  working.PixelArrayForWriting();
  Picture source_copy = source;
  PictureCanvas from(source_copy), to(working);
  const line_art::SettingTexts fields;
  for (auto _ : state) {
    line_art::TransformToCmy(fields, picture_width, picture_height, from, to);
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_pixel"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * picture_width * picture_height,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// state.range(0) threads.
void Memcpy(benchmark::State& state) {
  const auto from = Source().PixelArray();
  std::vector<std::uint8_t> to(from.size(), 1);
  for (auto _ : state) {
    CopyOnThreads(to.data(), from.data(), from.size(), static_cast<int>(state.range(0)));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(from.size()));
}

// The same copy into memory fresh from the system, as the first click after
// a restore draws into: the fair floor for that case.
void MemcpyIntoFreshMemory(benchmark::State& state) {
  const auto from = Source().PixelArray();
  for (auto _ : state) {
    picture::PictureFormat format;
    format.width = picture_width;
    format.height = picture_height;
    Picture fresh = Picture::Create(format);
    const auto to = fresh.PixelArrayForWriting(true);
    CopyOnThreads(to.data(), from.data(), from.size(), static_cast<int>(state.range(0)));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(from.size()));
}

// One thread, two (most laptops' share, and a host's filter thread and one
// more) and every core, each figure the median of kRepetitions runs.
std::vector<int> ThreadCountsMeasured() {
  std::vector<int> counts{1};
  if (AllCores() >= 2) counts.push_back(2);
  if (AllCores() > 2) counts.push_back(AllCores());
  return counts;
}

void ThreadCounts(benchmark::internal::Benchmark* b) {
  b->ArgName("threads");
  for (const int threads : ThreadCountsMeasured()) b->Arg(threads);
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
}

BENCHMARK(Memcpy)->Apply(ThreadCounts);
BENCHMARK(MemcpyIntoFreshMemory)->Apply(ThreadCounts);
BENCHMARK(TransformOwnPixels<line_art::StripeKind::Cmy>)->Name("TransformToCmy")->Apply(ThreadCounts);
BENCHMARK(TransformOwnPixels<line_art::StripeKind::Rgb>)->Name("TransformToRgb")->Apply(ThreadCounts);
BENCHMARK(TransformAfterRestore<line_art::StripeKind::Cmy>)->Name("TransformToCmy/after_restore")->Apply(ThreadCounts);
BENCHMARK(TransformAfterRestore<line_art::StripeKind::Rgb>)->Name("TransformToRgb/after_restore")->Apply(ThreadCounts);
BENCHMARK(TransformFormat)
    ->Name("TransformToCmy/bits")
    ->Arg(24)
    ->Arg(16)
    ->Arg(8)
    ->Arg(4)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

std::string ProcessorModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);)
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown";
}

// Keeps each benchmark's median real time so that the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        times_[run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args)] =
            run.GetAdjustedRealTime();
  }
  void PrintRatios() const {
    const double bytes = static_cast<double>(Source().PixelArray().size());
    std::printf("\nprocessor: %s\n", ProcessorModel().c_str());
    for (const int threads : ThreadCountsMeasured()) {
      const std::string suffix = "/threads:" + std::to_string(threads);
      const auto memcpy_time = times_.find("Memcpy" + suffix);
      const auto fresh_time = times_.find("MemcpyIntoFreshMemory" + suffix);
      if (memcpy_time == times_.end()) continue;
      std::printf("memcpy of the %d x %d pixel array (%.0f MB) on %d thread(s): %.2f ms, %.2f GB/s (median)\n",
                  picture_width, picture_height, bytes / 1e6, threads, memcpy_time->second,
                  bytes / (memcpy_time->second * 1e-3) / 1e9);
      std::printf("ratio transform / memcpy, both on %d thread(s), medians:\n", threads);
      for (const auto& [name, time] : times_) {
        if (name.rfind("Transform", 0) != 0 || name.find("/bits") != std::string::npos) continue;
        if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
          continue;
        // A first click draws into fresh memory, so it is held to a copy into fresh memory.
        const bool first_click = name.find("after_restore") != std::string::npos;
        if (first_click && fresh_time == times_.end()) continue;
        std::printf("  %-40s %.2f%s\n", name.c_str(), time / (first_click ? fresh_time : memcpy_time)->second,
                    first_click ? "  (against memcpy into fresh memory)" : "");
      }
    }
    const auto bits24 = times_.find("TransformToCmy/bits/24");
    if (bits24 == times_.end()) return;
    std::printf("time a pixel against a 24-bit pixel (into its own copy, same format):\n");
    for (const char* bits : {"16", "8", "4", "1"}) {
      const auto t = times_.find(std::string("TransformToCmy/bits/") + bits);
      if (t != times_.end()) std::printf("  %2s bits %.2f\n", bits, t->second / bits24->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

double Seconds(const std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The ratio as quoted: a memcpy and a transform on `threads` threads timed
// one right after the other, `pairs` times, the order swapped every pair,
// and the median of the pairs' ratios, so a busy machine's drift slows both
// halves of a pair alike. Both write into pixels of their own that were
// written before (no first-touch faults on either side) from the same source.
void PairedRatios(int pairs) {
  if (pairs <= 0) return;
  Picture source = Source();
  Picture working = Source();
  working.PixelArrayForWriting();
  PictureCanvas from(source), to(working);
  const auto bytes = source.PixelArray();
  std::vector<std::uint8_t> copy(bytes.size(), 1);
  const line_art::SettingTexts fields;
  std::printf("\nratio transform / memcpy, timed in %d interleaved pairs, median (min to max):\n", pairs);
  for (const int threads : ThreadCountsMeasured()) {
    line_art::FastPathOptions options;
    options.threads = threads;
    for (const auto kind : {line_art::StripeKind::Cmy, line_art::StripeKind::Rgb}) {
      const auto transform = [&] {
        const auto start = std::chrono::steady_clock::now();
        line_art::RunStripeTransform(kind, fields, picture_width, picture_height, from, to, options);
        benchmark::ClobberMemory();
        return Seconds(start);
      };
      const auto copy_once = [&] {
        const auto start = std::chrono::steady_clock::now();
        CopyOnThreads(copy.data(), bytes.data(), bytes.size(), threads);
        benchmark::ClobberMemory();
        return Seconds(start);
      };
      transform();  // warm: the target's pages and the caches as in every later pair
      copy_once();
      std::vector<double> ratios, copies, transforms;
      for (int p = 0; p < pairs; ++p) {
        double copy_time = 0, transform_time = 0;
        if (p % 2 == 0) {
          copy_time = copy_once();
          transform_time = transform();
        } else {
          transform_time = transform();
          copy_time = copy_once();
        }
        ratios.push_back(transform_time / copy_time);
        copies.push_back(copy_time);
        transforms.push_back(transform_time);
      }
      std::sort(transforms.begin(), transforms.end());
      std::sort(ratios.begin(), ratios.end());
      std::sort(copies.begin(), copies.end());
      std::printf("  %-3s on %2d thread(s): %.2f (%.2f to %.2f), memcpy %.2f ms median\n",
                  kind == line_art::StripeKind::Cmy ? "cmy" : "rgb", threads, ratios[ratios.size() / 2], ratios.front(),
                  ratios.back(), copies[copies.size() / 2] * 1e3);
      // The fastest of each too: on a busy machine others' traffic slows the
      // copy, all memory, more than the transform, and the fastest runs are
      // the least disturbed.
      std::printf("      fastest: transform %.2f ms, memcpy %.2f ms, ratio %.2f\n", transforms.front() * 1e3,
                  copies.front() * 1e3, transforms.front() / copies.front());
    }
  }
}

// --pairs=N (default 21; 0 leaves the paired ratios out) and --size=WxH,
// taken off before the benchmark library reads the rest.
int TakePairs(int& argc, char** argv) {
  int pairs = 21;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.rfind("--pairs=", 0) == 0) {
      pairs = std::atoi(argv[i] + 8);
    } else if (arg.rfind("--size=", 0) == 0) {
      int w = 0, h = 0;
      if (std::sscanf(argv[i] + 7, "%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
        picture_width = w;
        picture_height = h;
      }
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return pairs;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = TakePairs(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  PairedRatios(pairs);
  benchmark::Shutdown();
  return 0;
}
