/*
 * Copies a picture into a 32-bit screen image, straight from the stored rows where they hold plain
 * bytes and through a colour lookup per pixel otherwise.
 */
#include "platform/qt/picture_image.h"

namespace platform::qt {

QImage PictureToImage(const pictures::Picture& picture) noexcept {
  if (picture.Empty() || picture.Width() <= 0 || picture.Height() <= 0) return {};
  QImage image(picture.Width(), picture.Height(), QImage::Format_RGB32);
  // QImage reports a failed allocation by being null instead of throwing, so this must come before
  // the first scanLine.
  if (image.isNull()) return {};
  const int width = picture.Width();
  const auto bits = picture.Format().bits_per_pixel;
  if (picture.HasBgrRows() && (bits == 24 || bits == 32)) {
    // Plain blue, green, red bytes: read the rows directly.
    const int step = bits / 8;
    for (int y = 0; y < picture.Height(); ++y) {
      const std::uint8_t* in = picture.RowForReading(y);
      auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
      // Blue is stored first, so in[2] is red; a step of 4 passes over the fourth byte.
      for (int x = 0; x < width; ++x, in += step) out[x] = qRgb(in[2], in[1], in[0]);
    }
  } else {
    for (int y = 0; y < picture.Height(); ++y) {
      auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < width; ++x) {
        const platform::TColor c = picture.PixelColor(x, y);
        out[x] = qRgb(platform::RedOf(c), platform::GreenOf(c), platform::BlueOf(c));
      }
    }
  }
  return image;
}

}  // namespace platform::qt
