// The engine's one entry: any rectangle of the result, painted apart from
// the rest, is that part of the whole picture; a band of whole grid rows is
// painted in place; nothing outside a rectangle is written.
#include "line_art/stripe_engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "line_art/stripe_transform.h"
#include "picture/picture.h"

namespace {

using line_art::PictureArea;
using line_art::StripeEngine;
using line_art::StripeKind;
using line_art::StripeSettings;
using picture::Picture;

// A 24-bit picture of random pixels, top-down or bottom-up.
Picture Noise(std::int32_t width, std::int32_t height, bool top_down, unsigned seed) {
  picture::PictureFormat format;
  format.width = width;
  format.height = height;
  format.bits_per_pixel = 24;
  format.row_order = top_down ? picture::RowOrder::TopDown : picture::RowOrder::BottomUp;
  Picture picture = Picture::Create(format);
  std::mt19937 random(seed);
  for (std::uint8_t& byte : picture.PixelArrayForWriting()) byte = static_cast<std::uint8_t>(random());
  return picture;
}

Picture Whole(StripeKind kind, const StripeSettings& settings, const Picture& source) {
  Picture result = source;
  picture::PictureCanvas canvas(result);
  line_art::RunStripeTransform(kind, settings, result.Width(), result.Height(), canvas, canvas, {});
  return result;
}

// Signed on purpose: the step is negative where row 1 lies before row 0 in memory, as in a
// bottom-up bitmap. A picture of one row has no second row to measure, so it gets 0.
std::ptrdiff_t StepOf(const Picture& p) { return p.Height() > 1 ? p.RowForReading(1) - p.RowForReading(0) : 0; }

// An offset and not a pointer, so that it can be added to the start of the writable array as well
// as the read-only one. The 3 is the bytes of a 24-bit pixel.
std::ptrdiff_t OffsetOf(const Picture& p, std::int64_t x, std::int64_t y) {
  return p.RowForReading(static_cast<std::int32_t>(y)) - p.PixelArray().data() + 3 * x;
}

// The engine's constructor gets the geometry with a null pixel pointer; the pixels themselves
// arrive with each Paint.
platform::ReadOnlyPixelRows Shape(const Picture& p) {
  return {nullptr, StepOf(p), p.Width(), p.Height(), 24, nullptr, 0};
}

// `area` of `into`, from `source`'s pixels, as the engine's callers hand them.
void PaintArea(StripeEngine& engine, const PictureArea& area, const Picture& source, Picture& into) {
  // The engine may need to read other pixels than those it writes, so it is asked which. The
  // pointer below then goes to the first pixel of that source area, and the last field tells which
  // picture row it is.
  const PictureArea cells = engine.SourceOf(area);
  const platform::ReadOnlyPixelRows from{source.PixelArray().data() + OffsetOf(source, cells.x, cells.y),
                                         StepOf(source),
                                         source.Width(),
                                         source.Height(),
                                         24,
                                         nullptr,
                                         static_cast<std::int32_t>(cells.y)};
  // The pointer goes to the area's own top-left pixel, while width and height stay those of the
  // whole picture.
  const platform::WritablePixelRows to{into.PixelArrayForWriting().data() + OffsetOf(into, area.x, area.y),
                                       StepOf(into),
                                       into.Width(),
                                       into.Height(),
                                       24,
                                       nullptr,
                                       static_cast<std::int32_t>(area.y)};
  // The last argument is the worker index; areas painted one after another can all use worker 0.
  engine.Paint(area, from, to, 0);
}

struct Case {
  const char* name;
  StripeKind kind;
  StripeSettings settings;
};

// The sets reach the odd shapes: a period of 1, which has no top half, a gap of 9 over a period of
// 7, so that bands overlap, cells 3 * 40 = 120 pixels wide, and cells 30 rows tall in a picture of
// 23 rows.
std::vector<Case> Cases() {
  const auto with = [](std::int32_t t, std::int32_t lt, std::int32_t cw) {
    StripeSettings s;
    s.period = t;
    s.gap = lt;
    s.colour_width = cw;
    s.red = 10;
    s.green = 200;
    s.blue = 77;
    return s;
  };
  return {{"cmy, defaults", StripeKind::Cmy, StripeSettings{}},
          {"rgb, period 1, gap 1", StripeKind::Rgb, with(1, 1, 1)},
          {"cmy, odd period, gap above it", StripeKind::Cmy, with(7, 9, 2)},
          {"rgb, cells wider than the picture", StripeKind::Rgb, with(5, 3, 40)},
          {"cmy, tall cells with a gap", StripeKind::Cmy, with(30, 4, 3)}};
}

TEST(StripeEngine, RectanglesPaintedApartMakeTheWholePicture) {
  for (const Case& c : Cases()) {
    for (const auto& [width, height, top_down] : {std::tuple{1, 1, false}, {37, 23, true}, {64, 41, false}}) {
      const Picture source = Noise(width, height, top_down, 7u + static_cast<unsigned>(width));
      const Picture whole = Whole(c.kind, c.settings, source);
      StripeEngine engine(c.kind, c.settings, width, height, Shape(source), Shape(source));
      // Tiles of 5 x 3 and 16 x 16 cut through cells, so an area must take its averages from whole
      // cells and not from its own pixels.
      for (const auto& [tile_w, tile_h] : {std::pair{1, 1}, {5, 3}, {16, 16}, {width, 2}}) {
        if (tile_w * tile_h == 1 && width * height > 100) continue;  // a painter a pixel: slow, and no new case
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(width) + "x" + std::to_string(height) + ", tiles " +
                     std::to_string(tile_w) + "x" + std::to_string(tile_h));
        Picture tiled = source;
        // A copied picture shares its pixels until it is written, so this call parts tiled from
        // source before the first area is painted.
        tiled.PixelArrayForWriting();
        // The last tile of a row or column is cut to what remains: 37 columns in tiles of 16 go as
        // 16, 16 and 5.
        for (std::int64_t y = 0; y < height; y += tile_h)
          for (std::int64_t x = 0; x < width; x += tile_w)
            PaintArea(engine,
                      {x, y, std::min<std::int64_t>(tile_w, width - x), std::min<std::int64_t>(tile_h, height - y)},
                      source, tiled);
        // The sizes are compared first so that memcmp cannot read past a shorter array.
        EXPECT_TRUE(tiled.PixelArray().size() == whole.PixelArray().size() &&
                    std::memcmp(tiled.PixelArray().data(), whole.PixelArray().data(), whole.PixelArray().size()) == 0);
      }
    }
  }
}

TEST(StripeEngine, BandsOfWholeGridRowsArePaintedInPlace) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Picture source = Noise(53, 97, false, 3);
    const Picture whole = Whole(c.kind, c.settings, source);
    Picture banded = source;
    banded.PixelArrayForWriting();
    StripeEngine engine(c.kind, c.settings, 53, 97, Shape(source), Shape(source));
    // Bands must hold whole grid rows. Painting overwrites the source here, so a cell shared by
    // two bands would be averaged from pixels already turned into stripes.
    const std::int64_t rows = 2 * std::int64_t{engine.CellHeight()};
    // A band that covers the whole picture needs no alignment, as no other band follows it.
    ASSERT_TRUE(engine.RowsAligned(0, rows) || rows >= 97);
    std::size_t worker = 0;
    for (std::int64_t first = 0; first < 97; first += rows) {  // each band read and written in the same memory
      const std::int64_t end = std::min<std::int64_t>(97, first + rows);
      std::uint8_t* row0 = banded.PixelArrayForWriting().data() + OffsetOf(banded, 0, first);
      const platform::WritablePixelRows band{
          row0, StepOf(banded), 53, 97, 24, nullptr, static_cast<std::int32_t>(first)};
      engine.Paint({0, first, 53, end - first}, band.ReadOnly(), band, worker);
      // Going round the worker indices shows that the result does not depend on which worker
      // paints a band.
      worker = (worker + 1) % engine.Workers();
    }
    EXPECT_EQ(std::memcmp(banded.PixelArray().data(), whole.PixelArray().data(), whole.PixelArray().size()), 0);
  }
}

TEST(StripeEngine, WritesOnlyItsRectangle) {
  const StripeSettings settings = Cases()[2].settings;  // gap bands reach across the rectangle's rows
  const Picture source = Noise(40, 30, true, 5);
  const Picture whole = Whole(StripeKind::Cmy, settings, source);
  StripeEngine engine(StripeKind::Cmy, settings, 40, 30, Shape(source), Shape(source));
  // An area inside the picture, one of full width and the single pixel at the last corner.
  for (const PictureArea area : {PictureArea{3, 4, 11, 9}, PictureArea{0, 7, 40, 5}, PictureArea{39, 29, 1, 1}}) {
    Picture target = source;
    // The fill marks untouched pixels: outside the area, all three bytes must still be 0xA5 after
    // painting.
    for (std::uint8_t& byte : target.PixelArrayForWriting()) byte = 0xA5;
    PaintArea(engine, area, source, target);
    for (std::int32_t y = 0; y < 30; ++y)
      for (std::int32_t x = 0; x < 40; ++x) {
        // Right() and Bottom() are the first column and row past the area, hence the strict
        // comparisons.
        const bool inside = x >= area.x && x < area.Right() && y >= area.y && y < area.Bottom();
        const std::uint8_t* got = target.RowForReading(y) + 3 * x;
        const std::uint8_t* want = whole.RowForReading(y) + 3 * x;
        const std::uint8_t fill[3] = {0xA5, 0xA5, 0xA5};
        ASSERT_EQ(std::memcmp(got, inside ? want : fill, 3), 0) << x << "," << y;
      }
  }
}

// The constructor itself refuses, before any Paint. The transform reports the same setting
// differently, as a division by zero.
TEST(StripeEngine, RefusesSettingsThatSampleNothing) {
  StripeSettings settings;
  settings.colour_width = 0;
  const Picture source = Noise(4, 4, true, 1);
  EXPECT_THROW(StripeEngine(StripeKind::Rgb, settings, 4, 4, Shape(source), Shape(source)), std::invalid_argument);
}

}  // namespace
