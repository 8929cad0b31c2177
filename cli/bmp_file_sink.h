// A BMP file written as bands of its rows arrive, in any order and from any
// thread: each band goes straight to where the file stores it, so that the
// file is the one the BMP writer makes of the whole picture without the
// picture being held. A descriptor that takes bytes only in order (a pipe,
// standard output) takes bands that come in the file's own order as they
// come; bands in any other order (a decoder's top-down rows for a bottom-up
// file) are held there and written at the end, as the whole picture would be.
// The same sink can gather the rows into a picture's memory instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "picture/picture.h"

namespace cli {

class BmpFileSink {
 public:
  // `format`: the file's (any uncompressed form); `positioned`: `fd` is a
  // regular file of our own, written at offsets from its start;
  // `in_file_order`: bands are put in the order the file stores them (else
  // an unpositioned `fd` has them held). Throws std::bad_alloc when the held
  // rows do not fit in memory.
  BmpFileSink(int fd, const picture::PictureFormat& format, bool positioned, bool in_file_order);
  // Into `pixels`, a pixel array of `format`, instead of a file.
  BmpFileSink(std::span<std::uint8_t> pixels, const picture::PictureFormat& format);

  // The bytes of one stored row, padding included.
  std::size_t Stride() const { return stride_; }
  // Rows [first, end), counted from the top, as the file stores them (each
  // padded to Stride()). False, errno saying why, when the write failed.
  bool Put(std::int32_t first, std::int32_t end, const std::uint8_t* stored) noexcept;
  // The headers (and the held rows), once every band is in.
  bool Finish();

 private:
  int fd_ = -1;
  bool positioned_ = false;
  bool in_order_ = false;
  bool top_down_ = false;
  std::int32_t height_;
  std::size_t stride_;
  std::vector<std::uint8_t> headers_;
  bool headers_written_ = false;
  std::vector<std::uint8_t> held_;
  std::span<std::uint8_t> into_;  // held_, or a picture's pixels
};

}  // namespace cli
