#include "cli/strip_pipeline.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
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
#include "line_art/stripe_engine.h"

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

// Stored rows of an uncompressed BMP of any depth as blue, green, red rows:
// the colours the picture's own pixel lookup reads (palette, masks, 16 and
// 32 bits), as the whole picture turned into 24 bits gives them.
class RowsTo24Bit {
 public:
  explicit RowsTo24Bit(const picture::PictureFormat& format) : bits_(format.bits_per_pixel) {
    if (Plain()) return;
    picture::PictureFormat one = format;
    one.width = 1;
    one.height = 1;
    // The lookup depends on the format alone: a one-pixel picture of it
    // lends its codec.
    shape_ = picture::Picture::Create(std::move(one));
    const auto rows = picture::PictureCanvas(shape_).ReadableRows();
    if (rows) codec_ = rows->codec;
  }
  bool Plain() const { return bits_ == 24 && !codec_ && shape_.Empty(); }
  void Row(const std::uint8_t* stored, std::int32_t width, std::uint8_t* bgr) const {
    if (codec_) return codec_->ToBgr(stored, 0, width, bgr);
    // 32 bits of blue, green, red and a byte that plays no part.
    for (std::int32_t x = 0; x < width; ++x, stored += 4, bgr += 3) std::memcpy(bgr, stored, 3);
  }

 private:
  int bits_;
  picture::Picture shape_;
  std::shared_ptr<const platform::PixelCodec> codec_;
};

class Pipeline final : public DecodeTarget, public EncodeSource {
 public:
  Pipeline(const PipelineSettings& settings, const PipelineOutput& output, bool top_down)
      : settings_(settings), output_(output) {
    geometry_.top_down = top_down;
  }
  ~Pipeline() {
    Stop();
    JoinAll();
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // The picture's size is known: bands planned, the transform made, the
  // workers and the writer started.
  void Allocate(const PictureInfo& info, const PictureMetadata& metadata) override {
    info_ = info;
    if (output_.keep_metadata) metadata_ = metadata;
    const int limit = SideLimitOf(output_.format);
    if (info.width > limit || info.height > limit) throw TooLargeForFormatError(DisplayNameOf(output_.format), limit);
    Geometry& g = geometry_;
    g.width = info.width;
    g.height = info.height;
    g.stride = (static_cast<std::size_t>(info.width) * 3 + 3) / 4 * 4;

    std::int32_t cell_height = 1;
    std::size_t workers = 0;
    if (settings_.kind) {
      const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
      line_art::EngineOptions options;
      options.fast_path.threads = settings_.threads > 0 ? settings_.threads : static_cast<int>(cores);
      // A band stays in the caches between its painting and its writing.
      options.fast_path.streaming_from_bytes = std::numeric_limits<std::uint64_t>::max();
      platform::ReadOnlyPixelRows rows;
      rows.width = info.width;
      rows.height = info.height;
      rows.step = static_cast<std::ptrdiff_t>(g.stride);
      // Settings that sample nothing never come here: they go the whole way
      // (the engine refuses them with std::invalid_argument).
      transform_ = std::make_unique<line_art::StripeEngine>(*settings_.kind, *settings_.settings, info.width,
                                                            info.height, rows, rows, options);
      cell_height = transform_->CellHeight();
      workers = options.fast_path.threads > 1 ? transform_->Workers() : 0;
    }
    const std::uint64_t cell_bytes = std::uint64_t{g.stride} * static_cast<std::uint32_t>(cell_height);
    const std::uint64_t cells =
        std::max<std::uint64_t>(1, settings_.band_bytes / std::max<std::uint64_t>(cell_bytes, 1));
    g.rows_per_band = static_cast<std::int32_t>(
        std::min<std::uint64_t>(cells * static_cast<std::uint32_t>(cell_height), static_cast<std::uint64_t>(g.height)));
    g.count = (static_cast<std::size_t>(g.height) + g.rows_per_band - 1) / static_cast<std::size_t>(g.rows_per_band);
    const std::size_t band_bytes = g.Bytes(0);
    const std::size_t by_memory = std::max<std::size_t>(2, kBandsInFlightBytes / std::max<std::size_t>(band_bytes, 1));
    slots_.resize(std::min({workers + 3, by_memory, std::max<std::size_t>(g.count, 1)}));
    freed_.assign(g.count, false);

    if (output_.format == OutputFormat::Bmp) {
      picture::PictureFormat format;
      format.width = info.width;
      format.height = info.height;
      format.x_pixels_per_metre = info.x_pixels_per_metre;
      format.y_pixels_per_metre = info.y_pixels_per_metre;
      bmp_.emplace(output_.fd, format, output_.positioned);
    } else {
      // The writer waits for the first band from the start.
      try {
        encoder_ = std::jthread([this] { Encode(); });
      } catch (const std::system_error& error) {
        throw ThreadStartError(error.code().value());
      }
    }
    for (std::size_t w = 0; w < workers; ++w) {
      try {
        painters_.emplace_back([this, w] { Paint(w); });
      } catch (const std::system_error&) {
        break;  // fewer workers paint the same bands; none: the reader paints them
      }
    }
  }

  // Strips from the decoder, in order from the top: straight into their band
  // where they fit in one, else copied there.
  BgrRows StripRows(std::int32_t top, std::int32_t count) noexcept override {
    const auto k = static_cast<std::size_t>(top / geometry_.rows_per_band);
    if (top + count <= geometry_.End(k)) {
      staged_ = false;
      std::uint8_t* bytes = Filling(k);
      return bytes ? geometry_.RowsFrom(bytes, k, top) : BgrRows{};
    }
    staged_ = true;
    try {
      staging_.resize(geometry_.stride * static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
      Fail(std::current_exception());
      return {};
    }
    return {staging_.data(), static_cast<std::ptrdiff_t>(geometry_.stride)};
  }

  bool StripDone(std::int32_t top, std::int32_t count) noexcept override {
    const std::size_t row_bytes = static_cast<std::size_t>(geometry_.width) * 3;
    for (std::int32_t y = top; y < top + count; ++y) {
      const auto k = static_cast<std::size_t>(y / geometry_.rows_per_band);
      if (staged_) {
        std::uint8_t* bytes = Filling(k);
        if (!bytes) return false;
        std::memcpy(geometry_.RowsFrom(bytes, k, y).top, staging_.data() + geometry_.stride * (y - top), row_bytes);
      }
      if (y + 1 == geometry_.End(k)) Filled(k);
    }
    return !Stopped();
  }

  // For a reader of its own: band k's memory once it is free (null: stop).
  std::uint8_t* Filling(std::size_t k) noexcept {
    if (filling_ == k) return slots_[k % slots_.size()].bytes.data();
    Slot& slot = slots_[k % slots_.size()];
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || slot.band == kNone; });
    if (stopped_) return nullptr;
    slot.band = k;
    slot.state = State::Filling;
    lock.unlock();
    try {
      // Every slot's memory fits the largest band; its padding stays 0.
      if (slot.bytes.empty()) slot.bytes.resize(geometry_.Bytes(0));
    } catch (const std::bad_alloc&) {
      Fail(std::current_exception());
      return nullptr;
    }
    filling_ = k;
    return slot.bytes.data();
  }

  // Band k holds all its rows: to a painter, or painted and delivered here.
  void Filled(std::size_t k) noexcept {
    filling_ = kNone;
    ++filled_;
    Slot& slot = slots_[k % slots_.size()];
    if (!painters_.empty()) {
      {
        const std::lock_guard lock(mutex_);
        slot.state = State::Filled;
      }
      changed_.notify_all();
      return;
    }
    if (transform_) PaintBand(k, 0);
    Deliver(k);
  }

  // The bands of a BMP file's pixel array, read in turn; rows past the end
  // of a short file read as 0, as the whole picture's do. False: stopped.
  bool ReadBands(const files::InputFile& file, const files::BmpPixelArray& array) {
    const Geometry& g = geometry_;
    const RowsTo24Bit to_24_bit(array.format);
    // Plain rows go into the band as the file stores them (the band's order
    // is the file's); other forms are turned into bottom-up 24-bit rows, as
    // the whole picture turned into 24 bits is.
    const bool file_top_down = array.format.row_order == picture::RowOrder::TopDown;
    // Rows of other forms are read as stored and turned into 24 bits.
    std::vector<std::uint8_t> stored;
    if (!to_24_bit.Plain()) stored.resize(array.row_stride * static_cast<std::size_t>(g.rows_per_band));
    for (std::size_t k = 0; k < g.count; ++k) {
      std::uint8_t* bytes = Filling(k);
      if (!bytes) return false;
      const std::int32_t stored_first = file_top_down ? g.First(k) : g.height - g.End(k);
      const std::uint64_t offset = std::uint64_t{array.row_stride} * static_cast<std::uint32_t>(stored_first);
      const std::size_t wanted = array.row_stride * static_cast<std::size_t>(g.End(k) - g.First(k));
      std::uint8_t* into = to_24_bit.Plain() ? bytes : stored.data();
      std::size_t got = 0;
      if (offset < array.pixel_bytes)
        got =
            file.ReadAt(array.pixel_start + offset,
                        {into, static_cast<std::size_t>(std::min<std::uint64_t>(wanted, array.pixel_bytes - offset))});
      // Rows past the end of a short file read as 0, as the whole picture's do.
      std::memset(into + got, 0, wanted - got);
      if (!to_24_bit.Plain()) {
        for (std::int32_t y = g.First(k); y < g.End(k); ++y) {
          const std::size_t stored_row = static_cast<std::size_t>(file_top_down ? y - g.First(k) : g.End(k) - 1 - y);
          to_24_bit.Row(stored.data() + array.row_stride * stored_row, g.width, geometry_.RowsFrom(bytes, k, y).top);
        }
      }
      Filled(k);
    }
    return true;
  }

  // Rows for the libvips writer, once their band is painted.
  std::int32_t Rows(std::int32_t top, std::int32_t count, BgrRows& rows) noexcept override {
    if (top < 0 || top >= geometry_.height) return 0;
    const auto k = static_cast<std::size_t>(top / geometry_.rows_per_band);
    Slot& slot = slots_[k % slots_.size()];
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || freed_[k] || (slot.band == k && slot.state == State::Ready); });
    if (stopped_ || freed_[k]) return 0;  // (a row asked for again is gone: the writer fails)
    rows = geometry_.RowsFrom(slot.bytes.data(), k, top);
    return std::min(count, geometry_.End(k) - top);
  }

  void Copied(std::int32_t top, std::int32_t count, std::int32_t width) noexcept override {
    const auto k = static_cast<std::size_t>(top / geometry_.rows_per_band);
    Slot& slot = slots_[k % slots_.size()];
    bool free = false;
    {
      const std::lock_guard lock(mutex_);
      slot.copied += std::uint64_t{static_cast<std::uint32_t>(count)} * static_cast<std::uint32_t>(width);
      free = slot.copied >= std::uint64_t{static_cast<std::uint32_t>(geometry_.End(k) - geometry_.First(k))} *
                                static_cast<std::uint32_t>(geometry_.width);
      if (free) Release(slot, k);
    }
    if (free) changed_.notify_all();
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
    if (!bmp_) {
      if (encoded_.status == CodecStatus::OutOfMemory) throw std::bad_alloc();
      if (encoded_.status == CodecStatus::NoThread) throw ThreadStartError(encoded_.error_code);
      if (encoded_.status != CodecStatus::Ok) throw OutputWriteError(encoded_.error_code);
    }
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
    }
    changed_.notify_all();
  }

 private:
  enum class State { Filling, Filled, Painting, Ready };
  struct Slot {
    std::vector<std::uint8_t> bytes;
    std::size_t band = kNone;  // the band it holds; kNone: free
    State state = State::Filling;
    std::uint64_t copied = 0;  // pixels the writer has taken
  };

  bool Stopped() {
    const std::lock_guard lock(mutex_);
    return stopped_;
  }

  // Under the lock.
  void Release(Slot& slot, std::size_t k) {
    slot.band = kNone;
    slot.copied = 0;
    freed_[k] = true;
  }

  void PaintBand(std::size_t k, std::size_t worker) noexcept {
    Slot& slot = slots_[k % slots_.size()];
    platform::WritablePixelRows rows;
    rows.width = geometry_.width;
    rows.height = geometry_.height;
    rows.first_row = geometry_.First(k);
    const BgrRows first = geometry_.RowsFrom(slot.bytes.data(), k, rows.first_row);
    rows.row0 = first.top;
    rows.step = first.step;
    // Whole cell rows of the full width: painted in place, with no memory of
    // its own, so nothing here throws.
    transform_->Paint({0, geometry_.First(k), geometry_.width, geometry_.End(k) - geometry_.First(k)}, rows.ReadOnly(),
                      rows, worker);
  }

  // A painted band to the writer: a BMP file takes it at once, wherever it
  // goes; libvips' writers ask for its rows in their order.
  void Deliver(std::size_t k) noexcept {
    Slot& slot = slots_[k % slots_.size()];
    if (bmp_) {
      const bool written = bmp_->Put(geometry_.First(k), geometry_.End(k), slot.bytes.data());
      const int error = errno;
      {
        const std::lock_guard lock(mutex_);
        if (!written && write_error_ == 0) write_error_ = error != 0 ? error : EIO;
        Release(slot, k);
      }
      if (!written) Stop();
      changed_.notify_all();
      return;
    }
    {
      const std::lock_guard lock(mutex_);
      slot.state = State::Ready;
    }
    changed_.notify_all();
  }

  // A painter: bands in order as they are filled, each on its own worker.
  void Paint(std::size_t worker) noexcept {
    for (;;) {
      std::size_t k;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
          if (stopped_ || next_paint_ >= geometry_.count) return true;
          const Slot& slot = slots_[next_paint_ % slots_.size()];
          return slot.band == next_paint_ && slot.state == State::Filled;
        });
        if (stopped_ || next_paint_ >= geometry_.count) return;
        k = next_paint_++;
        slots_[k % slots_.size()].state = State::Painting;
      }
      changed_.notify_all();
      PaintBand(k, worker);
      Deliver(k);
    }
  }

  void Encode() noexcept {
    EncodeRequest request;
    request.info = info_;
    request.source = this;
    request.format = EncodedFormatOf(output_.format);
    request.quality = output_.quality;
    request.quality_given = output_.quality_given;
    request.rows_repeat = settings_.kind.has_value();
    request.metadata = &metadata_;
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

  const PipelineSettings& settings_;
  const PipelineOutput& output_;
  PictureInfo info_;
  PictureMetadata metadata_;
  Geometry geometry_;
  std::unique_ptr<line_art::StripeEngine> transform_;
  std::optional<BmpFileSink> bmp_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  std::vector<bool> freed_;  // bands written (and so gone)
  std::size_t next_paint_ = 0;
  bool stopped_ = false;
  std::exception_ptr failure_;
  int write_error_ = 0;
  bool encoder_failed_ = false;
  CodecResult encoded_;

  // The reader's own (one thread).
  std::size_t filling_ = kNone;
  std::size_t filled_ = 0;
  bool staged_ = false;
  std::vector<std::uint8_t> staging_;

  std::vector<std::jthread> painters_;
  std::jthread encoder_;
};

}  // namespace

bool RunDecodedPipeline(const DecodeRequest& request, const std::string& name, const PipelineSettings& settings,
                        const PipelineOutput& output) {
  Pipeline pipeline(settings, output, false);
  const CodecResult result = LoadImageCodec().decode(request, pipeline);
  const bool read = result.status == CodecStatus::Ok;
  // A reader stopped by the writer's failure: the writer's is the one to tell.
  if (!read && !(result.status == CodecStatus::WriteFailed && pipeline.StoppedByOthers())) {
    pipeline.Stop();
    ThrowDecodeFailure(result, request, name);
  }
  return pipeline.Finish(read);
}

bool RunBmpPipeline(const files::InputFile& file, const files::BmpPixelArray& array, const PipelineSettings& settings,
                    const PipelineOutput& output) {
  const picture::PictureFormat& format = array.format;
  const bool plain = format.bits_per_pixel == 24 && format.compression == picture::kCompressionNone;
  Pipeline pipeline(settings, output, plain && format.row_order == picture::RowOrder::TopDown);
  PictureInfo info;
  info.width = format.width;
  info.height = format.height;
  info.x_pixels_per_metre = format.x_pixels_per_metre;
  info.y_pixels_per_metre = format.y_pixels_per_metre;
  pipeline.Allocate(info, {});
  return pipeline.Finish(pipeline.ReadBands(file, array));
}

}  // namespace cli
