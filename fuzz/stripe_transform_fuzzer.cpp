// The transforms on any picture, in any pixel format, and any field texts:
// they end in a picture or one of the platform's errors, never a crash or a
// hang, and the fast path (in the form the input picks: inner loops, threads,
// strip width, streaming stores), the drawing-order path over the canvas and
// the in-place run agree on every stored byte and on the error; for 24-bit
// pictures, so does the stripe engine painting bands of grid rows in an
// order of its own, and rectangles across cells.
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

#include "line_art/stripe_engine.h"
#include "line_art/stripe_transform.h"
#include "picture/picture.h"
#include "platform/exceptions.h"
#include "tests/core/canvas_only.h"

using picture::Picture;
using picture::PictureCanvas;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Format {
  std::uint16_t bits;
  std::optional<picture::ChannelMasks> masks;
};

const Format kFormats[8] = {
    {1, std::nullopt},
    {4, std::nullopt},
    {8, std::nullopt},
    {16, std::nullopt},
    {16, picture::ChannelMasks{0xF800, 0x07E0, 0x001F}},
    {24, std::nullopt},
    {32, std::nullopt},
    {32, picture::ChannelMasks{0x3FF00000, 0x000FFC00, 0x000003FF}},
};

using test_support::CanvasOnly;

// Where a seed asks for the narrower or the wider vector form: SSE2 and AVX2
// on x86, the one form of other machines twice.
#if defined(__x86_64__) || defined(__i386__)
constexpr line_art::Vectors kNarrowVectors = line_art::Vectors::Sse2, kWideVectors = line_art::Vectors::Avx2;
#elif defined(__aarch64__)
constexpr line_art::Vectors kNarrowVectors = line_art::Vectors::Neon, kWideVectors = line_art::Vectors::Neon;
#elif defined(__wasm_simd128__)
constexpr line_art::Vectors kNarrowVectors = line_art::Vectors::Simd128, kWideVectors = line_art::Vectors::Simd128;
#else
constexpr line_art::Vectors kNarrowVectors = line_art::Vectors::Portable, kWideVectors = line_art::Vectors::Portable;
#endif

std::string Run(bool cmy, const line_art::SettingTexts& fields, const platform::TCanvas& source,
                platform::TCanvas& working, const line_art::FastPathOptions& options) {
  try {
    line_art::RunStripeTransform(cmy ? line_art::StripeKind::Cmy : line_art::StripeKind::Rgb, fields, working.Width(),
                                 working.Height(), source, working, options);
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

// The stripe engine's areas against the whole picture: bands of whole grid
// rows painted in place, bottom band first, each by the next worker; then
// rectangles across cells, from the untouched source into a copy.
void CheckAreas(std::span<const std::uint8_t> data, bool cmy, const line_art::SettingTexts& fields,
                const line_art::FastPathOptions& options, const Picture& source, const Picture& fast,
                const std::string& fast_error) {
  line_art::StripeSettings settings;
  try {
    settings = line_art::ConvertSettings(fields);
    line_art::CheckDivisions(settings, source.Width(), source.Height());
  } catch (const platform::Exception&) {
    return;
  }
  if (!line_art::CellsHaveSamples(settings)) return;
  Check(fast_error.empty());
  const std::int32_t width = source.Width(), height = source.Height();
  const std::ptrdiff_t step = height > 1 ? source.RowForReading(1) - source.RowForReading(0) : 0;
  platform::ReadOnlyPixelRows shape;
  shape.width = width;
  shape.height = height;
  shape.step = step;
  line_art::StripeEngine engine(cmy ? line_art::StripeKind::Cmy : line_art::StripeKind::Rgb, settings, width, height,
                                shape, shape, {options, false});

  Picture banded = source;
  std::uint8_t* const pixels = banded.PixelArrayForWriting().data();
  const auto row_of = [&](const Picture& picture, std::int64_t y) {
    return picture.RowForReading(static_cast<std::int32_t>(y)) - picture.PixelArray().data();
  };
  const std::int64_t rows = std::int64_t{engine.CellHeight()} * (1 + (data[0] + data[1]) % 4);
  std::size_t worker = 0;
  for (std::int64_t k = (height + rows - 1) / rows - 1; k >= 0; --k) {
    const std::int64_t first = k * rows, end = std::min<std::int64_t>(height, first + rows);
    platform::WritablePixelRows band{pixels + row_of(banded, first),  step, width, height, 24, nullptr,
                                     static_cast<std::int32_t>(first)};
    engine.Paint({0, first, width, end - first}, band.ReadOnly(), band, worker);
    worker = (worker + 1) % engine.Workers();
  }
  Check(SameRows(fast, banded));

  Picture tiled = source;
  std::uint8_t* const tiles = tiled.PixelArrayForWriting().data();
  const std::int64_t tile_w = 1 + data[4] % 23, tile_h = 1 + (data[0] + data[4]) % 11;
  for (std::int64_t y = 0; y < height; y += tile_h) {
    for (std::int64_t x = 0; x < width; x += tile_w) {
      const line_art::PictureArea area{x, y, std::min<std::int64_t>(tile_w, width - x),
                                       std::min<std::int64_t>(tile_h, height - y)};
      const line_art::PictureArea cells = engine.SourceOf(area);
      const platform::ReadOnlyPixelRows from{source.PixelArray().data() + row_of(source, cells.y) + 3 * cells.x,
                                             step,
                                             width,
                                             height,
                                             24,
                                             nullptr,
                                             static_cast<std::int32_t>(cells.y)};
      const platform::WritablePixelRows into{tiles + row_of(tiled, y) + 3 * x, step, width, height, 24, nullptr,
                                             static_cast<std::int32_t>(y)};
      engine.Paint(area, from, into, 0);
    }
  }
  Check(SameRows(fast, tiled));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const Format& f = kFormats[data[2] & 7];
  picture::PictureFormat format;
  format.width = 1 + data[0] % 40;
  format.height = 1 + data[1] % 40;
  format.bits_per_pixel = f.bits;
  format.row_order = data[2] & 8 ? picture::RowOrder::TopDown : picture::RowOrder::BottomUp;
  if (f.masks) {
    format.compression = picture::kCompressionBitFields;
    format.masks = f.masks;
  }
  const bool cmy = data[2] & 16;
  line_art::FastPathOptions options;
  // The portable loops, this machine's narrower and wider vector forms, and the best.
  const line_art::Vectors forms[] = {line_art::Vectors::Portable, kNarrowVectors, kWideVectors,
                                     line_art::Vectors::Best};
  options.vectors = forms[data[3] & 3];
  options.threads = 1 + (data[3] >> 2 & 3);
  options.strip_pixels = 8 * (data[3] >> 4 & 7);
  options.streaming_from_bytes = data[3] & 128 ? 1 : 0;
  std::span<const std::uint8_t> rest(data + 4, size - 4);

  line_art::SettingTexts fields;
  std::string* texts[] = {&fields.period, &fields.gap,  &fields.signal,      &fields.red,
                          &fields.green,  &fields.blue, &fields.colour_width};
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

  if (f.bits == 24 && !f.masks) CheckAreas({data, size}, cmy, fields, options, source, fast, fast_error);
  return 0;
}
