#include "cli/frame_feed.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "cli/cli_errors.h"
#include "cli/image_files.h"

namespace cli {
namespace {

using picture::Picture;

// The frames as one picture of all their rows stacked, as the writer asks
// for them: frame k's rows wait until it is made, and its memory goes once
// each of its pixels has been copied out.
class FrameFeed final : public EncodeSource {
 public:
  FrameFeed(std::int32_t frames, Picture first) : frames_(frames), width_(first.Width()), height_(first.Height()) {
    ready_.emplace(0, Frame{std::move(first), 0});
  }

  std::int32_t Rows(std::int32_t top, std::int32_t count, BgrRows& rows) noexcept override {
    const std::int32_t k = top / height_;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_.contains(k) || stopped_; });
    const auto found = ready_.find(k);
    if (found == ready_.end()) return 0;
    const Picture& picture = found->second.picture;
    const std::int32_t y = top - k * height_;
    const std::int32_t n = std::min(count, height_ - y);
    rows.top = const_cast<std::uint8_t*>(picture.RowForReading(y));
    rows.step = height_ > 1 ? picture.RowForReading(1) - picture.RowForReading(0)
                            : static_cast<std::ptrdiff_t>(picture.RowStride());
    return n;
  }

  void Copied(std::int32_t top, std::int32_t count, std::int32_t width) noexcept override {
    const std::lock_guard lock(mutex_);
    for (std::int32_t y = top; y < top + count;) {
      const std::int32_t k = y / height_;
      const std::int32_t rows = std::min(top + count, (k + 1) * height_) - y;
      const auto found = ready_.find(k);
      if (found != ready_.end()) {
        found->second.copied += std::uint64_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(rows);
        if (found->second.copied >=
            std::uint64_t{static_cast<std::uint32_t>(width_)} * static_cast<std::uint32_t>(height_))
          ready_.erase(found);
      }
      y += rows;
    }
    changed_.notify_all();
  }

  // Frames 1 on, made while the writer takes the ones before.
  void Produce(const MakeFrame& make) noexcept {
    for (std::int32_t k = 1; k < frames_; ++k) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ready_.size() < 2 || stopped_; });
        if (stopped_) return;
      }
      try {
        Picture picture = make(k);
        if (picture.Width() != width_ || picture.Height() != height_)
          throw FrameSizeError(k, picture.Width(), picture.Height(), width_, height_);
        const std::lock_guard lock(mutex_);
        ready_.emplace(k, Frame{std::move(picture), 0});
      } catch (...) {
        const std::lock_guard lock(mutex_);
        error_ = std::current_exception();
        stopped_ = true;
      }
      changed_.notify_all();
    }
  }

  void Stop() {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

  std::exception_ptr Error() {
    const std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  struct Frame {
    Picture picture;
    std::uint64_t copied;
  };
  const std::int32_t frames_, width_, height_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::int32_t, Frame> ready_;
  bool stopped_ = false;
  std::exception_ptr error_;
};

}  // namespace

void EncodeFrames(EncodeRequest request, std::int32_t frames, Picture first, const MakeFrame& make) {
  if (first.Height() > std::numeric_limits<std::int32_t>::max() / frames)
    throw TooLargeForFormatError(request.format == EncodedFormat::Tiff ? "TIFF" : "an animation",
                                 std::numeric_limits<std::int32_t>::max() / frames);
  request.info.width = first.Width();
  request.info.height = first.Height() * frames;
  request.info.x_pixels_per_metre = first.Format().x_pixels_per_metre;
  request.info.y_pixels_per_metre = first.Format().y_pixels_per_metre;
  request.frames = frames;
  request.top = nullptr;
  FrameFeed feed(frames, std::move(first));
  request.source = &feed;
  std::thread producer([&] { feed.Produce(make); });
  CodecResult result;
  try {
    result = LoadImageCodec().encode(request);
  } catch (...) {
    feed.Stop();
    producer.join();
    throw;
  }
  feed.Stop();
  producer.join();
  if (const std::exception_ptr error = feed.Error()) std::rethrow_exception(error);
  ThrowEncodeFailure(result);
}

}  // namespace cli
