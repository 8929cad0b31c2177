// The fast path in each of its forms (portable, SSE2, AVX2, NEON and SIMD128 inner loops;
// one and several threads; narrow strips; streaming stores) and on every
// pixel format, held to the drawing-order path over the canvas operations on the same
// pictures, to the pixel and to the stored byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "canvas_only.h"
#include "line_art/stripe_transform.h"
#include "picture/picture.h"
#include "platform/exceptions.h"

namespace {

using line_art::FastPathOptions;
using line_art::SettingTexts;
using line_art::StripeKind;
using line_art::Vectors;
using picture::Picture;
using picture::PictureCanvas;
using picture::PictureFormat;

struct Format {
  const char* name;
  std::uint16_t bits;
  std::optional<picture::ChannelMasks> masks;
};

const Format kFormats[] = {
    {"1bit", 1, std::nullopt},
    {"4bit", 4, std::nullopt},
    {"8bit", 8, std::nullopt},
    {"16bit555", 16, std::nullopt},
    {"16bit565", 16, picture::ChannelMasks{0xF800, 0x07E0, 0x001F}},
    {"24bit", 24, std::nullopt},
    {"32bit", 32, std::nullopt},
    {"32bitOddMasks", 32, picture::ChannelMasks{0x3FF00000, 0x000FFC00, 0x000003FF}},
};

struct Path {
  const char* name;
  Vectors vectors;
  int threads;
};

const Path kPaths[] = {
    {"Portable1", Vectors::Portable, 1}, {"Sse2x1", Vectors::Sse2, 1}, {"Avx2x1", Vectors::Avx2, 1},
    {"Portable3", Vectors::Portable, 3}, {"Sse2x2", Vectors::Sse2, 2}, {"Avx2x3", Vectors::Avx2, 3},
    {"Neonx1", Vectors::Neon, 1},        {"Neonx3", Vectors::Neon, 3}, {"Simd128x1", Vectors::Simd128, 1},
    {"Simd128x3", Vectors::Simd128, 3},
};

// A picture of the format with random stored bytes (palette indices past
// the table included) and, below 9 bits, a random table of up to 2^bits entries.
Picture RandomPicture(std::mt19937& random, const Format& f, int w, int h, bool top_down) {
  PictureFormat format;
  format.width = w;
  format.height = h;
  format.bits_per_pixel = f.bits;
  format.row_order = top_down ? picture::RowOrder::TopDown : picture::RowOrder::BottomUp;
  if (f.masks) {
    format.compression = picture::kCompressionBitFields;
    format.masks = f.masks;
  }
  std::uniform_int_distribution<int> byte(0, 255);
  if (f.bits <= 8) {
    const int entries = std::uniform_int_distribution<int>(1, 1 << f.bits)(random);
    for (int i = 0; i < entries; ++i)
      format.colour_table.push_back({static_cast<std::uint8_t>(byte(random)), static_cast<std::uint8_t>(byte(random)),
                                     static_cast<std::uint8_t>(byte(random)), 0});
  }
  Picture p = Picture::Create(format);
  for (auto& b : p.PixelArrayForWriting()) b = static_cast<std::uint8_t>(byte(random));
  return p;
}

int RoundHalfEven(int num, int den) {
  const int q = num / den, r = num % den;
  return 2 * r > den || (2 * r == den && q % 2 != 0) ? q + 1 : q;
}

std::string Outcome(StripeKind kind, const SettingTexts& f, int w, int h, const platform::TCanvas& from,
                    platform::TCanvas& to, const FastPathOptions& options) {
  try {
    line_art::RunStripeTransform(kind, f, w, h, from, to, options);
  } catch (const platform::Exception& e) {
    return e.Message();
  }
  return {};
}

// Stored pixel bytes of every row, padding left out.
void ExpectSameRows(const Picture& a, const Picture& b, const std::string& what) {
  const std::size_t used = (static_cast<std::size_t>(a.Width()) * a.Format().bits_per_pixel + 7) / 8;
  for (int y = 0; y < a.Height(); ++y) {
    const std::uint8_t* ra = a.RowForReading(y);
    const std::uint8_t* rb = b.RowForReading(y);
    for (std::size_t i = 0; i < used; ++i) ASSERT_EQ(ra[i], rb[i]) << what << ": row " << y << " byte " << i;
  }
}

// A picture on the screen, rows [first, end) of it shown: at the moment the
// drawing says those rows are done, they are checked against `expected`.
class ShownCanvas final : public platform::TCanvas {
 public:
  ShownCanvas(Picture& picture, const Picture& expected, int first, int end)
      : picture_(picture), surface_(picture), expected_(expected), first_(first), end_(end) {}

  std::int32_t Width() const override { return surface_.Width(); }
  std::int32_t Height() const override { return surface_.Height(); }
  platform::TColor Pixels(std::int32_t x, std::int32_t y) const override { return surface_.Pixels(x, y); }
  void Rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) override {
    surface_.Pen = Pen;
    surface_.Brush = Brush;
    surface_.Rectangle(x1, y1, x2, y2);
  }
  std::optional<platform::ReadOnlyPixelRows> ReadableRows() const override { return surface_.ReadableRows(); }
  std::optional<platform::WritablePixelRows> WritableRows(bool overwrite_all) override {
    return surface_.WritableRows(overwrite_all);
  }
  std::optional<std::pair<std::int32_t, std::int32_t>> ShownRows() const override { return std::pair{first_, end_}; }
  void ShownRowsDrawn() override {
    ++calls;
    const std::size_t used = (static_cast<std::size_t>(picture_.Width()) * picture_.Format().bits_per_pixel + 7) / 8;
    for (int y = std::max(first_, 0); y < std::min(end_, picture_.Height()); ++y)
      if (!std::equal(picture_.RowForReading(y), picture_.RowForReading(y) + used, expected_.RowForReading(y)))
        ++rows_not_done;
  }

  int calls = 0;
  int rows_not_done = 0;

 protected:
  void DrawSpan(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) override {
    picture_.FillRect(x1, y1, x2, y2, Pen.Color);
  }

 private:
  Picture& picture_;
  PictureCanvas surface_;
  const Picture& expected_;
  int first_, end_;
};

class FastPathForms : public testing::TestWithParam<std::tuple<Format, Path>> {};

TEST_P(FastPathForms, AgreeWithTheCanvasPath) {
  const auto& [format, path] = GetParam();
  if (!line_art::VectorsAvailable(path.vectors)) GTEST_SKIP() << "this processor lacks " << path.name;
  std::mt19937 random(4711u + format.bits * 31u + static_cast<unsigned>(path.threads));
  auto number = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  for (int round = 0; round < 60; ++round) {
    const int w = number(1, 70), h = number(1, 30);
    SettingTexts f;
    f.period = std::to_string(number(1, 12));
    f.gap = std::to_string(number(-1, 5));
    f.colour_width = std::to_string(round % 9 ? number(1, 4) : number(5, 30));
    f.red = std::to_string(number(0, 255));
    f.green = std::to_string(number(0, 255));
    f.blue = std::to_string(round % 7 ? number(0, 255) : 256);
    if (round % 11 == 0) f.period = std::to_string(number(300, 400));  // sums wider than 16 bits
    // Mostly the view's size is the picture's; sometimes it is not.
    const int view_w = round % 5 ? w : number(0, 75);
    const int view_h = round % 6 ? h : number(0, 35);
    FastPathOptions options;
    options.vectors = path.vectors;
    options.threads = path.threads;
    options.strip_pixels = round % 3 ? number(8, 40) : 0;  // narrow strips split cells and rows
    options.streaming_from_bytes = round % 2 ? 1 : 0;
    const StripeKind kind = round % 2 ? StripeKind::Cmy : StripeKind::Rgb;
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(w) + "x" + std::to_string(h) + " view " +
                 std::to_string(view_w) + "x" + std::to_string(view_h) + " t=" + f.period + " lt=" + f.gap +
                 " cw=" + f.colour_width + " strip=" + std::to_string(options.strip_pixels));

    const Picture source = RandomPicture(random, format, w, h, round % 4 == 0);
    Picture by_canvas = source, fast = source, in_place = source;
    const bool shared = round % 3 == 0;  // as after a restore; else drawn on before
    if (!shared) {
      auto bytes = fast.PixelArrayForWriting();
      for (auto& b : bytes) b = static_cast<std::uint8_t>(number(0, 255));
      by_canvas = fast;
      by_canvas.PixelArrayForWriting();
    }
    Picture by_canvas_start = by_canvas;
    Picture source_copy = source;
    PictureCanvas from(source_copy), to(fast), own(in_place);
    test_support::CanvasOnly from_canvas(source_copy), to_canvas(by_canvas);
    const std::string expected = Outcome(kind, f, view_w, view_h, from_canvas, to_canvas, options);
    ASSERT_EQ(Outcome(kind, f, view_w, view_h, from, to, options), expected);
    ExpectSameRows(fast, by_canvas, "fast path");
    // The picture as its own source, as the command-line tool runs it.
    ASSERT_EQ(Outcome(kind, f, view_w, view_h, own, own, options), expected);
    if (shared) ExpectSameRows(in_place, by_canvas, "in place");

    // On the screen: the shown rows are done first, the picture is the same.
    Picture on_screen = shared ? source : by_canvas_start;
    const int shown_first = number(-3, h), shown_end = shown_first + number(0, h);
    ShownCanvas shown(on_screen, by_canvas, shown_first, shown_end);
    ASSERT_EQ(Outcome(kind, f, view_w, view_h, from, shown, options), expected);
    ExpectSameRows(on_screen, by_canvas, "shown rows first");
    EXPECT_EQ(shown.rows_not_done, 0) << "rows " << shown_first << " to " << shown_end;
    EXPECT_LE(shown.calls, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(FormatsAndPaths, FastPathForms,
                         testing::Combine(testing::ValuesIn(kFormats), testing::ValuesIn(kPaths)),
                         [](const testing::TestParamInfo<std::tuple<Format, Path>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A picture past the streaming size and wider than many strips, with several
// threads and the processor's best vectors: every row checked against the
// stripes a uniform row gives. The work is a few passes over 37 MB.
TEST(FastPathLargeInput, WideRowsWithThreadsAndStreamingStores) {
  PictureFormat format;
  format.width = 2'500'003;  // the last cell partly outside
  format.height = 5;
  Picture picture = Picture::Create(format);
  for (int y = 0; y < format.height; ++y)
    picture.FillRect(0, y, format.width, y + 1, platform::RgbColor(40 * y, 200 - 40 * y, 7));
  SettingTexts f;
  f.period = "1";
  f.colour_width = "2";
  FastPathOptions options;
  options.threads = 3;
  PictureCanvas canvas(picture);
  line_art::RunStripeTransform(StripeKind::Cmy, f, format.width, format.height, canvas, canvas, options);
  for (int y = 0; y < format.height; ++y) {
    // t = 1: the bottom strokes alone; cyan shows aveG, magenta aveB, yellow aveR.
    const int r = 40 * y, g = 200 - 40 * y, b = 7;
    const platform::TColor columns[3] = {platform::RgbColor(0, g, g), platform::RgbColor(b, 0, b),
                                         platform::RgbColor(r, r, 0)};
    for (int x = 0; x < format.width - 1; ++x)
      ASSERT_EQ(picture.PixelColor(x, y), columns[(x / 2) % 3]) << x << "," << y;
    // The last cell covers columns 2500002 to 2500007: one column inside,
    // five read as white. Only its cyan column shows, with aveG.
    const int edge_g = RoundHalfEven(g + 5 * 255, 6);
    EXPECT_EQ(picture.PixelColor(format.width - 1, y), platform::RgbColor(0, edge_g, edge_g)) << y;
  }
}

// Streamed rows wait and go out in turns with the reading of the next rows
// (or the next strip of the same rows), cut where a cache line starts: rows
// longer than a turn, random pixels so that a turn resumed at the wrong byte
// shows, narrow strips, gap bands, threads, and the picture as its own source.
TEST(FastPathLargeInput, HeldRowsGoOutInTurnsWithTheNextReads) {
  const struct {
    const char* format;
    const char* period;
    const char* gap;
    const char* colour_width;
    std::int64_t strip_pixels;
    int threads;
  } cases[] = {
      {"24bit", "6", "0", "2", 0, 1},   {"24bit", "5", "2", "3", 0, 2},   {"32bit", "4", "1", "1", 0, 1},
      {"24bit", "3", "0", "2", 402, 1}, {"32bit", "7", "2", "4", 372, 2}, {"24bit", "1", "0", "5", 0, 3},
  };
  std::mt19937 random(99);
  for (const auto& c : cases) {
    const Format& format = *std::find_if(std::begin(kFormats), std::end(kFormats),
                                         [&](const Format& f) { return std::string(f.name) == c.format; });
    SCOPED_TRACE(std::string(c.format) + " t=" + c.period + " lt=" + c.gap + " cw=" + c.colour_width +
                 " strip=" + std::to_string(c.strip_pixels) + " threads=" + std::to_string(c.threads));
    const int w = 1357, h = 23;  // rows of 4 to 5 kB, the last cell cut
    SettingTexts f;
    f.period = c.period;
    f.gap = c.gap;
    f.colour_width = c.colour_width;
    FastPathOptions options;
    options.threads = c.threads;
    options.strip_pixels = c.strip_pixels;
    options.streaming_from_bytes = 1;
    const Picture source = RandomPicture(random, format, w, h, false);
    Picture by_canvas = source, fast = source, in_place = source;
    Picture source_copy = source;
    PictureCanvas from(source_copy), to(fast), own(in_place);
    test_support::CanvasOnly from_canvas(source_copy), to_canvas(by_canvas);
    ASSERT_EQ(Outcome(StripeKind::Cmy, f, w, h, from_canvas, to_canvas, options), "");
    ASSERT_EQ(Outcome(StripeKind::Cmy, f, w, h, from, to, options), "");
    ExpectSameRows(fast, by_canvas, "fast path");
    ASSERT_EQ(Outcome(StripeKind::Cmy, f, w, h, own, own, options), "");
    ExpectSameRows(in_place, by_canvas, "in place");
  }
}

// Rows wide enough for whole periods of the pattern's 32-byte runs (cells
// of 9 to 27 bytes repeat their layout every 4 to 32 cells) and the cells
// spread one by one after them, the last cell cut: each form, and both
// transforms, whose constant bytes (CMY's 0s, RGB's 255s) are the runs'
// fill, against the canvas path.
TEST(FastPathLargeInput, PatternRunsOfEveryCellWidth) {
  std::mt19937 random(2029);
  for (const char* name : {"24bit", "32bit"})
    for (const char* colour_width : {"1", "2", "3"})
      for (const StripeKind kind : {StripeKind::Cmy, StripeKind::Rgb})
        for (const Path& path : kPaths) {
          if (path.threads != 1 || !line_art::VectorsAvailable(path.vectors)) continue;
          const Format& format = *std::find_if(std::begin(kFormats), std::end(kFormats),
                                               [&](const Format& f) { return std::string(f.name) == name; });
          SCOPED_TRACE(std::string(name) + " cw=" + colour_width + (kind == StripeKind::Cmy ? " cmy " : " rgb ") +
                       path.name);
          const int w = 401, h = 13;  // 44 to 133 cells a row, two whole grid rows and a cut one
          SettingTexts f;
          f.colour_width = colour_width;
          FastPathOptions options;
          options.vectors = path.vectors;
          const Picture source = RandomPicture(random, format, w, h, false);
          Picture by_canvas = source, fast = source;
          Picture source_copy = source;
          PictureCanvas from(source_copy), to(fast);
          test_support::CanvasOnly from_canvas(source_copy), to_canvas(by_canvas);
          ASSERT_EQ(Outcome(kind, f, w, h, from_canvas, to_canvas, options), "");
          ASSERT_EQ(Outcome(kind, f, w, h, from, to, options), "");
          ExpectSameRows(fast, by_canvas, "fast path");
        }
}

// The widest one-row 1-bit picture reads 2^31 - 1 samples; narrower ones
// stand for it here: packed rows across strips, with a palette target.
TEST(FastPathLargeInput, WideOneBitRow) {
  PictureFormat format;
  format.width = 1'000'001;
  format.height = 1;
  format.bits_per_pixel = 1;
  format.colour_table = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  Picture source = Picture::Create(format);
  auto bytes = source.PixelArrayForWriting();
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37);
  Picture fast = source, by_canvas = source;
  PictureCanvas from(source), to(fast);
  test_support::CanvasOnly from_canvas(source), to_canvas(by_canvas);
  const SettingTexts f;
  line_art::TransformToRgb(f, format.width, 1, from, to);
  line_art::TransformToRgb(f, format.width, 1, from_canvas, to_canvas);
  ExpectSameRows(fast, by_canvas, "one-bit row");
}

// The fast path's narrow sums at the edges of their bounds, white pictures on
// every form: 16-bit column sums hold 257 rows of 255 but not 258, 16-bit
// sums of whole cells 255 samples but not 258 (a cell has 3 * cw * t, never
// 256 or 257), the average table cells of 255 samples, the exact division
// larger ones. A bound one row too far wraps a sum and gives magenta 1,0,1.
TEST(FastPathBounds, WhiteStaysWhiteOnEitherSideOfEachSumBound) {
  const struct {
    int period, colour_width;
  } cases[] = {
      {257, 2}, {258, 2},  // column sums: the last row that fits 16 bits, the first that does not
      {85, 1},  {86, 1},   // whole-cell sums and the table: 255 samples, 258
      {1, 85},  {2, 43},   // the same bound in wide, short cells: 255 and 258 samples
  };
  for (const auto& c : cases)
    for (const Path& path : kPaths) {
      if (!line_art::VectorsAvailable(path.vectors)) continue;
      SCOPED_TRACE(std::string(path.name) + " period " + std::to_string(c.period) + " colour width " +
                   std::to_string(c.colour_width));
      PictureFormat format;
      format.width = 2 * 3 * c.colour_width;
      format.height = c.period;
      Picture picture = Picture::Create(format);
      picture.FillRect(0, 0, format.width, format.height, platform::RgbColor(255, 255, 255));
      line_art::StripeSettings settings;
      settings.period = c.period;
      settings.gap = 0;
      settings.colour_width = c.colour_width;
      FastPathOptions options;
      options.vectors = path.vectors;
      options.threads = path.threads;
      PictureCanvas canvas(picture);
      line_art::RunStripeTransform(StripeKind::Cmy, settings, format.width, format.height, canvas, canvas, options);
      const platform::TColor columns[3] = {platform::RgbColor(0, 255, 255), platform::RgbColor(255, 0, 255),
                                           platform::RgbColor(255, 255, 0)};
      for (const int y : {0, format.height - 1})
        for (int x = 0; x < format.width; ++x)
          ASSERT_EQ(picture.PixelColor(x, y), columns[x / c.colour_width % 3]) << x << "," << y;
    }
}

// A cell's average ties go to the even value, through the table (cells of up
// to 256 samples) and the exact division (more): 126 of 252 or 132 of 264
// is 0, 378 of 252 or 396 of 264 is 2. The red average shows in the magenta
// column's top half.
TEST(FastPathBounds, TiesInCellsOfEitherSizeGoToTheEvenAverage) {
  const struct {
    int period;
    int red;  // in half of the cell's samples, the other half 0
    int average;
  } cases[] = {{42, 1, 0}, {42, 3, 2}, {44, 1, 0}, {44, 3, 2}};
  for (const auto& c : cases)
    for (const Path& path : kPaths) {
      if (!line_art::VectorsAvailable(path.vectors)) continue;
      SCOPED_TRACE(std::string(path.name) + " period " + std::to_string(c.period) + " red " + std::to_string(c.red));
      PictureFormat format;
      format.width = 6;  // one cell of colour width 2
      format.height = c.period;
      Picture picture = Picture::Create(format);
      picture.FillRect(0, 0, 6, c.period, platform::RgbColor(0, 0, 0));
      picture.FillRect(0, 0, 6, c.period / 2, platform::RgbColor(c.red, 0, 0));
      line_art::StripeSettings settings;
      settings.period = c.period;
      settings.gap = 0;
      FastPathOptions options;
      options.vectors = path.vectors;
      options.threads = path.threads;
      PictureCanvas canvas(picture);
      line_art::RunStripeTransform(StripeKind::Cmy, settings, 6, c.period, canvas, canvas, options);
      EXPECT_EQ(picture.PixelColor(2, 0), platform::RgbColor(c.average, 0, c.average));
    }
}

// A cell's average by the rule: sum / samples rounded half to even.
std::uint8_t RoundedAverage(std::uint32_t sum, std::uint32_t samples) {
  const std::uint32_t q = sum / samples, r = sum % samples;
  return static_cast<std::uint8_t>(2 * r > samples || (2 * r == samples && q % 2 == 1) ? q + 1 : q);
}

// Every form's division of whole cells' 16-bit sums, for every sum a cell of
// n samples can have (0 to 255 n) and every n it takes (1 to 257; a cell has
// 3 * cw * t of them), against the rule; red, green and blue each get another
// sum, so a lane out of place shows. Then short runs at several offsets into
// arrays of their exact size, where a load or store past the cells shows
// under the sanitizers.
TEST(FastPathBounds, WholeCellDivisionIsExactForEverySumAndCount) {
  for (const Path& path : kPaths) {
    if (path.threads != 1 || !line_art::VectorsAvailable(path.vectors)) continue;
    SCOPED_TRACE(path.name);
    for (std::uint32_t n = 1; n <= 257; ++n) {
      const std::uint32_t most = std::min<std::uint32_t>(255 * n, 65535);
      const auto cells = static_cast<std::size_t>(most) + 1;
      std::vector<std::uint16_t> totals(4 * cells);
      for (std::size_t i = 0; i < cells; ++i) {
        totals[4 * i] = static_cast<std::uint16_t>(i);                     // blue
        totals[4 * i + 1] = static_cast<std::uint16_t>(most - i);          // green
        totals[4 * i + 2] = static_cast<std::uint16_t>(i * 7919 % cells);  // red
        totals[4 * i + 3] = 0xFFFF;
      }
      std::vector<std::uint8_t> averages(3 * cells);
      line_art::DivideWholeCells(path.vectors, totals.data(), cells, n, averages.data());
      for (std::size_t i = 0; i < cells; ++i)
        for (std::size_t c = 0; c < 3; ++c)
          ASSERT_EQ(averages[3 * i + c], RoundedAverage(totals[4 * i + 2 - c], n))
              << "n " << n << " cell " << i << " channel " << c;
      if (n != 255) continue;
      for (std::size_t count = 0; count <= 19; ++count)
        for (std::size_t from = 0; from + count <= 40; from += 13) {
          const std::vector<std::uint16_t> some(totals.begin() + static_cast<std::ptrdiff_t>(4 * from),
                                                totals.begin() + static_cast<std::ptrdiff_t>(4 * (from + count)));
          std::vector<std::uint8_t> out(3 * count);
          line_art::DivideWholeCells(path.vectors, some.data(), count, n, out.data());
          ASSERT_TRUE(std::equal(out.begin(), out.end(), averages.begin() + static_cast<std::ptrdiff_t>(3 * from)))
              << count << " cells from " << from;
        }
    }
  }
}

// The forms that add and divide whole cells in one pass, on random column
// sums of cells of colour widths 1 to 5, 3- and 4-byte pixels and runs of
// every length up to 40 at several offsets, against the rule.
TEST(FastPathBounds, CellsAddedAndDividedInOnePassAsByTheRule) {
  std::mt19937 random(29);
  for (const Path& path : kPaths) {
    if (path.threads != 1 || !line_art::VectorsAvailable(path.vectors)) continue;
    SCOPED_TRACE(path.name);
    for (const int bytes : {3, 4})
      for (int cw = 1; cw <= 5; ++cw) {
        const int pixels = 3 * cw, rows = 65535 / 255 / pixels;
        const auto samples = static_cast<std::uint32_t>(pixels * rows);
        const auto step = static_cast<std::size_t>(pixels * bytes);
        std::vector<std::uint16_t> sums(60 * step + 8);
        for (auto& sum : sums) sum = static_cast<std::uint16_t>(random() % (255 * rows + 1));
        for (std::size_t cells = 0; cells <= 40; ++cells)
          for (const std::size_t from : {0, 1, 7, 13}) {
            const std::uint16_t* first = sums.data() + from * step;
            std::vector<std::uint8_t> averages(3 * cells);
            if (!line_art::AddAndDivideWholeCells(path.vectors, first, cells, pixels, bytes, samples, averages.data()))
              break;
            for (std::size_t i = 0; i < cells; ++i)
              for (std::size_t c = 0; c < 3; ++c) {
                std::uint32_t total = 0;
                for (std::size_t p = 0; p < static_cast<std::size_t>(pixels); ++p)
                  total += first[i * step + p * static_cast<std::size_t>(bytes) + 2 - c];
                ASSERT_EQ(averages[3 * i + c], RoundedAverage(total, samples))
                    << bytes << "-byte pixels, colour width " << cw << ", cell " << i << " of " << cells << " from "
                    << from << ", channel " << c;
              }
          }
      }
  }
}

}  // namespace
