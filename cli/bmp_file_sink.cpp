#include "cli/bmp_file_sink.h"

#include <cstring>

#include "files/file_io.h"
#include "picture/bmp_writer.h"

namespace cli {

BmpFileSink::BmpFileSink(int fd, const picture::PictureFormat& format, bool positioned)
    : fd_(fd),
      positioned_(positioned),
      height_(format.height),
      stride_((static_cast<std::size_t>(format.width) * 3 + 3) / 4 * 4) {
  const std::size_t pixel_bytes = stride_ * static_cast<std::size_t>(height_);
  headers_ = picture::EncodeBmpHeaders(format, pixel_bytes);
  // Padding stays 0: bands carry theirs, the held rows start cleared.
  if (!positioned_) held_.resize(pixel_bytes);
}

bool BmpFileSink::Put(std::int32_t first, std::int32_t end, const std::uint8_t* stored) noexcept {
  const std::uint64_t offset = std::uint64_t{stride_} * static_cast<std::uint64_t>(height_ - end);
  const std::size_t bytes = stride_ * static_cast<std::size_t>(end - first);
  if (!positioned_) {
    std::memcpy(held_.data() + offset, stored, bytes);
    return true;
  }
  return files::WriteAllAt(fd_, {stored, bytes}, headers_.size() + offset);
}

bool BmpFileSink::Finish() {
  if (!positioned_) return files::WriteAllOf(fd_, {headers_, held_});
  return files::WriteAllAt(fd_, headers_, 0);
}

}  // namespace cli
