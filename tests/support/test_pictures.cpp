#include "tests/support/test_pictures.h"

#include "picture/bmp_bytes.h"
#include "picture/bmp_reader.h"
#include "platform/exceptions.h"
#include "resources/builtin_picture.h"

namespace test_support {

std::vector<platform::TColor> Colours(const picture::Picture& picture) {
  std::vector<platform::TColor> out;
  for (std::int32_t y = 0; y < picture.Height(); ++y)
    for (std::int32_t x = 0; x < picture.Width(); ++x) out.push_back(picture.PixelColor(x, y));
  return out;
}

std::vector<picture::ColorEntry> Grey(int n) {
  std::vector<picture::ColorEntry> table;
  for (int i = 0; i < n; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    table.push_back({v, v, v, 0});
  }
  return table;
}

std::uint16_t U16At(std::span<const std::uint8_t> bytes, std::size_t at) {
  return picture::bmp::ByteView(bytes).U16(at);
}

std::uint32_t U32At(std::span<const std::uint8_t> bytes, std::size_t at) {
  return picture::bmp::ByteView(bytes).U32(at);
}

picture::Picture BuiltinPicture() { return picture::ReadBmp(resources::BuiltinPictureFile()); }

picture::Picture Transformed(TransformFunction transform, const picture::Picture& source,
                             const line_art::SettingTexts& fields) {
  picture::Picture work = source;
  picture::Picture read = source;
  picture::PictureCanvas work_canvas(work);
  const picture::PictureCanvas read_canvas(read);
  try {
    transform(fields, work.Width(), work.Height(), read_canvas, work_canvas);
  } catch (const platform::Exception&) {
  }
  return work;
}

}  // namespace test_support
