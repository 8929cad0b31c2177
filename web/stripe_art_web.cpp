// The page's pictures through the engine: RGBA rows read as laid over the
// background (at once, or laid into 24-bit rows first and kept), painted
// whole or a band of rows at a time, written back as opaque RGBA.
#include "web/stripe_art_web.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#if defined(__EMSCRIPTEN__)
#include <emscripten/threading.h>
#endif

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
                                                  std::uint32_t background, std::int32_t threads,
                                                  bool in_bands = false) {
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
  // A band smaller than the picture is written into memory the caches keep
  // for the canvas to read: stores that bypass the caches would only send it
  // out and back.
  if (in_bands) options.fast_path.streaming_from_bytes = std::numeric_limits<std::uint64_t>::max();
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

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
constexpr bool kHasThreads = false;  // the one-thread module
#else
constexpr bool kHasThreads = true;
#endif

// Threads kept waiting between a page's redraws: starting a thread in the
// browser hands a Web Worker a message through its event loop, a few tenths
// of a millisecond each, where waking a waiting one is a futex's. They all
// sleep on one word, woken together by one call: woken one by one, each
// woken thread could take the core of the thread waking the rest.
class WaitingThreads {
 public:
  WaitingThreads() = default;
  WaitingThreads(const WaitingThreads&) = delete;
  WaitingThreads& operator=(const WaitingThreads&) = delete;
  ~WaitingThreads() {
    stopping_.store(true);
    Publish(0);
    for (std::thread& thread : threads_) thread.join();
  }

  // job(w) for w in [0, workers), w = 0 on the calling thread and the rest
  // on waiting threads (started here when there are too few; workers past
  // those that could be started are run on the calling thread after its
  // own). One caller at a time.
  void Run(int workers, const std::function<void(int)>& job) {
    workers = std::min(workers, kMostWorkers);
    const std::uint32_t now = word_.load();
    while (static_cast<int>(threads_.size()) + 1 < workers) {
      try {
        threads_.emplace_back([this, worker = static_cast<int>(threads_.size()) + 1, now] { Wait(worker, now); });
      } catch (const std::exception&) {
        break;
      }
    }
    const int taking_part = std::min(workers - 1, static_cast<int>(threads_.size()));
    job_ = &job;
    running_.store(taking_part);
    Publish(taking_part);
    job(0);
    for (int w = taking_part + 1; w < workers; ++w) job(w);
    // Asleep, not watching: on a busy machine the others may wait for a core.
    std::unique_lock<std::mutex> lock(done_mutex_);
    done_.wait(lock, [this] { return running_.load() == 0; });
  }

 private:
  // The word: a generation, and in its low 8 bits how many take part in it.
  static constexpr int kMostWorkers = 256;

  void Publish(int taking_part) {
    word_.store(((word_.load() >> 8) + 1) << 8 | static_cast<std::uint32_t>(taking_part));
#if defined(__EMSCRIPTEN__)
    emscripten_futex_wake(&word_, std::numeric_limits<int>::max());
#else
    word_.notify_all();
#endif
  }

  void Wait(int worker, std::uint32_t seen) {
    for (;;) {
      std::uint32_t now;
      while ((now = word_.load()) == seen) {
#if defined(__EMSCRIPTEN__)
        emscripten_futex_wait(&word_, seen, std::numeric_limits<double>::infinity());
#else
        word_.wait(seen);
#endif
      }
      if (stopping_.load()) return;
      seen = now;
      if (worker > static_cast<int>(now & 0xFF)) continue;
      (*job_)(worker);
      if (running_.fetch_sub(1) == 1) {
        const std::lock_guard<std::mutex> lock(done_mutex_);
        done_.notify_one();
      }
    }
  }

  std::atomic<std::uint32_t> word_{0};
  std::atomic<bool> stopping_{false};
  const std::function<void(int)>* job_ = nullptr;
  std::atomic<int> running_{0};
  std::mutex done_mutex_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;
};

WaitingThreads& Waiting() {
  static WaitingThreads threads;
  return threads;
}

constexpr std::int64_t kTakeBytes = std::int64_t{256} << 10;

// The banded redraw under way.
struct Bands {
  platform::ReadOnlyPixelRows source;
  std::shared_ptr<RgbaOverBackground> stored;
  std::unique_ptr<line_art::StripeEngine> engine;
  std::int32_t rows = 0;
  std::int32_t workers = 1;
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
                                         std::int32_t colour_width, std::uint32_t background, std::int32_t threads,
                                         std::int32_t band_bytes, std::int32_t* band_rows) {
  quellmark_web_end_bands();
  if (!SettingsValid(width, height, mode, period, gap, colour_width, threads) || threads < 1 || band_bytes < 1)
    return Fail(1, "stripe-art settings out of range");
  if (!kHasThreads) threads = 1;
  try {
    bands.source = LaidRows(laid, width, height);
    bands.stored = std::make_shared<RgbaOverBackground>(background);
    // Whole grid rows, so that each band goes straight to the fast path.
    const std::int64_t grid_row_bytes = std::int64_t{4} * width * period;
    const std::int64_t grid_rows = std::max<std::int64_t>(1, band_bytes / grid_row_bytes);
    bands.rows = static_cast<std::int32_t>(std::min<std::int64_t>(height, grid_rows * period));
    bands.engine = EngineFor(bands.source, bands.stored, mode, period, gap, colour_width, background, threads,
                             bands.rows < height);
  } catch (const std::bad_alloc&) {
    return Fail(2, "out of memory");
  } catch (const std::exception& e) {
    return Fail(3, e.what());
  }
  bands.workers = static_cast<std::int32_t>(std::min<std::size_t>(bands.engine->Workers(), threads));
  *band_rows = bands.rows;
  return 0;
}

extern "C" int quellmark_web_paint_band(std::int32_t first, std::int32_t count, std::uint8_t* rgba_out) {
  const std::int32_t height = bands.source.height;
  if (!bands.engine || first < 0 || first % bands.rows != 0 || count != std::min(bands.rows, height - first) ||
      count < 1)
    return Fail(1, "not a band of the redraw under way");
  try {
    const std::int32_t period = bands.engine->CellHeight();
    const std::int32_t grid_rows = (count + period - 1) / period;
    const int workers = std::min(bands.workers, grid_rows);
    if (!kHasThreads || workers <= 1) {
      PaintRows(*bands.engine, bands.source, bands.stored, first, count, rgba_out);
      return 0;
    }
    // The band's grid rows taken a few at a time by each worker as it is
    // free (rows painted apart are the rows painted whole), as the engine's
    // own threads take them: about 256 KB at a time, within which the
    // engine writes one grid row while it reads the next, and at least four
    // takes a worker, so that one the system puts aside holds up little.
    const std::int64_t grid_row_bytes = std::int64_t{4} * bands.source.width * period;
    const auto take = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        std::min<std::int64_t>(kTakeBytes / grid_row_bytes, grid_rows / (4 * workers)), 1, grid_rows));
    const platform::WritablePixelRows target{
        rgba_out, std::ptrdiff_t{4} * bands.source.width, bands.source.width, height, 32, bands.stored, first};
    std::atomic<std::int32_t> next{0};
    std::atomic<bool> failed{false};
    const Bands& band = bands;
    Waiting().Run(workers, [&](int worker) {
      for (std::int32_t k = next.fetch_add(take); k < grid_rows && !failed; k = next.fetch_add(take)) {
        const std::int32_t top = first + k * period;
        const std::int32_t rows =
            static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{take} * period, first + count - top));
        try {
          band.engine->Paint({0, top, band.source.width, rows}, band.source, target, static_cast<std::size_t>(worker));
        } catch (const std::exception&) {
          failed = true;
        }
      }
    });
    if (failed) return Fail(3, "a band's rows could not be painted");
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
  bands.workers = 1;
}

extern "C" const char* quellmark_web_message(void) { return message.c_str(); }
