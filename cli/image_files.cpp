#include "cli/image_files.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "cli/image_codec.h"
#include "cli/picture_24.h"
#include "main_window/picture/file_io.h"
#include "platform/exceptions.h"

namespace cli {

using pictures::Picture;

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

Picture ReadImageFile(const std::string& path) {
  std::optional<BgrImage> image;
  {
    const pictures::InputFile file(path);
    image = LoadImageCodec().decode(file.ReadAll());
  }
  if (!image || image->width <= 0 || image->height <= 0) throw platform::EInvalidGraphic();

  pictures::PictureFormat format;
  format.width = image->width;
  format.height = image->height;
  format.x_pixels_per_metre = image->x_pixels_per_metre;
  format.y_pixels_per_metre = image->y_pixels_per_metre;
  Picture picture = Picture::Create(std::move(format));
  const auto out = picture.PixelArrayForWriting(true);
  const std::size_t stride = picture.RowStride(), row = static_cast<std::size_t>(image->width) * 3;
  for (std::size_t y = 0; y < static_cast<std::size_t>(image->height); ++y)
    std::memcpy(out.data() + (static_cast<std::size_t>(image->height) - 1 - y) * stride,
                image->pixels.data() + y * row, row);
  return picture;
}

void SavePngFile(const Picture& picture, const std::string& path) {
  std::vector<std::uint8_t> encoded;
  if (!picture.Empty()) {
    const Picture plain = To24Bit(picture);
    BgrImage image;
    image.width = plain.Width();
    image.height = plain.Height();
    image.x_pixels_per_metre = plain.Format().x_pixels_per_metre;
    image.y_pixels_per_metre = plain.Format().y_pixels_per_metre;
    const std::size_t row = static_cast<std::size_t>(image.width) * 3;
    image.pixels.resize(row * static_cast<std::size_t>(image.height));
    for (std::int32_t y = 0; y < image.height; ++y)
      std::memcpy(image.pixels.data() + row * static_cast<std::size_t>(y), plain.RowForReading(y), row);
    encoded = LoadImageCodec().encode_png(image);
    if (encoded.empty()) throw platform::EWriteError();
  }
  // An empty picture, like an empty BMP, gives a file of 0 bytes.
  pictures::ReplaceFileContents(path, encoded);
}

}  // namespace cli
