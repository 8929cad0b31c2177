// The tool's own failures, beside the platform's kinds (platform/exceptions.h):
// each carries what its message needs and is worded by messages.cpp.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace cli {

// No picture in a format the tool reads.
class NotAPictureError : public std::runtime_error {
 public:
  NotAPictureError() : std::runtime_error("not a picture in a format this tool reads") {}
};

// A known format whose data the library refused: damaged or cut short.
class DamagedPictureError : public std::runtime_error {
 public:
  explicit DamagedPictureError(std::string format)
      : std::runtime_error("damaged " + format + " data"), format_(std::move(format)) {}
  const std::string& Format() const { return format_; }

 private:
  std::string format_;
};

// A picture larger than the output format can hold.
class TooLargeForFormatError : public std::runtime_error {
 public:
  TooLargeForFormatError(std::string format, int limit)
      : std::runtime_error("too large for " + format), format_(std::move(format)), limit_(limit) {}
  const std::string& Format() const { return format_; }
  int Limit() const { return limit_; }

 private:
  std::string format_;
  int limit_;
};

// Writing an output failed with the system's error code (0: unknown).
class OutputWriteError : public std::runtime_error {
 public:
  explicit OutputWriteError(int code) : std::runtime_error("write failed"), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

// The module for the formats other than BMP is missing or does not load.
class CodecMissingError : public std::runtime_error {
 public:
  explicit CodecMissingError(const std::string& detail) : std::runtime_error(detail) {}
};

// A thread the work cannot do without could not be started (the system's
// error code: EAGAIN at a thread or memory limit).
class ThreadStartError : public std::runtime_error {
 public:
  explicit ThreadStartError(int code) : std::runtime_error("cannot start a thread"), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

// The temporary file libvips holds a picture in (one turned by its EXIF
// orientation, above libvips' disc threshold) could not be written in
// `folder` ($TMPDIR, else /tmp): the system's error code says why.
class TemporaryFileError : public std::runtime_error {
 public:
  TemporaryFileError(std::string folder, int code)
      : std::runtime_error("cannot write a temporary file"), folder_(std::move(folder)), code_(code) {}
  const std::string& Folder() const { return folder_; }
  int Code() const { return code_; }

 private:
  std::string folder_;
  int code_;
};

// A sound TIFF whose tiles (width × height) libvips does not read.
class TilesTooLargeError : public std::runtime_error {
 public:
  TilesTooLargeError(std::int64_t width, std::int64_t height)
      : std::runtime_error("tiles larger than libvips reads"), width_(width), height_(height) {}
  std::int64_t Width() const { return width_; }
  std::int64_t Height() const { return height_; }

 private:
  std::int64_t width_, height_;
};

// A picture its library would hold whole in more memory than --max-memory
// lets one picture take; refused before the memory is asked for.
class MemoryBudgetError : public std::runtime_error {
 public:
  MemoryBudgetError(std::uint64_t needed, std::uint64_t budget)
      : std::runtime_error("more memory than --max-memory allows"), needed_(needed), budget_(budget) {}
  std::uint64_t Needed() const { return needed_; }
  std::uint64_t Budget() const { return budget_; }

 private:
  std::uint64_t needed_, budget_;
};

// A picture of more pixels than --max-pixels allows, refused from its header.
class TooManyPixelsError : public std::runtime_error {
 public:
  TooManyPixelsError(std::int64_t width, std::int64_t height, std::uint64_t limit)
      : std::runtime_error("more pixels than --max-pixels allows"), width_(width), height_(height), limit_(limit) {}
  std::int64_t Width() const { return width_; }
  std::int64_t Height() const { return height_; }
  std::uint64_t Limit() const { return limit_; }

 private:
  std::int64_t width_, height_;
  std::uint64_t limit_;
};

}  // namespace cli

namespace cli {

// --frame names no frame of the input, which has `frames`.
class NoSuchFrameError : public std::runtime_error {
 public:
  NoSuchFrameError(std::int32_t frame, std::int32_t frames)
      : std::runtime_error("no such frame"), frame_(frame), frames_(frames) {}
  std::int32_t Frame() const { return frame_; }
  std::int32_t Frames() const { return frames_; }

 private:
  std::int32_t frame_, frames_;
};

// An input of several frames for an output format that holds one picture.
class OneFrameFormatError : public std::runtime_error {
 public:
  OneFrameFormatError(std::int32_t frames, std::string format)
      : std::runtime_error("one frame only"), frames_(frames), format_(std::move(format)) {}
  std::int32_t Frames() const { return frames_; }
  const std::string& Format() const { return format_; }

 private:
  std::int32_t frames_;
  std::string format_;
};

// Frames (a TIFF's pages) of different sizes cannot make one animation.
class FrameSizeError : public std::runtime_error {
 public:
  FrameSizeError(std::int32_t frame, std::int64_t width, std::int64_t height, std::int64_t first_width,
                 std::int64_t first_height)
      : std::runtime_error("frames of different sizes"),
        frame_(frame),
        sizes_{width, height, first_width, first_height} {}
  std::int32_t Frame() const { return frame_; }
  const std::int64_t* Sizes() const { return sizes_; }

 private:
  std::int32_t frame_;
  std::int64_t sizes_[4];
};

}  // namespace cli
