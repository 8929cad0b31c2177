// The transforms on any picture and any field texts: they end in a picture
// or one of the platform's errors, never a crash or a hang, and the row-by-row
// path, the path over the canvas operations and the in-place run agree to
// the pixel and on the error.
//
// Input: width, height, format and transform in the first bytes, the seven
// field texts one per line, then pixel bytes (missing ones are 0).
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "line_art/stripe_transform.h"
#include "main_window/picture/picture.h"
#include "platform/exceptions.h"

using pictures::Picture;
using pictures::PictureCanvas;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// The picture's own surface without its rows, so that the transform takes
// the canvas operations.
class CanvasOnly final : public platform::TCanvas {
 public:
  explicit CanvasOnly(Picture& picture) : picture_(picture) {}
  std::int32_t Width() const override { return picture_.Width(); }
  std::int32_t Height() const override { return picture_.Height(); }
  platform::TColor Pixels(std::int32_t x, std::int32_t y) const override { return picture_.PixelColor(x, y); }
  void Rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) override {
    picture_.FillRect(x1, y1, x2, y2, Brush.Color);
  }

 protected:
  void DrawSpan(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) override {
    picture_.FillRect(x1, y1, x2, y2, Pen.Color);
  }

 private:
  Picture& picture_;
};

std::string Run(bool cmy, const line_art::FieldTexts& fields, const platform::TCanvas& source,
                platform::TCanvas& working) {
  try {
    (cmy ? line_art::TransformToCmy : line_art::TransformToRgb)(fields, working.Width(), working.Height(),
                                                                source, working);
  } catch (const platform::Exception& e) {
    return e.Message();
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  pictures::PictureFormat format;
  format.width = 1 + data[0] % 40;
  format.height = 1 + data[1] % 40;
  format.bits_per_pixel = data[2] & 1 ? 32 : 24;
  format.row_order = data[2] & 2 ? pictures::RowOrder::TopDown : pictures::RowOrder::BottomUp;
  const bool cmy = data[2] & 4;
  std::span<const std::uint8_t> rest(data + 3, size - 3);

  line_art::FieldTexts fields;
  std::string* texts[] = {&fields.Edit1, &fields.Edit2, &fields.Edit3, &fields.Edit4,
                          &fields.Edit5, &fields.Edit6, &fields.Edit7};
  for (std::string* text : texts) {
    std::size_t end = 0;
    while (end < rest.size() && end < 24 && rest[end] != '\n') ++end;
    text->assign(reinterpret_cast<const char*>(rest.data()), end);
    rest = rest.subspan(std::min(rest.size(), end + 1));
  }

  Picture source = Picture::Create(format);
  auto pixels = source.PixelArrayForWriting();
  for (std::size_t i = 0; i < pixels.size() && i < rest.size(); ++i) pixels[i] = rest[i];

  Picture fast = source, by_canvas = source, in_place = source;
  in_place.PixelArrayForWriting();  // its own pixels, as its own source
  PictureCanvas from(source), to_fast(fast), in_place_canvas(in_place);
  CanvasOnly from_canvas(source), to_canvas(by_canvas);
  const std::string fast_error = Run(cmy, fields, from, to_fast);
  const std::string canvas_error = Run(cmy, fields, from_canvas, to_canvas);
  const std::string in_place_error = Run(cmy, fields, in_place_canvas, in_place_canvas);
  Check(fast_error == canvas_error && fast_error == in_place_error);
  for (std::int32_t y = 0; y < format.height; ++y)
    for (std::int32_t x = 0; x < format.width; ++x) {
      Check(fast.PixelColor(x, y) == by_canvas.PixelColor(x, y));
      Check(fast.PixelColor(x, y) == in_place.PixelColor(x, y));
    }
  return 0;
}
