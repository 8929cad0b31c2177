// The picture value as the reader hands it out: shared pixels until a
// drawing, colours read through masks and tables, drawing into them.
#include "picture/picture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "bmp_test_support.h"
#include "picture/bmp_reader.h"
#include "picture/bmp_writer.h"
#include "resources/builtin_picture.h"

namespace {

using picture::Picture;
using platform::RgbColor;
using test_support::BmpBuilder;
using test_support::Colours;

TEST(CopyOnWrite, DrawingOnOneCopyLeavesTheOtherWhole) {
  const Picture original = picture::ReadBmp(resources::BuiltinPictureFile());
  const auto before = Colours(original);

  Picture copy = original;
  EXPECT_TRUE(copy.SharesPixelsWith(original));
  copy.FillRect(10, 20, 30, 40, RgbColor(1, 2, 3));
  EXPECT_FALSE(copy.SharesPixelsWith(original));

  EXPECT_EQ(Colours(original), before);
  EXPECT_EQ(copy.PixelColor(10, 20), RgbColor(1, 2, 3));
  EXPECT_EQ(copy.PixelColor(29, 39), RgbColor(1, 2, 3));
  // Just outside the rectangle the copy still shows the original.
  EXPECT_EQ(copy.PixelColor(30, 20), original.PixelColor(30, 20));
  EXPECT_EQ(copy.PixelColor(10, 40), original.PixelColor(10, 40));
  // The other way round too: drawing on the original spares the copy.
  Picture second = original;
  const auto copy_before = Colours(copy);
  second.FillRect(0, 0, 510, 637, 0);
  EXPECT_EQ(Colours(copy), copy_before);
  EXPECT_EQ(Colours(original), before);
}

TEST(CopyOnWrite, ACopyForOverwritingKeepsTheRowPadding) {
  // 3 x 2 at 24 bits: 9 bytes of pixels and 3 of padding a row. The padding
  // a file had is written back even after a transform, which draws every
  // pixel and so needs no copy of them.
  picture::PictureFormat format;
  format.width = 3;
  format.height = 2;
  Picture original = Picture::Create(format);
  auto bytes = original.PixelArrayForWriting();
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);

  Picture working = original;
  const auto written = working.PixelArrayForWriting(/*overwrite_all=*/true);
  ASSERT_FALSE(working.SharesPixelsWith(original));
  for (std::size_t row = 0; row < 2; ++row)
    for (std::size_t at = 9; at < 12; ++at)
      EXPECT_EQ(written[row * 12 + at], original.PixelArray()[row * 12 + at]) << row << " " << at;
}

TEST(CopyOnWrite, ADrawingDropsKeptBytesAndZeroesTheCounts) {
  BmpBuilder f;
  f.width = 2;
  f.height = 1;
  f.bits_per_pixel = 8;
  f.compression = 1;
  f.colours_used = 256;
  f.colours_important = 4;
  f.colour_table.resize(256);
  f.pixels = {2, 1, 0, 1};
  const Picture original = picture::ReadBmp(f.Bytes());
  ASSERT_NE(original.KeptFileBytes(), nullptr);
  ASSERT_EQ(original.Format().colours_used, 256u);

  Picture drawn = original;
  drawn.FillRect(0, 0, 1, 1, 0);
  EXPECT_EQ(drawn.KeptFileBytes(), nullptr);
  EXPECT_EQ(drawn.Format().colours_used, 0u);
  EXPECT_EQ(drawn.Format().colours_important, 0u);
  // The undrawn picture keeps all of it.
  EXPECT_NE(original.KeptFileBytes(), nullptr);
  EXPECT_EQ(original.Format().colours_important, 4u);
  EXPECT_EQ(picture::EncodeBmp(original), f.Bytes());

  // Taking pixels of its own ahead of a drawing is no drawing: the picture
  // still saves as the file it was read from.
  Picture owned = original;
  owned.OwnPixels();
  EXPECT_FALSE(owned.SharesPixelsWith(original));
  EXPECT_TRUE(std::ranges::equal(owned.PixelArray(), original.PixelArray()));
  EXPECT_EQ(owned.Format().colours_important, 4u);
  EXPECT_EQ(picture::EncodeBmp(owned), f.Bytes());
}

Picture Palette(std::vector<picture::ColorEntry> table) {
  BmpBuilder f;
  f.width = 3;
  f.height = 1;
  f.bits_per_pixel = 4;
  f.colours_used = static_cast<std::uint32_t>(table.size());
  f.colour_table = std::move(table);
  f.pixels = {0, 0, 0, 0};
  return picture::ReadBmp(f.Bytes());
}

TEST(Drawing, IntoAPaletteTakesTheNearestEntry) {
  // Entries: black, dark red, white, pure blue.
  Picture p = Palette({{0, 0, 0, 0}, {0, 0, 120, 0}, {255, 255, 255, 0}, {255, 0, 0, 0}});
  p.FillRect(0, 0, 1, 1, RgbColor(150, 10, 10));
  p.FillRect(1, 0, 2, 1, RgbColor(200, 220, 230));
  p.FillRect(2, 0, 3, 1, RgbColor(0, 0, 140));
  EXPECT_EQ(Colours(p),
            (std::vector<platform::TColor>{RgbColor(120, 0, 0), RgbColor(255, 255, 255), RgbColor(0, 0, 255)}));
}

// Among equally near entries the first of the table is taken, whichever
// colour it holds: red 10 lies halfway between red 0 and red 20.
TEST(Drawing, IntoAPaletteTakesTheFirstOfEquallyNearEntries) {
  const struct {
    std::vector<picture::ColorEntry> table;
    platform::TColor drawn, stored;
  } cases[] = {
      {{{0, 0, 0, 0}, {0, 0, 20, 0}}, RgbColor(10, 0, 0), RgbColor(0, 0, 0)},
      {{{0, 0, 20, 0}, {0, 0, 0, 0}}, RgbColor(10, 0, 0), RgbColor(20, 0, 0)},
      // Ties at other distances and in other channels, after a nearer-looking
      // entry that is not: (0, 3, 4) and (0, 4, 3) are both 5 from the colour.
      {{{255, 255, 255, 0}, {4, 3, 0, 0}, {3, 4, 0, 0}}, RgbColor(0, 0, 0), RgbColor(0, 3, 4)},
      {{{255, 255, 255, 0}, {3, 4, 0, 0}, {4, 3, 0, 0}}, RgbColor(0, 0, 0), RgbColor(0, 4, 3)},
  };
  for (const auto& c : cases) {
    Picture p = Palette(c.table);
    p.FillRect(0, 0, 3, 1, c.drawn);
    EXPECT_EQ(Colours(p), std::vector<platform::TColor>(3, c.stored)) << testing::PrintToString(Colours(p));
  }
}

TEST(Drawing, Into16BitsStoresTheNearestValue) {
  for (const auto& masks : {std::vector<std::uint32_t>{}, std::vector<std::uint32_t>{0xF800, 0x07E0, 0x001F}}) {
    BmpBuilder f;
    f.width = 2;
    f.height = 1;
    f.bits_per_pixel = 16;
    f.compression = masks.empty() ? 0 : 3;
    f.masks_after_header = masks;
    f.pixels = {0, 0, 0, 0};
    Picture p = picture::ReadBmp(f.Bytes());
    p.FillRect(0, 0, 1, 1, RgbColor(255, 255, 255));
    p.FillRect(1, 0, 2, 1, RgbColor(100, 50, 12));
    EXPECT_EQ(p.PixelColor(0, 0), RgbColor(255, 255, 255)) << masks.size();
    // 5 bits hold multiples of 255/31, 6 bits of 255/63: the nearest ones.
    EXPECT_EQ(p.PixelColor(1, 0), RgbColor(99, 49, 8)) << masks.size();
  }
}

}  // namespace
