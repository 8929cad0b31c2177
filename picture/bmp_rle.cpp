#include "picture/bmp_rle.h"

#include <algorithm>

namespace picture::bmp {

namespace {

// The write cursor: every pixel goes through Put, which checks x and y.
class RowWriter {
 public:
  RowWriter(RleKind kind, std::int32_t width, std::int32_t height, std::size_t stride, std::span<std::uint8_t> pixels)
      : kind_(kind), width_(width), height_(height), stride_(stride), pixels_(pixels) {}

  void Put(std::uint8_t index) {
    if (x_ < static_cast<std::uint64_t>(width_) && y_ < static_cast<std::uint64_t>(height_)) {
      std::uint8_t* row = pixels_.data() + y_ * stride_;
      if (kind_ == RleKind::Rle8) {
        row[x_] = index;
      } else {
        std::uint8_t& byte = row[x_ / 2];
        byte = (x_ % 2 == 0) ? static_cast<std::uint8_t>((byte & 0x0F) | (index << 4))
                             : static_cast<std::uint8_t>((byte & 0xF0) | (index & 0x0F));
      }
    }
    ++x_;
  }
  void EndOfLine() {
    x_ = 0;
    ++y_;
  }
  void Move(std::uint8_t dx, std::uint8_t dy) {
    x_ += dx;
    y_ += dy;
  }
  // Past the last row nothing more can be drawn.
  bool Finished() const { return y_ >= static_cast<std::uint64_t>(height_); }
  // Every row reached: past the last, or at the end of the last (which some
  // writers leave without its end-of-line and end-of-bitmap codes).
  bool Complete() const {
    return Finished() || (y_ + 1 == static_cast<std::uint64_t>(height_) && x_ >= static_cast<std::uint64_t>(width_));
  }

 private:
  RleKind kind_;
  std::int32_t width_, height_;
  std::size_t stride_;
  std::span<std::uint8_t> pixels_;
  // 64 bits: deltas and long runs cannot wrap them.
  std::uint64_t x_ = 0, y_ = 0;
};

}  // namespace

bool DecodeRle(RleKind kind, std::span<const std::uint8_t> data, std::int32_t width, std::int32_t height,
               std::size_t row_stride, std::span<std::uint8_t> pixels) {
  RowWriter out(kind, width, height, row_stride, pixels);
  std::size_t pos = 0;
  const std::size_t end = data.size();
  while (end - pos >= 2 && !out.Finished()) {
    const std::uint8_t count = data[pos];
    const std::uint8_t value = data[pos + 1];
    pos += 2;
    if (count > 0) {
      // Encoded run: RLE4 alternates the two nibbles of the value.
      for (unsigned i = 0; i < count; ++i) {
        if (kind == RleKind::Rle8)
          out.Put(value);
        else
          out.Put(i % 2 == 0 ? value >> 4 : value & 0x0F);
      }
      continue;
    }
    switch (value) {
      case 0:
        out.EndOfLine();
        break;
      case 1:
        return true;
      case 2:
        if (end - pos < 2) return false;
        out.Move(data[pos], data[pos + 1]);
        pos += 2;
        break;
      default: {
        // Absolute run of `value` pixels, its bytes padded to a 16-bit boundary.
        const std::size_t bytes = kind == RleKind::Rle8 ? value : (value + 1u) / 2;
        if (end - pos < bytes) return false;
        for (unsigned i = 0; i < value; ++i) {
          const std::uint8_t b = data[pos + (kind == RleKind::Rle8 ? i : i / 2)];
          if (kind == RleKind::Rle8)
            out.Put(b);
          else
            out.Put(i % 2 == 0 ? b >> 4 : b & 0x0F);
        }
        // A pad byte missing at the very end leaves no pixel out.
        pos = std::min(end, pos + bytes + (bytes % 2));
        break;
      }
    }
  }
  return out.Complete();
}

}  // namespace picture::bmp
