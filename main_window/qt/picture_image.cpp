#include "main_window/qt/picture_image.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>

namespace main_window::qt {

namespace {

// About 256 KB of display pixels per band: small enough to stay in the cache
// between converting and drawing it.
constexpr std::size_t kBandPixels = 64 * 1024;

QRgb ShownColour(platform::TColor c) { return qRgb(platform::RedOf(c), platform::GreenOf(c), platform::BlueOf(c)); }

// Turns columns x .. x + count - 1 of one row into display pixels.
class RowConverter {
 public:
  explicit RowConverter(const picture::Picture& picture) : picture_(picture) {
    const auto bits = picture.Format().bits_per_pixel;
    if (picture.HasBgrRows() && (bits == 24 || bits == 32)) {
      bgr_step_ = bits / 8;
    } else if (bits <= 8) {
      // An index with no entry in the table shows black, as PixelColor reads it.
      palette_bits_ = bits;
      palette_.fill(qRgb(0, 0, 0));
      const auto& table = picture.Format().colour_table;
      const std::size_t usable = std::min<std::size_t>(table.size(), std::size_t{1} << bits);
      for (std::size_t i = 0; i < usable; ++i) palette_[i] = qRgb(table[i].red, table[i].green, table[i].blue);
    }
  }

  void Convert(std::int32_t y, std::int32_t x, std::int32_t count, QRgb* out) const {
    const std::uint8_t* row = picture_.RowForReading(y);
    if (bgr_step_ != 0) {
      const std::uint8_t* in = row + static_cast<std::size_t>(x) * bgr_step_;
      for (std::int32_t i = 0; i < count; ++i, in += bgr_step_) out[i] = qRgb(in[2], in[1], in[0]);
    } else if (palette_bits_ != 0) {
      const unsigned mask = (1u << palette_bits_) - 1;
      for (std::int32_t i = 0; i < count; ++i) {
        // The leftmost pixel sits in the highest bits: at 4 bits, column 3 starts at bit 12, so
        // byte 1 is shifted by 8 - 4 - 4 = 0 and the mask keeps its low half.
        const std::size_t bit = static_cast<std::size_t>(x + i) * palette_bits_;
        out[i] = palette_[(row[bit / 8] >> (8 - palette_bits_ - bit % 8)) & mask];
      }
    } else {
      // 16 bits and channel masks: the picture's own reading, pixel by pixel.
      for (std::int32_t i = 0; i < count; ++i) out[i] = ShownColour(picture_.PixelColor(x + i, y));
    }
  }

 private:
  const picture::Picture& picture_;
  int bgr_step_ = 0;
  unsigned palette_bits_ = 0;
  std::array<QRgb, 256> palette_{};
};

}  // namespace

QImage PictureToImage(const picture::Picture& picture) noexcept {
  if (picture.Empty() || picture.Width() <= 0 || picture.Height() <= 0) return {};
  QImage image(picture.Width(), picture.Height(), QImage::Format_RGB32);
  if (image.isNull()) return {};
  const int width = picture.Width();
  const auto bits = picture.Format().bits_per_pixel;
  if (picture.HasBgrRows() && (bits == 24 || bits == 32)) {
    // Plain blue, green, red bytes: read the rows directly.
    const int step = bits / 8;
    for (int y = 0; y < picture.Height(); ++y) {
      const std::uint8_t* in = picture.RowForReading(y);
      auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < width; ++x, in += step) out[x] = qRgb(in[2], in[1], in[0]);
    }
  } else {
    for (int y = 0; y < picture.Height(); ++y) {
      auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < width; ++x) out[x] = ShownColour(picture.PixelColor(x, y));
    }
  }
  return image;
}

void DrawPictureArea(QPainter& painter, const picture::Picture& picture, const QRect& area,
                     std::vector<QRgb>& buffer) noexcept {
  if (picture.Empty()) return;
  const QRect part = area & QRect(0, 0, picture.Width(), picture.Height());
  if (part.isEmpty()) return;
  const auto width = static_cast<std::size_t>(part.width());
  const auto band_rows = static_cast<std::int32_t>(
      std::clamp<std::size_t>(kBandPixels / width, 1, static_cast<std::size_t>(part.height())));
  try {
    if (buffer.size() < width * static_cast<std::size_t>(band_rows))
      buffer.resize(width * static_cast<std::size_t>(band_rows));
  } catch (const std::bad_alloc&) {
    return;
  }
  const RowConverter converter(picture);
  for (std::int32_t top = part.top(); top <= part.bottom(); top += band_rows) {
    const std::int32_t rows = std::min(band_rows, part.bottom() + 1 - top);
    for (std::int32_t r = 0; r < rows; ++r) converter.Convert(top + r, part.left(), part.width(), &buffer[r * width]);
    // A view of the buffer, not a copy of it.
    const QImage band(reinterpret_cast<const uchar*>(buffer.data()), part.width(), rows,
                      static_cast<qsizetype>(width * sizeof(QRgb)), QImage::Format_RGB32);
    painter.drawImage(part.left(), top, band);
  }
}

}  // namespace main_window::qt
