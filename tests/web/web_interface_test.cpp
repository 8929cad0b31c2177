// The page's C interface: pixels laid over the background by the CLI's rule
// in every run of opaque and transparent ones (the vector form's blocks and
// tails); a redraw painted a band at a time gives the rows of the redraw
// painted whole, on one thread or shared among waiting ones, writes only the
// band's rows, and refuses bands that are not the redraw's. Built natively and into the engine's WebAssembly tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "web/stripe_art_web.h"

namespace {

// Runs of 1 to 50 pixels (blocks of 16 and the pixels after them), opaque
// but for the pixels `transparent` says, against the rule's numbers.
TEST(WebLayOver, EveryRunOfOpaqueAndTransparentPixels) {
  const std::uint32_t background = 0x3C7FD2;
  const std::uint8_t bg[3] = {0x3C, 0x7F, 0xD2};
  const auto transparent_patterns = {+[](int) { return false; },         +[](int i) { return i == 0; },
                                     +[](int i) { return i == 15; },     +[](int i) { return i == 17; },
                                     +[](int i) { return i % 16 == 9; }, +[](int i) { return i % 3 == 1; }};
  for (const auto transparent : transparent_patterns) {
    for (std::int32_t n = 1; n <= 50; ++n) {
      std::vector<std::uint8_t> rgba(std::size_t{4} * n);
      for (std::int32_t i = 0; i < n; ++i) {
        rgba[4 * i] = static_cast<std::uint8_t>(37 * i + 1);
        rgba[4 * i + 1] = static_cast<std::uint8_t>(91 * i + 200);
        rgba[4 * i + 2] = static_cast<std::uint8_t>(13 * i + 77);
        rgba[4 * i + 3] = transparent(i) ? static_cast<std::uint8_t>(29 * i % 255) : 255;
      }
      std::vector<std::uint8_t> laid(std::size_t{3} * n + 8, 0xA5);
      ASSERT_EQ(quellmark_web_lay_over(rgba.data(), n, 1, background, laid.data()), 0);
      for (std::int32_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
          const unsigned c = rgba[4 * i + 2 - k], a = rgba[4 * i + 3], over = bg[2 - k];
          ASSERT_EQ(laid[3 * i + k], (c * a + over * (255 - a) + 127) / 255) << n << " pixels, pixel " << i;
        }
      ASSERT_TRUE(std::all_of(laid.end() - 8, laid.end(), [](std::uint8_t b) { return b == 0xA5; })) << n;
    }
  }
}

struct BandCase {
  std::int32_t width, height, mode, period, gap, colour_width;
  std::uint32_t background;
  std::int32_t band_bytes;
  std::int32_t band_rows;  // what the engine is expected to choose
  std::int32_t threads = 1;
};

// RGBA with every kind of alpha, laid over `background`.
std::vector<std::uint8_t> Laid(std::int32_t width, std::int32_t height, std::uint32_t background) {
  std::vector<std::uint8_t> rgba(std::size_t{4} * width * height);
  std::uint32_t state = 2027;
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    rgba[i] = static_cast<std::uint8_t>(i % 4 == 3 && state >> 31 ? 255 : state >> 24);
  }
  std::vector<std::uint8_t> laid(std::size_t{3} * width * height);
  EXPECT_EQ(quellmark_web_lay_over(rgba.data(), width, height, background, laid.data()), 0);
  return laid;
}

class WebBands : public ::testing::TestWithParam<BandCase> {
 protected:
  void TearDown() override { quellmark_web_end_bands(); }
};

TEST_P(WebBands, PaintTheRedrawPaintedWhole) {
  const BandCase& c = GetParam();
  const std::vector<std::uint8_t> laid = Laid(c.width, c.height, c.background);
  const std::size_t row_bytes = std::size_t{4} * c.width;
  std::vector<std::uint8_t> whole(row_bytes * c.height);
  ASSERT_EQ(quellmark_web_stripes_from_laid(laid.data(), c.width, c.height, c.mode, c.period, c.gap, c.colour_width,
                                            c.background, 1, whole.data()),
            0);
  std::int32_t rows = 0;
  ASSERT_EQ(quellmark_web_begin_bands(laid.data(), c.width, c.height, c.mode, c.period, c.gap, c.colour_width,
                                      c.background, c.threads, c.band_bytes, &rows),
            0)
      << quellmark_web_message();
  ASSERT_EQ(rows, c.band_rows);
  for (std::int32_t first = 0; first < c.height; first += rows) {
    const std::int32_t count = std::min(rows, c.height - first);
    // One row more than the band, which must keep its bytes.
    std::vector<std::uint8_t> band(row_bytes * (count + 1), 0xA5);
    ASSERT_EQ(quellmark_web_paint_band(first, count, band.data()), 0) << quellmark_web_message();
    ASSERT_TRUE(std::equal(band.begin(), band.end() - static_cast<std::ptrdiff_t>(row_bytes),
                           whole.begin() + static_cast<std::ptrdiff_t>(row_bytes * first)))
        << "band from row " << first;
    ASSERT_TRUE(std::all_of(band.end() - static_cast<std::ptrdiff_t>(row_bytes), band.end(),
                            [](std::uint8_t b) { return b == 0xA5; }))
        << "written past the band from row " << first;
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, WebBands,
                         ::testing::Values(
                             // One grid row a band, the last band cut short by the picture's bottom.
                             BandCase{37, 23, 0, 6, 0, 2, 0xFFFFFF, 1, 6},
                             // Gap bands wider than the period, three grid rows a band.
                             BandCase{61, 59, 0, 4, 9, 3, 0xFF0000, 4 * 61 * 4 * 3 + 5, 12},
                             // Cells wider than the picture, and taller than the last band.
                             BandCase{53, 47, 1, 40, 0, 20, 0x000000, 1000, 40},
                             // Cells taller than the picture: one band, the whole picture.
                             BandCase{10, 10, 1, 1000, 2, 1, 0x336699, 1 << 20, 10},
                             // The page's band size over many bands.
                             BandCase{600, 1003, 1, 7, 2, 3, 0x208040, 1 << 20, 434},
                             // The same and the gap bands on waiting threads, the grid rows of each
                             // band shared among them.
                             BandCase{600, 1003, 1, 7, 2, 3, 0x208040, 1 << 20, 434, 4},
                             BandCase{61, 59, 0, 4, 9, 3, 0xFF0000, 4 * 61 * 4 * 3 + 5, 12, 3},
                             // More threads than grid rows: the whole picture, cut short, one band.
                             BandCase{37, 23, 0, 6, 0, 2, 0xFFFFFF, 1 << 20, 23, 8}));

TEST(WebBandsRefused, BandsThatAreNotTheRedrawsAndSettingsOutOfRange) {
  const std::vector<std::uint8_t> laid = Laid(20, 30, 0xFFFFFF);
  std::vector<std::uint8_t> band(std::size_t{4} * 20 * 30);
  EXPECT_EQ(quellmark_web_paint_band(0, 6, band.data()), 1) << "no redraw under way";
  std::int32_t rows = 0;
  EXPECT_EQ(quellmark_web_begin_bands(laid.data(), 20, 30, 0, 0, 0, 2, 0xFFFFFF, 1, 1, &rows), 1);
  EXPECT_EQ(quellmark_web_begin_bands(laid.data(), 20, 30, 0, 6, 0, 2, 0xFFFFFF, 1, 0, &rows), 1);
  EXPECT_EQ(quellmark_web_begin_bands(laid.data(), 20, 30, 0, 6, 0, 2, 0xFFFFFF, 0, 1, &rows), 1);
  EXPECT_EQ(std::string(quellmark_web_message()), "stripe-art settings out of range");
  ASSERT_EQ(quellmark_web_begin_bands(laid.data(), 20, 30, 0, 6, 0, 2, 0xFFFFFF, 2, 4 * 20 * 12, &rows), 0);
  ASSERT_EQ(rows, 12);
  for (const auto& [first, count] : {std::pair{3, 12}, {12, 11}, {24, 12}, {36, 12}, {-12, 12}, {0, 0}})
    EXPECT_EQ(quellmark_web_paint_band(first, count, band.data()), 1) << first << ", " << count;
  EXPECT_EQ(std::string(quellmark_web_message()), "not a band of the redraw under way");
  EXPECT_EQ(quellmark_web_paint_band(24, 6, band.data()), 0);
  quellmark_web_end_bands();
  EXPECT_EQ(quellmark_web_paint_band(0, 12, band.data()), 1) << "the redraw has ended";
}

}  // namespace
