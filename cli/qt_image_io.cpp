#include "cli/qt_image_io.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "cli/picture_24.h"
#include "main_window/file_io.h"
#include "platform/exceptions.h"

namespace cli {

using main_window::Picture;

namespace {

bool EndsWithNoCase(const std::string& text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char lower, char c) { return std::tolower(static_cast<unsigned char>(c)) == lower; });
}

}  // namespace

bool IsQtInput(const std::string& path) {
  return EndsWithNoCase(path, ".png") || EndsWithNoCase(path, ".jpg") || EndsWithNoCase(path, ".jpeg");
}

bool IsPngOutput(const std::string& path) { return EndsWithNoCase(path, ".png"); }

Picture ReadQtPicture(const std::string& path) {
  // Opened and read by our own file code, so that a file that cannot be
  // opened gets the same message as a BMP file would.
  QByteArray bytes;
  {
    const main_window::InputFile file(path);
    const std::vector<std::uint8_t> all = file.ReadAll();
    bytes = QByteArray(reinterpret_cast<const char*>(all.data()), static_cast<qsizetype>(all.size()));
  }
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  // Qt's default cap (256 MB) would refuse pictures our BMP path takes. Set
  // once: workers read in parallel and the limit is process-wide.
  static const bool unlimited = (QImageReader::setAllocationLimit(0), true);
  (void)unlimited;
  QImageReader reader(&buffer);
  QImage image = reader.read();
  if (image.isNull()) throw platform::EInvalidGraphic();
  bytes.clear();
  image.convertTo(QImage::Format_BGR888);  // the byte order of a 24-bit BMP row

  main_window::PictureFormat format;
  format.width = image.width();
  format.height = image.height();
  format.x_pixels_per_metre = image.dotsPerMeterX();
  format.y_pixels_per_metre = image.dotsPerMeterY();
  Picture picture = Picture::Create(std::move(format));
  const auto out = picture.PixelArrayForWriting(true);
  const std::size_t stride = picture.RowStride(), row_bytes = static_cast<std::size_t>(image.width()) * 3;
  for (int y = 0; y < image.height(); ++y)
    std::memcpy(out.data() + static_cast<std::size_t>(image.height() - 1 - y) * stride, image.constScanLine(y),
                row_bytes);
  return picture;
}

void SavePngFile(const Picture& picture, const std::string& path) {
  QByteArray encoded;
  if (!picture.Empty()) {
    const Picture plain = To24Bit(picture);
    const int w = plain.Width(), h = plain.Height();
    QImage image(w, h, QImage::Format_BGR888);
    if (image.isNull()) throw platform::EOutOfMemory();
    for (int y = 0; y < h; ++y)
      std::memcpy(image.scanLine(y), plain.RowForReading(y), static_cast<std::size_t>(w) * 3);
    image.setDotsPerMeterX(plain.Format().x_pixels_per_metre);
    image.setDotsPerMeterY(plain.Format().y_pixels_per_metre);
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) throw platform::EWriteError();
  }
  // An empty picture, like an empty BMP, gives a file of 0 bytes.
  main_window::ReplaceFileContents(
      path, std::span(reinterpret_cast<const std::uint8_t*>(encoded.constData()), static_cast<std::size_t>(encoded.size())));
}

}  // namespace cli
