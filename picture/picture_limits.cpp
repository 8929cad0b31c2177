#include "picture/picture_limits.h"

namespace picture {

std::optional<PixelArrayLayout> PixelArrayLayoutFor(std::int64_t width, std::int64_t rows,
                                                    std::uint32_t bits_per_pixel) {
  if (width < 0 || rows < 0 || bits_per_pixel == 0 || bits_per_pixel > 32) return std::nullopt;
  if (width > 0x7FFFFFFF || rows > 0x7FFFFFFF) return std::nullopt;
  // width * 32 + 31 < 2^37: no overflow in 64 bits.
  const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bits_per_pixel + 31) / 32) * 4;
  if (stride > kMaxPixelArrayBytes) return std::nullopt;
  if (rows != 0 && stride > kMaxPixelArrayBytes / static_cast<std::uint64_t>(rows)) return std::nullopt;
  return PixelArrayLayout{static_cast<std::size_t>(stride),
                          static_cast<std::size_t>(stride * static_cast<std::uint64_t>(rows))};
}

bool PlausibleForFile(std::uint64_t pixel_array_bytes, std::uint64_t file_bytes) {
  if (pixel_array_bytes <= kAlwaysAllowedPixelArrayBytes) return true;
  return pixel_array_bytes / kMaxExpansionOfFileBytes <= file_bytes;
}

}  // namespace picture
