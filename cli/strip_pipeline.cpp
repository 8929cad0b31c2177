#include "cli/strip_pipeline.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/bmp_file_sink.h"
#include "cli/cli_errors.h"
#include "cli/image_files.h"
#include "cli/image_format.h"
#include "files/file_io.h"
#include "line_art/stripe_engine.h"
#include "platform/usable_cpus.h"

namespace cli {
namespace {

// Bands in flight take at most about this much memory, unless a single cell
// row is larger (then two bands: one filled while the other is written).
constexpr std::size_t kBandsInFlightBytes = std::size_t{64} << 20;
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// Where band k's rows lie: rows [First(k), End(k)), each Stride() bytes,
// stored bottom row first (as a bottom-up BMP file stores them) unless the
// input stores them top first.
struct Geometry {
  std::int32_t width = 0, height = 0, rows_per_band = 1;
  std::size_t stride = 0, count = 0;
  bool top_down = false;

  std::int32_t First(std::size_t k) const {
    return static_cast<std::int32_t>(k * static_cast<std::size_t>(rows_per_band));
  }
  std::int32_t End(std::size_t k) const {
    return static_cast<std::int32_t>(std::min<std::int64_t>(height, std::int64_t{First(k)} + rows_per_band));
  }
  std::size_t Bytes(std::size_t k) const { return stride * static_cast<std::size_t>(End(k) - First(k)); }
  // Row `y` of band k stored at `bytes`, and the step to the row below.
  BgrRows RowsFrom(std::uint8_t* bytes, std::size_t k, std::int32_t y) const {
    const auto s = static_cast<std::ptrdiff_t>(stride);
    if (top_down) return {bytes + s * (y - First(k)), s};
    return {bytes + s * (End(k) - 1 - y), -s};
  }
};

class Pipeline final : public DecodeTarget, public EncodeSource {
 public:
  Pipeline(const PipelineSettings& settings, const PipelineOutput& output) : settings_(settings), output_(output) {}
  ~Pipeline() {
    Stop();
    JoinAll();
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // A decoder knows the picture's size: its rows are plain 24-bit rows.
  void Allocate(const PictureInfo& info, const PictureMetadata& metadata) override {
    picture::PictureFormat format;
    format.width = info.width;
    format.height = info.height;
    format.x_pixels_per_metre = info.x_pixels_per_metre;
    format.y_pixels_per_metre = info.y_pixels_per_metre;
    if (output_.metadata) *output_.metadata = metadata;
    Start(BandFormOf(format), metadata, false);
  }

  // The picture's form is known: bands planned, the transform made, the
  // sink and (for a decoder) the painters started. `pull`: the bands are
  // read by the workers themselves, at any place.
  void Start(const BandForm& form, const PictureMetadata& metadata, bool pull) {
    form_ = form;
    if (output_.keep_metadata) metadata_ = metadata;
    const picture::PictureFormat& format = form_.format;
    if (!output_.picture) {
      const int limit = SideLimitOf(output_.format);
      if (format.width > limit || format.height > limit)
        throw TooLargeForFormatError(DisplayNameOf(output_.format), limit);
    }
    Geometry& g = geometry_;
    g.width = format.width;
    g.height = format.height;
    g.stride = form_.stride;
    g.top_down = format.row_order == picture::RowOrder::TopDown;

    const unsigned cores = platform::UsableCpus();
    const int threads = settings_.threads > 0 ? settings_.threads : static_cast<int>(cores);
    std::int32_t cell_height = 1;
    std::size_t workers = static_cast<std::size_t>(threads);
    if (settings_.kind) {
      line_art::EngineOptions options;
      options.fast_path.threads = threads;
      // A band stays in the caches between its reading and its writing.
      options.fast_path.streaming_from_bytes = std::numeric_limits<std::uint64_t>::max();
      platform::ReadOnlyPixelRows rows;
      rows.width = format.width;
      rows.height = format.height;
      rows.step = static_cast<std::ptrdiff_t>(g.stride);
      // Settings that sample nothing never come here: they are drawn whole
      // (the engine refuses them with std::invalid_argument).
      transform_ = std::make_unique<line_art::StripeEngine>(*settings_.kind, *settings_.settings, format.width,
                                                            format.height, rows, rows, options);
      cell_height = transform_->CellHeight();
      workers = transform_->Workers();
    }
    const std::uint64_t cell_bytes = std::uint64_t{g.stride} * static_cast<std::uint32_t>(cell_height);
    const std::uint64_t cells =
        std::max<std::uint64_t>(1, settings_.band_bytes / std::max<std::uint64_t>(cell_bytes, 1));
    g.rows_per_band = static_cast<std::int32_t>(
        std::min<std::uint64_t>(cells * static_cast<std::uint32_t>(cell_height), static_cast<std::uint64_t>(g.height)));
    g.count = (static_cast<std::size_t>(g.height) + g.rows_per_band - 1) / static_cast<std::size_t>(g.rows_per_band);
    // A decoder fills bands from its own thread, painted on others when
    // there are more than one; bands read at any place are read, painted and
    // written by each worker.
    if (!pull && (!transform_ || threads <= 1)) workers = 0;
    const bool bmp = output_.picture || output_.format == OutputFormat::Bmp;
    // On one thread, libvips' writer paints each band as it comes to it, on
    // its worker, which only copies rows otherwise: the reader's thread
    // decodes the next meanwhile, and no thread more is started.
    writer_paints_ = !pull && transform_ && !bmp && threads <= 1;
    pull_workers_ = std::clamp<std::size_t>(workers, 1, std::max<std::size_t>(g.count, 1));
    const std::size_t in_flight = pull ? pull_workers_ : workers;
    const std::size_t band_bytes = g.Bytes(0);
    const std::size_t by_memory = std::max<std::size_t>(2, kBandsInFlightBytes / std::max<std::size_t>(band_bytes, 1));
    slots_.resize(std::min({in_flight + 3, by_memory, std::max<std::size_t>(g.count, 1)}));
    freed_.assign(g.count, false);
    // Bands read at any place go in the order a BMP file stores them, so
    // that a pipe takes them as they come.
    reversed_ = pull && bmp && !g.top_down;
    if (output_.picture) {
      *output_.picture = picture::Picture::Create(picture::PictureFormat(format));
      bmp_.emplace(output_.picture->PixelArrayForWriting(true), format);
    } else if (bmp) {
      bmp_.emplace(output_.fd, format, output_.positioned, pull);
    } else {
      // The writer waits for the first band from the start.
      try {
        encoder_ = std::jthread([this] { Encode(); });
      } catch (const std::system_error& error) {
        throw ThreadStartError(error.code().value());
      }
    }
    // Painters start as filled bands wait for them (Filled, Filling): a
    // decoder slower than the painting keeps one busy, not all. Its bands have
    // memory for the painters started and three more (one filled, one
    // written, one ready), not for every slot: a writer slower than the
    // decoder has those waiting for it, no more.
    if (!pull) {
      max_painters_ = workers;
      allowance_ = 3;
    }
  }

  // Strips from the decoder, in order from the top, straight into their
  // bands: a strip that reaches into the next band is taken a band at a time.
  std::int32_t StripRows(std::int32_t top, std::int32_t count, BgrRows& rows) noexcept override {
    const auto k = static_cast<std::size_t>(top / geometry_.rows_per_band);
    std::uint8_t* bytes = Filling(k);
    if (!bytes) return 0;
    rows = geometry_.RowsFrom(bytes, k, top);
    return std::min(count, geometry_.End(k) - top);
  }

  bool StripDone(std::int32_t top, std::int32_t count) noexcept override {
    const auto k = static_cast<std::size_t>(top / geometry_.rows_per_band);
    if (top + count == geometry_.End(k)) Filled(k);
    return !Stopped();
  }

  // The bands of a BMP read at any place, on the workers: each takes the
  // next band, reads it into a free slot, paints it and hands it to the
  // sink. False: stopped.
  bool Pull(const BmpSource& source) {
    // Into a BMP file or a picture, where every band goes straight to its
    // place, each worker keeps one band's memory of its own and needs no
    // lock: the bands in flight are the workers'.
    const bool own_memory = bmp_ && !ordered_;
    const auto work = [&](std::size_t worker) noexcept {
      std::vector<std::uint8_t> scratch, own;
      if (own_memory) {
        try {
          own.resize(geometry_.Bytes(0));
        } catch (const std::bad_alloc&) {
          Fail(std::current_exception());
          return;
        }
      }
      for (std::size_t i; !halted_.load(std::memory_order_relaxed) &&
                          (i = next_claim_.fetch_add(1, std::memory_order_relaxed)) < geometry_.count;) {
        const std::size_t k = reversed_ ? geometry_.count - 1 - i : i;
        std::uint8_t* bytes = own_memory ? own.data() : Claim(k);
        if (!bytes) return;
        try {
          source.Read(geometry_.First(k), geometry_.End(k), form_, bytes, scratch);
        } catch (...) {
          Fail(std::current_exception());
          return;
        }
        if (transform_) PaintBand(k, bytes, worker);
        if (own_memory)
          Put(k, bytes);
        else
          Deliver(k);
      }
    };
    {
      std::vector<std::jthread> others;
      for (std::size_t w = 1; w < pull_workers_; ++w) {
        try {
          others.emplace_back(work, w);
        } catch (const std::system_error&) {
          break;  // fewer workers do the same bands
        }
      }
      work(0);
    }
    const std::lock_guard lock(mutex_);
    filled_ = handed_;
    return !stopped_ && handed_ == geometry_.count;
  }

  // Rows for the libvips writer, once their band is painted.
  std::int32_t Rows(std::int32_t top, std::int32_t count, BgrRows& rows) noexcept override {
    if (top < 0 || top >= geometry_.height) return 0;
    const auto k = static_cast<std::size_t>(top / geometry_.rows_per_band);
    Slot& slot = SlotOf(k);
    std::unique_lock lock(mutex_);
    for (;;) {
      band_ready_.wait(lock, [&] {
        return stopped_ || freed_[k] ||
               (slot.band == k &&
                (slot.state == State::Ready || (writer_paints_ && slot.state == State::Filled && !writer_painting_)));
      });
      if (stopped_ || freed_[k]) return 0;  // (a row asked for again is gone: the writer fails)
      if (slot.state == State::Ready) break;
      // Painted here, by one of the writer's workers at a time (they share
      // the engine's first worker).
      slot.state = State::Painting;
      writer_painting_ = true;
      lock.unlock();
      PaintBand(k, 0);
      lock.lock();
      slot.state = State::Ready;
      writer_painting_ = false;
      ++handed_;
      ++ready_;
      band_ready_.notify_all();
    }
    rows = geometry_.RowsFrom(slot.bytes.data(), k, top);
    return std::min(count, geometry_.End(k) - top);
  }

  void Copied(std::int32_t top, std::int32_t count, std::int32_t width) noexcept override {
    const auto k = static_cast<std::size_t>(top / geometry_.rows_per_band);
    Slot& slot = SlotOf(k);
    bool free = false;
    {
      const std::lock_guard lock(mutex_);
      slot.copied += std::uint64_t{static_cast<std::uint32_t>(count)} * static_cast<std::uint32_t>(width);
      free = slot.copied >= std::uint64_t{static_cast<std::uint32_t>(geometry_.End(k) - geometry_.First(k))} *
                                static_cast<std::uint32_t>(geometry_.width);
      if (free) {
        --ready_;
        Release(slot, k);
      }
    }
    if (free) slot_free_.notify_all();
  }

  // After the reader has ended (`read`: every row came): waits for the
  // workers and the writer; false (errno set) when a BMP write failed,
  // throws what else failed.
  bool Finish(bool read) {
    if (!read || filled_ != geometry_.count) Stop();
    JoinAll();
    if (failure_) std::rethrow_exception(failure_);
    if (write_error_ != 0) {
      errno = write_error_;
      return false;
    }
    if (!bmp_) ThrowEncodeFailure(encoded_);
    if (!read || filled_ != geometry_.count) throw std::logic_error("the reader ended early");
    return bmp_ ? bmp_->Finish() : true;
  }

  // Why the reader stopped, when it was not its own failure.
  bool StoppedByOthers() {
    const std::lock_guard lock(mutex_);
    return stopped_ && (failure_ || write_error_ != 0 || encoder_failed_);
  }

  void Fail(std::exception_ptr failure) noexcept {
    {
      const std::lock_guard lock(mutex_);
      if (!failure_) failure_ = failure;
    }
    Stop();
  }

  void Stop() noexcept {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
      halted_ = true;
    }
    for (std::condition_variable* waiters : {&slot_free_, &band_filled_, &band_ready_, &put_turn_})
      waiters->notify_all();
  }

 private:
  enum class State { Filling, Filled, Painting, Ready };
  struct Slot {
    std::vector<std::uint8_t> bytes;
    std::size_t band = kNone;  // the band it holds; kNone: free
    State state = State::Filling;
    std::uint64_t copied = 0;  // pixels the writer has taken
  };

  // Band k's slot: bands take the slots in the order they are read.
  Slot& SlotOf(std::size_t k) {
    const std::size_t i = reversed_ ? geometry_.count - 1 - k : k;
    return slots_[i % slots_.size()];
  }

  bool Stopped() {
    const std::lock_guard lock(mutex_);
    return stopped_;
  }

  // Band k's memory once its slot is free (null: stop). Bands take a slot in
  // their turn, once the band before them in it is gone: a later band that
  // took it first could wait for a writer that waits for band k.
  std::uint8_t* Claim(std::size_t k) noexcept {
    Slot& slot = SlotOf(k);
    const std::size_t i = reversed_ ? geometry_.count - 1 - k : k;
    const std::size_t before = i < slots_.size() ? kNone : i - slots_.size();
    const std::size_t band_before = before == kNone ? kNone : reversed_ ? geometry_.count - 1 - before : before;
    std::unique_lock lock(mutex_);
    slot_free_.wait(lock, [&] {
      return stopped_ || (slot.band == kNone && (band_before == kNone || freed_[band_before]) &&
                          (!spare_.empty() || allocated_ < allowance_));
    });
    if (stopped_) return nullptr;
    slot.band = k;
    slot.state = State::Filling;
    // The memory of a band gone, where there is some: bands take only as
    // much as are in flight at once, however many slots there are.
    if (!spare_.empty()) {
      slot.bytes = std::move(spare_.back());
      spare_.pop_back();
    } else {
      ++allocated_;
    }
    lock.unlock();
    try {
      // Every band's memory fits the largest band; its padding stays 0
      // unless the rows carry their own.
      if (slot.bytes.empty()) slot.bytes.resize(geometry_.Bytes(0));
    } catch (const std::bad_alloc&) {
      Fail(std::current_exception());
      return nullptr;
    }
    return slot.bytes.data();
  }

  // For the decoder's thread: band k's memory once it is free (null: stop).
  std::uint8_t* Filling(std::size_t k) noexcept {
    if (filling_ == k) return SlotOf(k).bytes.data();
    if (!painters_.empty() && painters_.size() < max_painters_) {
      // A painter more only when the reader would wait for memory held
      // mostly by bands no painter is free to take: where more of it waits
      // for the writer, the writer is what is slow.
      bool start = false;
      {
        const std::lock_guard lock(mutex_);
        start = spare_.empty() && allocated_ >= allowance_ && unpainted_ > idle_painters_ && unpainted_ > ready_;
        if (start) ++idle_painters_;  // (counted from its start, so that no second one starts for the band)
      }
      if (start) StartPainter();
    }
    std::uint8_t* bytes = Claim(k);
    if (bytes) filling_ = k;
    return bytes;
  }

  // Band k holds all its rows: to a painter (the first started now) or
  // libvips' writer, or painted and delivered here.
  void Filled(std::size_t k) noexcept {
    filling_ = kNone;
    ++filled_;
    Slot& slot = SlotOf(k);
    if (writer_paints_) {
      {
        const std::lock_guard lock(mutex_);
        slot.state = State::Filled;
      }
      band_ready_.notify_all();
      return;
    }
    if (max_painters_ > 0) {
      bool start = false;
      {
        const std::lock_guard lock(mutex_);
        slot.state = State::Filled;
        ++unpainted_;
        start = painters_.empty();
        if (start) ++idle_painters_;
      }
      if (start) StartPainter();
      if (!painters_.empty()) {
        // Bands are painted in order: one painter is enough to wake, and it
        // wakes the next (Paint).
        band_filled_.notify_one();
        return;
      }
      // None could start: painted here, this band and every later one.
      const std::lock_guard lock(mutex_);
      --unpainted_;
      ++next_paint_;
      slot.state = State::Painting;
    }
    if (transform_) PaintBand(k, 0);
    Deliver(k);
  }

  // A painter more, unless its thread cannot start: then the painters there
  // are paint every band, and where there are none the reader paints them.
  void StartPainter() noexcept {
    const std::size_t worker = painters_.size();
    try {
      painters_.emplace_back([this, worker] { Paint(worker); });
      {
        const std::lock_guard lock(mutex_);
        ++allowance_;
      }
      slot_free_.notify_all();
      return;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    max_painters_ = painters_.size();
    const std::lock_guard lock(mutex_);
    --idle_painters_;
  }

  // Under the lock.
  void Release(Slot& slot, std::size_t k) {
    slot.band = kNone;
    slot.copied = 0;
    spare_.push_back(std::move(slot.bytes));
    slot.bytes = {};
    freed_[k] = true;
    Written(k);
  }

  // Under the lock: band k is written (or taken by the writer).
  void Written(std::size_t k) {
    rows_written_ += geometry_.End(k) - geometry_.First(k);
    if (settings_.rows_done) settings_.rows_done(rows_written_, geometry_.height);
  }

  void PaintBand(std::size_t k, std::size_t worker) noexcept { PaintBand(k, SlotOf(k).bytes.data(), worker); }
  void PaintBand(std::size_t k, std::uint8_t* bytes, std::size_t worker) noexcept {
    platform::WritablePixelRows rows;
    rows.width = geometry_.width;
    rows.height = geometry_.height;
    rows.first_row = geometry_.First(k);
    const BgrRows first = geometry_.RowsFrom(bytes, k, rows.first_row);
    rows.row0 = first.top;
    rows.step = first.step;
    // Whole cell rows of the full width: painted in place, with no memory of
    // its own, so nothing here throws.
    transform_->Paint({0, geometry_.First(k), geometry_.width, geometry_.End(k) - geometry_.First(k)}, rows.ReadOnly(),
                      rows, worker);
  }

  // A painted band of a worker's own memory to its place in the BMP.
  void Put(std::size_t k, const std::uint8_t* bytes) noexcept {
    if (bmp_->Put(geometry_.First(k), geometry_.End(k), bytes)) {
      const std::lock_guard lock(mutex_);
      ++handed_;
      Written(k);
      return;
    }
    const int error = errno;
    {
      const std::lock_guard lock(mutex_);
      if (write_error_ == 0) write_error_ = error != 0 ? error : EIO;
    }
    Stop();
  }

  // A painted band to the sink: a BMP takes it at once, wherever it goes (a
  // pipe in the file's order, each band in its turn); libvips' writers ask
  // for its rows in their order.
  void Deliver(std::size_t k) noexcept {
    Slot& slot = SlotOf(k);
    if (bmp_) {
      const std::size_t turn = reversed_ ? geometry_.count - 1 - k : k;
      if (ordered_) {
        std::unique_lock lock(mutex_);
        put_turn_.wait(lock, [&] { return stopped_ || next_put_ == turn; });
        if (stopped_) return;
      }
      const bool written = bmp_->Put(geometry_.First(k), geometry_.End(k), slot.bytes.data());
      const int error = errno;
      {
        const std::lock_guard lock(mutex_);
        if (!written && write_error_ == 0) write_error_ = error != 0 ? error : EIO;
        Release(slot, k);
        ++next_put_;
        ++handed_;
      }
      if (!written) Stop();
      slot_free_.notify_all();
      if (ordered_) put_turn_.notify_all();
      return;
    }
    {
      const std::lock_guard lock(mutex_);
      slot.state = State::Ready;
      ++handed_;
      ++ready_;
    }
    band_ready_.notify_all();
  }

  // A painter: bands in order as they are filled, each on its own worker.
  void Paint(std::size_t worker) noexcept {
    for (bool idle = true;; idle = false) {
      std::size_t k;
      {
        std::unique_lock lock(mutex_);
        if (!idle) ++idle_painters_;
        band_filled_.wait(lock, [&] {
          if (stopped_ || next_paint_ >= geometry_.count) return true;
          const Slot& slot = SlotOf(next_paint_);
          return slot.band == next_paint_ && slot.state == State::Filled;
        });
        if (stopped_ || next_paint_ >= geometry_.count) {
          // Every band is taken: the other painters end too.
          lock.unlock();
          band_filled_.notify_all();
          return;
        }
        k = next_paint_++;
        --unpainted_;
        --idle_painters_;
        SlotOf(k).state = State::Painting;
      }
      band_filled_.notify_one();  // the next band may be filled already
      PaintBand(k, worker);
      Deliver(k);
    }
  }

  void Encode() noexcept {
    EncodeRequest request;
    request.info = {geometry_.width, geometry_.height, form_.format.x_pixels_per_metre,
                    form_.format.y_pixels_per_metre};
    request.source = this;
    request.format = EncodedFormatOf(output_.format);
    request.quality = output_.quality;
    request.quality_given = output_.quality_given;
    request.rows_repeat = settings_.kind.has_value();
    request.metadata = &metadata_;
    request.strip = !output_.keep_metadata;
    request.fd = output_.fd;
    try {
      encoded_ = LoadImageCodec().encode(request);
    } catch (...) {
      Fail(std::current_exception());
      return;
    }
    bool all_taken = true;
    {
      const std::lock_guard lock(mutex_);
      all_taken = std::all_of(freed_.begin(), freed_.end(), [](bool freed) { return freed; });
      if (encoded_.status != CodecStatus::Ok || !all_taken) encoder_failed_ = true;
    }
    if (encoded_.status == CodecStatus::Ok && !all_taken) encoded_.status = CodecStatus::Failed;
    if (encoded_.status != CodecStatus::Ok) Stop();
  }

  void JoinAll() {
    for (auto& painter : painters_)
      if (painter.joinable()) painter.join();
    if (encoder_.joinable()) encoder_.join();
  }

 public:
  // A pipe written by workers that read bands at any place takes them in
  // its order.
  void TakeInOrder(bool ordered) { ordered_ = ordered; }

 private:
  const PipelineSettings& settings_;
  const PipelineOutput& output_;
  BandForm form_;
  PictureMetadata metadata_;
  Geometry geometry_;
  std::unique_ptr<line_art::StripeEngine> transform_;
  std::optional<BmpFileSink> bmp_;
  std::size_t pull_workers_ = 1;
  std::size_t max_painters_ = 0;  // painters a decoder's bands may have (the reader's thread alone starts them)
  bool writer_paints_ = false;
  bool reversed_ = false;
  bool ordered_ = false;

  std::mutex mutex_;
  // Each kind of waiter on a change of its own, so that a band's step wakes
  // only the threads it concerns: a reader waiting for a free slot, a
  // painter for the next filled band, libvips' writer for a painted band, a
  // BMP pipe's writer for its turn.
  std::condition_variable slot_free_, band_filled_, band_ready_, put_turn_;
  std::vector<Slot> slots_;
  std::vector<std::vector<std::uint8_t>> spare_;  // the memory of bands gone, for the next
  std::size_t allocated_ = 0;                     // bands' memory made
  std::size_t allowance_ = kNone;                 // at most
  std::vector<bool> freed_;                       // bands written (and so gone)
  std::int64_t rows_written_ = 0;
  std::size_t next_paint_ = 0;
  std::size_t unpainted_ = 0;      // bands filled that no painter has taken yet
  std::size_t ready_ = 0;          // bands painted that libvips' writer has not taken whole
  std::size_t idle_painters_ = 0;  // painters started that paint no band
  bool writer_painting_ = false;
  std::atomic<std::size_t> next_claim_{0};  // bands read at any place: the next to take
  std::atomic<bool> halted_{false};         // stopped_, for the workers to look at without the lock
  std::size_t next_put_ = 0;
  std::size_t handed_ = 0;  // bands painted and handed to the sink
  bool stopped_ = false;
  std::exception_ptr failure_;
  int write_error_ = 0;
  bool encoder_failed_ = false;
  CodecResult encoded_;

  // The decoder's own (one thread).
  std::size_t filling_ = kNone;
  std::size_t filled_ = 0;

  std::vector<std::jthread> painters_;
  std::jthread encoder_;
};

// The form a BMP source's rows take for `settings`.
BandForm FormFor(const BmpSource& source, const PipelineSettings& settings) {
  picture::PictureFormat format = source.Format();
  const bool plain = format.bits_per_pixel == 24 && format.compression == picture::kCompressionNone;
  if (settings.rows == RowForm::Fresh24 || (settings.rows == RowForm::Plain24 && !plain))
    return BandFormOf(Fresh24BitFormat(format));
  // A transformed picture's header counts no colours, as the window's does.
  if (settings.kind) format.colours_used = format.colours_important = 0;
  return BandFormOf(format, true);
}

}  // namespace

bool RunPipeline(const PipelineSource& source, const PipelineSettings& settings, const PipelineOutput& output) {
  Pipeline pipeline(settings, output);
  if (source.bmp) {
    const BandForm form = FormFor(*source.bmp, settings);
    // A run-length file copied into BMP is the file itself.
    const std::vector<std::uint8_t>* kept = source.bmp->KeptFile();
    if (kept && settings.rows == RowForm::Own && !output.picture) {
      if (output.format != OutputFormat::Bmp) throw std::logic_error("a file's own form into another format");
      return output.positioned ? files::WriteAllAt(output.fd, *kept, 0) : files::WriteAllOf(output.fd, {*kept});
    }
    pipeline.Start(form, output.carried ? *output.carried : PictureMetadata{}, true);
    pipeline.TakeInOrder(!output.picture && output.format == OutputFormat::Bmp && !output.positioned);
    return pipeline.Finish(pipeline.Pull(*source.bmp));
  }
  const CodecResult result = LoadImageCodec().decode(*source.decode, pipeline);
  const bool read = result.status == CodecStatus::Ok;
  // A reader stopped by the writer's failure: the writer's is the one to tell.
  if (!read && !(result.status == CodecStatus::WriteFailed && pipeline.StoppedByOthers())) {
    pipeline.Stop();
    ThrowDecodeFailure(result, *source.decode, *source.name);
  }
  return pipeline.Finish(read);
}

}  // namespace cli
