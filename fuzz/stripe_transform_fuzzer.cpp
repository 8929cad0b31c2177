// The transforms on any picture, in any pixel format, and any field texts:
// they end in a picture or one of the platform's errors, never a crash or a
// hang, and the fast path (in the form the input picks: inner loops, threads,
// strip width, streaming stores), the path over the canvas operations and
// the in-place run agree on every stored byte and on the error; for 24-bit
// pictures, so does the banded transform painted a few cells at a time in
// an order of its own.
//
// Input: width, height, a format byte (bits 0-2 the format of kFormats,
// bit 3 rows top-down, bit 4 CMY) and a path byte (bits 0-1 portable, SSE2,
// AVX2 or best; bits 2-3 threads - 1; bits 4-6 strip width / 8, 0 for the
// default; bit 7 streaming stores); the seven field texts one per line; for
// palette formats a byte of entries - 1 and three bytes an entry; then pixel
// bytes (missing ones are 0).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "line_art/banded_stripe_transform.h"
#include "line_art/stripe_transform.h"
#include "main_window/picture/picture.h"
#include "platform/exceptions.h"
#include "tests/core/canvas_only.h"

using pictures::Picture;
using pictures::PictureCanvas;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Format {
  std::uint16_t bits;
  std::optional<pictures::ChannelMasks> masks;
};

const Format kFormats[8] = {
    {1, std::nullopt},  {4, std::nullopt},  {8, std::nullopt},
    {16, std::nullopt}, {16, pictures::ChannelMasks{0xF800, 0x07E0, 0x001F}},
    {24, std::nullopt}, {32, std::nullopt}, {32, pictures::ChannelMasks{0x3FF00000, 0x000FFC00, 0x000003FF}},
};

using test_support::CanvasOnly;

std::string Run(bool cmy, const line_art::FieldTexts& fields, const platform::TCanvas& source,
                platform::TCanvas& working, const line_art::FastPathOptions& options) {
  try {
    line_art::RunStripeTransform(cmy ? line_art::StripeKind::Cmy : line_art::StripeKind::Rgb, fields,
                                 working.Width(), working.Height(), source, working, options);
  } catch (const platform::Exception& e) {
    return e.Message();
  }
  return {};
}

bool SameRows(const Picture& a, const Picture& b) {
  const std::size_t used = (static_cast<std::size_t>(a.Width()) * a.Format().bits_per_pixel + 7) / 8;
  for (std::int32_t y = 0; y < a.Height(); ++y)
    for (std::size_t i = 0; i < used; ++i)
      if (a.RowForReading(y)[i] != b.RowForReading(y)[i]) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const Format& f = kFormats[data[2] & 7];
  pictures::PictureFormat format;
  format.width = 1 + data[0] % 40;
  format.height = 1 + data[1] % 40;
  format.bits_per_pixel = f.bits;
  format.row_order = data[2] & 8 ? pictures::RowOrder::TopDown : pictures::RowOrder::BottomUp;
  if (f.masks) {
    format.compression = pictures::kCompressionBitFields;
    format.masks = f.masks;
  }
  const bool cmy = data[2] & 16;
  line_art::FastPathOptions options;
  const line_art::Vectors forms[] = {line_art::Vectors::Portable, line_art::Vectors::Sse2, line_art::Vectors::Avx2,
                                     line_art::Vectors::Best};
  options.vectors = forms[data[3] & 3];
  options.threads = 1 + (data[3] >> 2 & 3);
  options.strip_pixels = 8 * (data[3] >> 4 & 7);
  options.streaming_from_bytes = data[3] & 128 ? 1 : 0;
  std::span<const std::uint8_t> rest(data + 4, size - 4);

  line_art::FieldTexts fields;
  std::string* texts[] = {&fields.Edit1, &fields.Edit2, &fields.Edit3, &fields.Edit4,
                          &fields.Edit5, &fields.Edit6, &fields.Edit7};
  for (std::string* text : texts) {
    std::size_t end = 0;
    while (end < rest.size() && end < 24 && rest[end] != '\n') ++end;
    text->assign(reinterpret_cast<const char*>(rest.data()), end);
    rest = rest.subspan(std::min(rest.size(), end + 1));
  }
  if (f.bits <= 8 && !rest.empty()) {
    const std::size_t entries = std::min<std::size_t>(rest[0] % (1u << f.bits) + 1, (rest.size() - 1) / 3);
    for (std::size_t i = 0; i < entries; ++i)
      format.colour_table.push_back({rest[1 + 3 * i], rest[2 + 3 * i], rest[3 + 3 * i], 0});
    rest = rest.subspan(1 + 3 * entries);
  }

  Picture source = Picture::Create(format);
  auto pixels = source.PixelArrayForWriting();
  for (std::size_t i = 0; i < pixels.size() && i < rest.size(); ++i) pixels[i] = rest[i];

  Picture fast = source, by_canvas = source, in_place = source;
  in_place.PixelArrayForWriting();  // its own pixels, as its own source
  PictureCanvas from(source), to_fast(fast), in_place_canvas(in_place);
  CanvasOnly from_canvas(source), to_canvas(by_canvas);
  const std::string fast_error = Run(cmy, fields, from, to_fast, options);
  const std::string canvas_error = Run(cmy, fields, from_canvas, to_canvas, options);
  const std::string in_place_error = Run(cmy, fields, in_place_canvas, in_place_canvas, options);
  Check(fast_error == canvas_error && fast_error == in_place_error);
  Check(SameRows(fast, by_canvas) && SameRows(fast, in_place));

  if (f.bits == 24 && !f.masks) {
    Picture banded = source;
    banded.PixelArrayForWriting();
    const std::ptrdiff_t step = banded.Height() > 1 ? banded.RowForReading(1) - banded.RowForReading(0) : 0;
    platform::ReadOnlyPixelRows shape;
    shape.width = banded.Width();
    shape.height = banded.Height();
    shape.step = step;
    const auto transform = line_art::BandedStripeTransform::Make(
        cmy ? line_art::StripeKind::Cmy : line_art::StripeKind::Rgb, fields, banded.Width(), banded.Height(), shape,
        options);
    if (transform) {
      // Bands of 1 to 4 cells, bottom band first, each by the next worker.
      Check(fast_error.empty());
      const std::int64_t rows = std::int64_t{transform->CellHeight()} * (1 + (data[0] + data[1]) % 4);
      std::uint8_t* const pixels = banded.PixelArrayForWriting().data();
      std::size_t worker = 0;
      const std::int64_t bands = (banded.Height() + rows - 1) / rows;
      for (std::int64_t k = bands - 1; k >= 0; --k) {
        const auto first = static_cast<std::int32_t>(k * rows);
        const auto end = static_cast<std::int32_t>(std::min<std::int64_t>(banded.Height(), first + rows));
        platform::WritablePixelRows band;
        band.width = banded.Width();
        band.height = banded.Height();
        band.step = step;
        band.first_row = first;
        band.row0 = pixels + (banded.RowForReading(first) - banded.PixelArray().data());
        transform->PaintBand(first, end, band, worker);
        worker = (worker + 1) % transform->Workers();
      }
      Check(SameRows(fast, banded));
    }
  }
  return 0;
}
