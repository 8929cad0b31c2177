// A BMP file written as bands of its rows arrive, in any order and from any
// thread: each band goes straight to where a bottom-up file stores it, and
// the headers come last, so that the file is the one the BMP writer makes of
// the whole picture without the picture being held. A descriptor that takes
// bytes only in order (a pipe, standard output) cannot be written bottom-up
// before the last row is known: there the rows are held and written at the
// end, as the whole picture would be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture/picture.h"

namespace cli {

class BmpFileSink {
 public:
  // `format`: the picture's (24-bit, bottom-up); `positioned`: `fd` is a
  // regular file of our own, written at offsets from its start. Throws
  // std::bad_alloc when the held rows do not fit in memory.
  BmpFileSink(int fd, const picture::PictureFormat& format, bool positioned);

  // The bytes of one stored row, padding included.
  std::size_t Stride() const { return stride_; }
  // Rows [first, end) as the file stores them (the bottom row first, each
  // padded to Stride()). False, errno saying why, when the write failed.
  bool Put(std::int32_t first, std::int32_t end, const std::uint8_t* stored) noexcept;
  // The headers (and the held rows), once every band is in.
  bool Finish();

 private:
  int fd_;
  bool positioned_;
  std::int32_t height_;
  std::size_t stride_;
  std::vector<std::uint8_t> headers_;
  std::vector<std::uint8_t> held_;
};

}  // namespace cli
