// The Qt module of quellmark-cli: PNG and JPEG to and from plain rows.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <cstring>

#include "cli/image_codec.h"

namespace {

std::optional<cli::BgrImage> Decode(std::span<const std::uint8_t> file) {
  QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(file.data()),
                                             static_cast<qsizetype>(file.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  // Qt's default cap (256 MB) would refuse pictures the BMP path takes. Set
  // once: workers decode in parallel and the limit is process-wide.
  static const bool unlimited = (QImageReader::setAllocationLimit(0), true);
  (void)unlimited;
  QImageReader reader(&buffer);
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  image.convertTo(QImage::Format_BGR888);  // the byte order of a 24-bit BMP row
  if (image.isNull()) return std::nullopt;

  cli::BgrImage out;
  out.width = image.width();
  out.height = image.height();
  out.x_pixels_per_metre = image.dotsPerMeterX();
  out.y_pixels_per_metre = image.dotsPerMeterY();
  const std::size_t row = static_cast<std::size_t>(out.width) * 3;
  out.pixels.resize(row * static_cast<std::size_t>(out.height));
  for (int y = 0; y < out.height; ++y)
    std::memcpy(out.pixels.data() + row * static_cast<std::size_t>(y), image.constScanLine(y), row);
  return out;
}

std::vector<std::uint8_t> EncodePng(const cli::BgrImage& in) {
  QImage image(in.width, in.height, QImage::Format_BGR888);
  if (image.isNull()) return {};
  const std::size_t row = static_cast<std::size_t>(in.width) * 3;
  for (int y = 0; y < in.height; ++y)
    std::memcpy(image.scanLine(y), in.pixels.data() + row * static_cast<std::size_t>(y), row);
  image.setDotsPerMeterX(in.x_pixels_per_metre);
  image.setDotsPerMeterY(in.y_pixels_per_metre);
  QByteArray encoded;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return {};
  return {encoded.begin(), encoded.end()};
}

const cli::ImageCodec kCodec{&Decode, &EncodePng};

}  // namespace

extern "C" __attribute__((visibility("default"))) const cli::ImageCodec* quellmark_image_codec() {
  return &kCodec;
}
