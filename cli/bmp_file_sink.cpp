#include "cli/bmp_file_sink.h"

#include <cstring>

#include "cli/bmp_source.h"
#include "files/file_io.h"
#include "picture/bmp_writer.h"

namespace cli {

BmpFileSink::BmpFileSink(int fd, const picture::PictureFormat& format, bool positioned, bool in_file_order)
    : fd_(fd),
      positioned_(positioned),
      in_order_(!positioned && in_file_order),
      top_down_(format.row_order == picture::RowOrder::TopDown),
      height_(format.height),
      stride_(BandFormOf(format).stride) {
  const std::size_t pixel_bytes = stride_ * static_cast<std::size_t>(height_);
  headers_ = picture::EncodeBmpHeaders(format, pixel_bytes);
  // Padding stays 0: bands carry theirs, the held rows start cleared.
  if (!positioned_ && !in_order_) {
    held_.resize(pixel_bytes);
    into_ = held_;
  }
}

BmpFileSink::BmpFileSink(std::span<std::uint8_t> pixels, const picture::PictureFormat& format)
    : top_down_(format.row_order == picture::RowOrder::TopDown),
      height_(format.height),
      stride_(BandFormOf(format).stride),
      into_(pixels) {}

bool BmpFileSink::Put(std::int32_t first, std::int32_t end, const std::uint8_t* stored) noexcept {
  const std::int32_t stored_first = top_down_ ? first : height_ - end;
  const std::uint64_t offset = std::uint64_t{stride_} * static_cast<std::uint64_t>(stored_first);
  const std::size_t bytes = stride_ * static_cast<std::size_t>(end - first);
  if (!into_.empty()) {
    std::memcpy(into_.data() + offset, stored, bytes);
    return true;
  }
  if (in_order_) {
    const bool headers = headers_written_;
    headers_written_ = true;
    return headers ? files::WriteAllOf(fd_, {{stored, bytes}}) : files::WriteAllOf(fd_, {headers_, {stored, bytes}});
  }
  return files::WriteAllAt(fd_, {stored, bytes}, headers_.size() + offset);
}

bool BmpFileSink::Finish() {
  if (fd_ < 0) return true;
  if (in_order_) return headers_written_ || files::WriteAllOf(fd_, {headers_});
  if (!positioned_) return files::WriteAllOf(fd_, {headers_, held_});
  return files::WriteAllAt(fd_, headers_, 0);
}

}  // namespace cli
