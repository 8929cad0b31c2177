// The reader on any bytes: a picture or one of the platform's errors, never a
// crash. A picture that reads must survive the writer's round trip.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "picture/bmp_reader.h"
#include "picture/bmp_writer.h"
#include "platform/exceptions.h"

using picture::Picture;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Every pixel, through the colour lookup the transforms use; a sample of
// them when the picture is large.
void CheckSamePixels(const Picture& a, const Picture& b) {
  Check(a.Width() == b.Width() && a.Height() == b.Height());
  const std::int64_t pixels = std::int64_t{a.Width()} * a.Height();
  const std::int64_t step = pixels > 65536 ? pixels / 65536 + 1 : 1;
  for (std::int64_t i = 0; i < pixels; i += step) {
    const auto x = static_cast<std::int32_t>(i % a.Width());
    const auto y = static_cast<std::int32_t>(i / a.Width());
    Check(a.PixelColor(x, y) == b.PixelColor(x, y));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Picture picture;
  try {
    picture = picture::ReadBmp(std::span(data, size));
  } catch (const platform::Exception&) {
    return 0;
  }
  Check(!picture.Empty() && picture.Width() > 0 && picture.Height() > 0);
  Check(picture.PixelColor(-1, 0) == platform::kOutsideColor);
  Check(picture.PixelColor(picture.Width(), picture.Height() - 1) == platform::kOutsideColor);

  const auto encoded = picture::EncodeBmp(picture);
  if (const auto* kept = picture.KeptFileBytes())
    Check(std::equal(kept->begin(), kept->end(), data, data + size) && kept->size() == size);
  const Picture again = picture::ReadBmp(encoded);
  CheckSamePixels(picture, again);
  Check(picture::EncodeBmp(again) == encoded);

  // A drawing on a copy changes the copy only, and the copy still encodes.
  Picture drawn = picture;
  drawn.FillRect(0, 0, 1, 1, 0x00123456);
  Check(drawn.KeptFileBytes() == nullptr);
  CheckSamePixels(picture, again);
  const Picture redrawn = picture::ReadBmp(picture::EncodeBmp(drawn));
  CheckSamePixels(drawn, redrawn);
  return 0;
}
