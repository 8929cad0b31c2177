// The two stripe-art transforms: the documented numbers, the failures and
// what each leaves drawn, and the fast path held to a plain walk.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "colour_grid_canvas.h"
#include "line_art/stripe_transform.h"
#include "naive_stripe_walk.h"
#include "picture/picture.h"
#include "platform/exceptions.h"
#include "platform/str_to_int.h"

namespace {

using line_art::SettingTexts;
using picture::Picture;
using picture::PictureCanvas;
using picture::PictureFormat;
using platform::RgbColor;
using platform::TColor;
using test_support::Transform;

constexpr TColor kBlack = 0, kWhite = 0xFFFFFF;

Picture MakePicture(std::int32_t w, std::int32_t h, const std::function<TColor(int, int)>& colour, int bpp = 24,
                    picture::RowOrder order = picture::RowOrder::BottomUp) {
  PictureFormat format;
  format.width = w;
  format.height = h;
  format.bits_per_pixel = static_cast<std::uint16_t>(bpp);
  format.row_order = order;
  Picture p = Picture::Create(format);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.FillRect(x, y, x + 1, y + 1, colour(x, y));
  return p;
}

Picture Uniform(std::int32_t w, std::int32_t h, TColor c) {
  return MakePicture(w, h, [c](int, int) { return c; });
}

// One click as the window makes it: the working picture starts as a copy of
// the source, sharing its pixels.
struct Click {
  // Must stay declared before working: members are initialised in declaration order, and working
  // is copied from source.
  Picture source;
  Picture working;

  explicit Click(Picture picture) : source(std::move(picture)), working(source) {}

  // The sizes passed are those of the whole picture. An exception from the transform goes through
  // to the caller, and the click can then still be asked what was drawn before it.
  void Run(Transform transform, const SettingTexts& fields) {
    PictureCanvas from(source), to(working);
    if (transform == Transform::Cmy)
      line_art::TransformToCmy(fields, working.Width(), working.Height(), from, to);
    else
      line_art::TransformToRgb(fields, working.Width(), working.Height(), from, to);
  }
  TColor At(int x, int y) const { return working.PixelColor(x, y); }
};

// The defaults give cells of 3 * 2 = 6 columns and no gap bands, so a test that sets the period
// alone sees bare strokes.
SettingTexts Fields(std::string t, std::string cw = "2", std::string lt = "0") {
  SettingTexts f;
  f.period = std::move(t);
  f.colour_width = std::move(cw);
  f.gap = std::move(lt);
  return f;
}

// Colours of the three columns of a cell, top half then bottom half.
struct CellColours {
  TColor top[3];
  TColor bottom[3];
};

// Checks one cell that lies wholly inside the picture. The caller passes ht, the rows of the top
// half, so each test states the rounding of t / 2 itself. ASSERT_EQ returns from this helper at
// the first wrong pixel, but the calling test goes on to its next cell.
void ExpectCell(const Click& click, int cell_x, int cell_y, int cw, int ht, int t, const CellColours& want) {
  for (int c = 0; c < 3; ++c) {
    for (int dx = 0; dx < cw; ++dx) {
      const int x = cell_x + c * cw + dx;
      for (int dy = 0; dy < t; ++dy) {
        const TColor expected = dy < ht ? want.top[c] : want.bottom[c];
        ASSERT_EQ(click.At(x, cell_y + dy), expected) << "x=" << x << " y=" << cell_y + dy;
      }
    }
  }
}

// Uniform sources with full cells, as the documented stripe colours.
struct UniformCase {
  const char* name;
  TColor source;
  Transform transform;
  CellColours cell;
};

class UniformSource : public testing::TestWithParam<UniformCase> {};

TEST_P(UniformSource, GivesTheDocumentedStripes) {
  const UniformCase& c = GetParam();
  // With 36 x 36 pixels and cells of 6 x 6, no cell crosses an edge, so the averages are exactly
  // the source colour.
  Click click(Uniform(36, 36, c.source));
  click.Run(c.transform, Fields("6"));
  for (int y = 0; y < 36; y += 6)
    for (int x = 0; x < 36; x += 6) ExpectCell(click, x, y, 2, 3, 6, c.cell);
}

const TColor kCyan = RgbColor(0, 255, 255), kMagenta = RgbColor(255, 0, 255), kYellow = RgbColor(255, 255, 0);
const TColor kRed = RgbColor(255, 0, 0), kGreen = RgbColor(0, 255, 0), kBlue = RgbColor(0, 0, 255);

// The red average goes to the top of the middle column and the bottom of the last, green to the
// top of the last and the bottom of the first, blue to the top of the first and the bottom of the
// middle. A red source in CMY therefore gives magenta above in the middle and yellow below in the
// last, and black elsewhere. In RGB the same two places turn white, since their own channel is
// already full.
INSTANTIATE_TEST_SUITE_P(
    Colours, UniformSource,
    testing::Values(
        UniformCase{"CmyWhite", kWhite, Transform::Cmy, {{kCyan, kMagenta, kYellow}, {kCyan, kMagenta, kYellow}}},
        UniformCase{"CmyBlack", kBlack, Transform::Cmy, {{0, 0, 0}, {0, 0, 0}}},
        UniformCase{"CmyGrey",
                    RgbColor(128, 128, 128),
                    Transform::Cmy,
                    {{RgbColor(0, 128, 128), RgbColor(128, 0, 128), RgbColor(128, 128, 0)},
                     {RgbColor(0, 128, 128), RgbColor(128, 0, 128), RgbColor(128, 128, 0)}}},
        UniformCase{"CmyRed", kRed, Transform::Cmy, {{0, kMagenta, 0}, {0, 0, kYellow}}},
        UniformCase{"CmyGreen", kGreen, Transform::Cmy, {{0, 0, kYellow}, {kCyan, 0, 0}}},
        UniformCase{"CmyBlue", kBlue, Transform::Cmy, {{kCyan, 0, 0}, {0, kMagenta, 0}}},
        UniformCase{"RgbBlack", kBlack, Transform::Rgb, {{kRed, kGreen, kBlue}, {kRed, kGreen, kBlue}}},
        UniformCase{"RgbWhite", kWhite, Transform::Rgb, {{kWhite, kWhite, kWhite}, {kWhite, kWhite, kWhite}}},
        UniformCase{"RgbGrey",
                    RgbColor(128, 128, 128),
                    Transform::Rgb,
                    {{RgbColor(255, 128, 128), RgbColor(128, 255, 128), RgbColor(128, 128, 255)},
                     {RgbColor(255, 128, 128), RgbColor(128, 255, 128), RgbColor(128, 128, 255)}}},
        UniformCase{"RgbRed", kRed, Transform::Rgb, {{kRed, kWhite, kBlue}, {kRed, kGreen, kWhite}}},
        UniformCase{"RgbGreen", kGreen, Transform::Rgb, {{kRed, kGreen, kWhite}, {kWhite, kGreen, kBlue}}},
        UniformCase{"RgbBlue", kBlue, Transform::Rgb, {{kWhite, kGreen, kBlue}, {kRed, kWhite, kBlue}}}),
    [](const testing::TestParamInfo<UniformCase>& info) { return std::string(info.param.name); });

TEST(StripeTransform, BottomEdgeCountsRowsBelowThePictureAsWhite) {
  // h = 37, t = 10: grid row 3 covers rows 30 to 39; rows 37 to 39 read 255,
  // so every average is Round(3 * 255 / 10) = Round(76.5) = 76.
  for (Transform transform : {Transform::Cmy, Transform::Rgb}) {
    // A width of 30 is five whole cells of 6, so the white comes from below the picture and not
    // from the right.
    Click click(Uniform(30, 37, kBlack));
    click.Run(transform, Fields("10"));
    const TColor cmy[3] = {RgbColor(0, 76, 76), RgbColor(76, 0, 76), RgbColor(76, 76, 0)};
    const TColor rgb[3] = {RgbColor(255, 76, 76), RgbColor(76, 255, 76), RgbColor(76, 76, 255)};
    // One colour for each column is enough: the three averages are equal, so top and bottom halves
    // look alike.
    const TColor* columns = transform == Transform::Cmy ? cmy : rgb;
    for (int y = 30; y < 37; ++y)
      for (int x = 0; x < 30; ++x) ASSERT_EQ(click.At(x, y), columns[(x / 2) % 3]) << x << "," << y;
  }
}

TEST(StripeTransform, RightEdgeCountsColumnsBeyondThePictureAsWhite) {
  // w = 510, cw = 4: cell 42 covers columns 504 to 515, half outside, so a
  // black source averages Round(127.5) = 128.
  Click click(Uniform(510, 6, kBlack));
  click.Run(Transform::Rgb, Fields("6", "4"));
  for (int y = 0; y < 6; ++y) {
    // Columns 504 to 507 are the first of the cell, 508 to 511 the second and 512 to 515 the
    // third. Of its 12 columns, 510 to 515 lie outside.
    for (int x = 504; x < 508; ++x) ASSERT_EQ(click.At(x, y), RgbColor(255, 128, 128));
    for (int x = 508; x < 510; ++x) ASSERT_EQ(click.At(x, y), RgbColor(128, 255, 128));
    ASSERT_EQ(click.At(503, y), kBlue);  // cell 41, wholly inside
  }
}

TEST(StripeTransform, PeriodLongerThanThePicture) {
  // t = 700 > h = 637: one grid row; 63 of its 700 rows read white.
  Click click(Uniform(12, 637, kBlack));
  click.Run(Transform::Cmy, Fields("700"));
  // 63 * 255 / 700 = 22.95, which rounds to 23.
  EXPECT_EQ(click.At(0, 0), RgbColor(0, 23, 23));
  // Row 349 is the last of the top half, as ht is 350; the next check falls in the bottom half.
  EXPECT_EQ(click.At(2, 349), RgbColor(23, 0, 23));
  EXPECT_EQ(click.At(4, 636), RgbColor(23, 23, 0));
}

TEST(StripeTransform, AveragesRoundHalfToEven) {
  // t = 2, cw = 1: six samples a cell. Red sums 15, 21 and 16 give 2, 4, 3;
  // the magenta top stroke (middle column, row 0) shows aveR in red.
  const int reds[3][6] = {{5, 5, 5, 0, 0, 0}, {7, 7, 7, 0, 0, 0}, {6, 5, 5, 0, 0, 0}};
  // 15 / 6 = 2.5 goes down to 2 and 21 / 6 = 3.5 goes up to 4; rounding halves up would give 3 for
  // the first. 16 / 6 = 2.67 is no tie and shows that ordinary rounding still works.
  const int expected[3] = {2, 4, 3};
  for (int c = 0; c < 3; ++c) {
    Click click(MakePicture(3, 2, [&](int x, int y) { return RgbColor(reds[c][y * 3 + x], 0, 0); }));
    click.Run(Transform::Cmy, Fields("2", "1"));
    EXPECT_EQ(click.At(1, 0), RgbColor(expected[c], 0, expected[c]));
  }
}

TEST(StripeTransform, OddPeriodsSplitCellsUnevenly) {
  // t = 5: top halves of 2 rows, bottom halves 3; t = 7: 4 and 3; t = 1: no top half.
  const struct {
    const char* t;
    int rows;
    int ht;
  } cases[] = {{"5", 5, 2}, {"7", 7, 4}, {"1", 1, 0}};
  for (const auto& c : cases) {
    // The picture is exactly one cell. A red source makes the halves differ in the middle and last
    // columns, so a split one row off is seen.
    Click click(Uniform(6, c.rows, kRed));
    click.Run(Transform::Cmy, Fields(c.t));
    ExpectCell(click, 0, 0, 2, c.ht, c.rows, {{0, kMagenta, 0}, {0, 0, kYellow}});
  }
}

// Rows of a 6 x 37 picture that show the background after a click.
std::vector<int> BackgroundRows(Transform transform, const char* t, const char* lt) {
  // A colour width of 1 puts two cells into the 6 columns, so a band is checked across all the
  // stroke colours.
  SettingTexts f = Fields(t, "1", lt);
  f.red = "1";  // a background no stroke of a white source takes
  f.green = "2";
  f.blue = "3";
  Click click(Uniform(6, 37, kWhite));
  click.Run(transform, f);
  std::vector<int> rows;
  for (int y = 0; y < 37; ++y) {
    // The first column decides whether a row is a band, and the others must agree, because a band
    // runs across the full width.
    const bool band = click.At(0, y) == RgbColor(1, 2, 3);
    for (int x = 1; x < 6; ++x) EXPECT_EQ(click.At(x, y) == RgbColor(1, 2, 3), band) << y;
    if (band) rows.push_back(y);
  }
  return rows;
}

TEST(StripeTransform, GapBandsLieOverRowBoundaries) {
  using Rows = std::vector<int>;
  // Band k starts Round(lt / 2) rows above row 10 * k and is lt rows high. For lt = 3 the half is
  // 1.5, rounded to 2, so band 1 covers 8 to 10 and band 0 keeps row 0 alone of -2 to 0. For lt =
  // 8, band 4 starts at 40 - 4 = 36, the last row of the picture. A negative lt gives no band at
  // all.
  const struct {
    Transform transform;
    const char* t;
    const char* lt;
    Rows rows;
  } cases[] = {
      {Transform::Cmy, "10", "0", {}},
      {Transform::Cmy, "10", "-3", {}},
      {Transform::Cmy, "10", "1", {0, 10, 20, 30}},
      {Transform::Cmy, "10", "2", {0, 9, 10, 19, 20, 29, 30}},
      {Transform::Cmy, "10", "3", {0, 8, 9, 10, 18, 19, 20, 28, 29, 30}},
      {Transform::Cmy, "10", "4", {0, 1, 8, 9, 10, 11, 18, 19, 20, 21, 28, 29, 30, 31}},
      // lt = 8: bands k = 0 .. n + 1 (CMY) reach row 36; RGB stops at n.
      {Transform::Cmy, "10", "8", {0,  1,  2,  3,  6,  7,  8,  9,  10, 11, 12, 13, 16, 17, 18,
                                   19, 20, 21, 22, 23, 26, 27, 28, 29, 30, 31, 32, 33, 36}},
      {Transform::Rgb, "10", "8", {0,  1,  2,  3,  6,  7,  8,  9,  10, 11, 12, 13, 16, 17,
                                   18, 19, 20, 21, 22, 23, 26, 27, 28, 29, 30, 31, 32, 33}},
      {Transform::Rgb, "10", "1", {0, 10, 20, 30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.transform == Transform::Cmy ? "CMY" : "RGB") + " lt=" + c.lt);
    EXPECT_EQ(BackgroundRows(c.transform, c.t, c.lt), c.rows);
  }
}

TEST(StripeTransform, LastBandOfATallPicture) {
  // h = 637, t = 10, lt = 8: CMY's band 64 covers row 636; RGB's last band ends at 633.
  SettingTexts f = Fields("10", "2", "8");
  // The background becomes magenta, which is also the stroke colour of the middle CMY column; the
  // checks look at column 0, where a white source gives cyan or white instead.
  f.green = "0";
  for (Transform transform : {Transform::Cmy, Transform::Rgb}) {
    Click click(Uniform(6, 637, kWhite));
    click.Run(transform, f);
    const TColor background = RgbColor(255, 0, 255);
    // n is 637 / 10 = 63, and band 63 covers rows 626 to 633 in both transforms.
    EXPECT_EQ(click.At(0, 633) == background, true);
    EXPECT_EQ(click.At(0, 636) == background, transform == Transform::Cmy);
    // Row 634 lies between band 63 and the start of band 64 at 636, so it keeps its stroke.
    EXPECT_EQ(click.At(0, 634) == background, false);
  }
}

TEST(StripeTransform, NegativePeriods) {
  // -t <= h: no grid row, the background alone. -t > h: grid row 0 has no
  // samples; only the picture's top row takes the top strokes, with averages 0.
  const TColor background = RgbColor(9, 8, 7);
  for (Transform transform : {Transform::Cmy, Transform::Rgb}) {
    // With h = 37 these periods give n = -1, -7 and -37, so the loop over grid rows, which runs
    // from 0 to n, never starts.
    for (const char* t : {"-37", "-5", "-1"}) {
      SettingTexts f = Fields(t);
      f.red = "9", f.green = "8", f.blue = "7";
      Click click(Uniform(12, 37, kWhite));
      click.Run(transform, f);
      for (int y = 0; y < 37; ++y) ASSERT_EQ(click.At(5, y), background) << t;
    }
    SettingTexts f = Fields("-38");
    f.red = "9", f.green = "8", f.blue = "7";
    Click click(Uniform(12, 37, kWhite));
    // 37 / -38 is cut to 0, so grid row 0 is walked. Its top strokes run from row 0 up to row -19,
    // which leaves row 0 inside the picture; the bottom strokes lie wholly above it.
    click.Run(transform, f);
    // An average of 0 leaves black in CMY and the column's own full channel in RGB.
    const TColor top[3] = {transform == Transform::Cmy ? kBlack : kRed, transform == Transform::Cmy ? kBlack : kGreen,
                           transform == Transform::Cmy ? kBlack : kBlue};
    for (int x = 0; x < 12; ++x) {
      ASSERT_EQ(click.At(x, 0), top[(x / 2) % 3]) << x;
      ASSERT_EQ(click.At(x, 1), background);
    }
  }
}

TEST(StripeTransform, NegativeColourWidthLeavesFillAndBands) {
  // A negative width gives columns without pixels, so nothing is sampled or stroked. Three times
  // -715827883 is -2147483649, which wraps to 2147483647: the divisor turns positive and one cell
  // is walked, still without a stroke.
  for (const char* cw : {"-1", "-2", "-715827883"}) {
    SettingTexts f = Fields("6", cw, "2");
    f.blue = "0";
    Click click(Uniform(30, 20, kBlack));
    click.Run(Transform::Cmy, f);
    // Bands are drawn in the background colour too, so fill and bands together show one even
    // yellow over a black source.
    for (int y = 0; y < 20; ++y) ASSERT_EQ(click.At(7, y), kYellow) << cw;
  }
}

TEST(StripeTransform, BackgroundCarriesBetweenChannels) {
  SettingTexts f = Fields("0");  // fails after the fill, which then shows alone
  // 256 + 256 * 0 + 65536 * 0 = 0x000100, so the overflow of red arrives as a green of 1.
  f.red = "256", f.green = "0", f.blue = "0";
  Click click(Uniform(6, 6, kWhite));
  EXPECT_THROW(click.Run(Transform::Cmy, f), platform::EDivByZero);
  EXPECT_EQ(click.At(3, 3), RgbColor(0, 1, 0));
}

// Which failure a click reports, and what the working picture shows after it.
struct FailureCase {
  const char* name;
  SettingTexts fields;
  std::string message;
  bool unchanged;  // else entirely the background colour
};

TEST(StripeTransform, FailuresInTheirOrderAndWhatTheyLeave) {
  // Starts from good settings with the background 10, 20, 30 and spoils what the case names, so
  // the message points to that field.
  auto with = [](std::function<void(SettingTexts&)> change) {
    SettingTexts f;
    f.red = "10", f.green = "20", f.blue = "30";
    change(f);
    return f;
  };
  const std::vector<FailureCase> cases = {
      {"red", with([](SettingTexts& f) {
         // Both fields are bad on purpose; the message shows that red is converted before the
         // period.
         f.red = "abc";
         f.period = "x";
       }),
       "''abc'' は整数ではありません", true},
      {"green", with([](SettingTexts& f) { f.green = ""; }), "'''' は整数ではありません", true},
      {"blue", with([](SettingTexts& f) { f.blue = "1.5"; }), "''1.5'' は整数ではありません", true},
      {"period", with([](SettingTexts& f) {
         // The period must be reported ahead of the gap, and the fill has been drawn by then.
         f.period = "abc";
         f.gap = "y";
       }),
       "''abc'' は整数ではありません", false},
      {"gap", with([](SettingTexts& f) { f.gap = " 1 "; }), "'' 1 '' は整数ではありません", false},
      {"signal", with([](SettingTexts& f) { f.signal = "q"; }), "''q'' は整数ではありません", false},
      {"colour width", with([](SettingTexts& f) { f.colour_width = "2x"; }), "''2x'' は整数ではありません", false},
      {"period zero", with([](SettingTexts& f) {
         f.period = "0";
         f.colour_width = "0";
       }),
       "ゼロによる除算", false},
      {"colour width zero", with([](SettingTexts& f) { f.colour_width = "0"; }), "ゼロによる除算", false},
      {"conversion before zero", with([](SettingTexts& f) {
         // The period is zero as well, yet the unreadable width wins, because the division comes
         // after the last conversion.
         f.period = "0";
         f.colour_width = "z";
       }),
       "''z'' は整数ではありません", false},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The blue of 99 is in every source pixel and differs from the background's 30, so an
    // unchanged picture and a filled one cannot be confused.
    Click click(MakePicture(12, 12, [](int x, int y) { return RgbColor(x * 20, y * 20, 99); }));
    // Kept to compare with after a failure, since click.working may be filled by then.
    const Picture before = click.working;
    try {
      click.Run(Transform::Rgb, c.fields);
      ADD_FAILURE() << "no failure";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x)
        ASSERT_EQ(click.At(x, y), c.unchanged ? before.PixelColor(x, y) : RgbColor(10, 20, 30));
    // A failure in a colour field must come before the first write: the working picture then still
    // shares its pixels with the source, not merely equal ones. Once the fill is drawn, the
    // sharing has ended.
    EXPECT_EQ(click.working.SharesPixelsWith(click.source), c.unchanged);
    EXPECT_EQ(click.source.PixelColor(11, 11), RgbColor(220, 220, 99));  // the source is never drawn on
  }
}

TEST(StripeTransform, ZeroColourWidthWithNoGridRowIsNoFailure) {
  // cw = 0 divides only when a grid row is walked; with t = -1, n = -h < 0.
  Click click(Uniform(6, 6, kBlack));
  EXPECT_NO_THROW(click.Run(Transform::Cmy, Fields("-1", "0")));
  // The source is black, so white here is the default background and shows that the fill was still
  // made.
  EXPECT_EQ(click.At(0, 0), kWhite);
}

TEST(StripeTransform, RepeatingOrAlternatingGivesTheSamePicture) {
  Click once(MakePicture(40, 30, [](int x, int y) { return RgbColor(x * 6, y * 8, (x ^ y) * 4); }));
  once.Run(Transform::Cmy, Fields("6"));
  // The new click starts from the untouched source. Its RGB run leaves stripes in the working
  // picture, and the last CMY run must read none of them, or it would differ from the single run.
  Click again(once.source);
  again.Run(Transform::Rgb, Fields("6"));
  again.Run(Transform::Cmy, Fields("6"));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(once.At(x, y), again.At(x, y));
}

// Counts the operations a transform asks of a canvas.
class CountingCanvas final : public platform::TCanvas {
 public:
  CountingCanvas(std::int32_t w, std::int32_t h) : inner_(w, h) {}
  std::int32_t Width() const override { return inner_.Width(); }
  std::int32_t Height() const override { return inner_.Height(); }
  // Counted although the canvas is const here, which is why the counter is mutable.
  platform::TColor Pixels(std::int32_t x, std::int32_t y) const override {
    ++operations;
    return inner_.Pixels(x, y);
  }
  // A fill counts as one operation whatever its size. The brush is copied first because callers
  // set it on this object, not on the inner canvas.
  void Rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) override {
    ++operations;
    inner_.Brush = Brush;
    inner_.Rectangle(x1, y1, x2, y2);
  }
  mutable std::uint64_t operations = 0;

 protected:
  // Spans are counted and not drawn, as the test looks at the amount of work and not at the
  // picture.
  void DrawSpan(std::int64_t, std::int64_t, std::int64_t, std::int64_t) override { ++operations; }

 private:
  test_support::ColourGridCanvas inner_;
};

TEST(StripeTransform, SettingsFarBeyondTheLimitsTakeWorkBoundedByThePicture) {
  // Grid rows, cells and bands that lie outside the picture are passed over:
  // a click asks at most a sample and a few lines for each pixel, however
  // large the settings. The fast path runs on the same settings alongside.
  const char* values[] = {"2000000000", "-2147483648", "715827883", "1431655766", "-1431655765", "$7FFFFFFF"};
  // Small sizes, so that a loop over the settings instead of the picture would pass the limit by
  // far.
  constexpr int kW = 51, kH = 63;
  const Picture picture = MakePicture(kW, kH, [](int x, int y) { return RgbColor(x * 5, y * 4, 7); });
  for (const char* t : values) {
    // Some of these widths wrap to small numbers when tripled: 1431655766 to 2 and -1431655765 to
    // 1. The picture then seems to hold many cells, although the first is already wider than it or
    // has no columns.
    for (const char* cw : values) {
      // No band, a band over the whole picture, and a negative height that must end at once.
      for (const char* lt : {"0", "2000000000", "-2147483648"}) {
        SCOPED_TRACE(std::string(t) + " " + cw + " " + lt);
        // The counters are not reset between the two transforms, so they add up over both; the
        // limit below is doubled for that.
        CountingCanvas source(kW, kH), working(kW, kH);
        for (Transform transform : {Transform::Cmy, Transform::Rgb}) {
          Click click(picture);
          // No result is compared for this click; it must finish without an exception.
          click.Run(transform, Fields(t, cw, lt));
          if (transform == Transform::Cmy)
            line_art::TransformToCmy(Fields(t, cw, lt), kW, kH, source, working);
          else
            line_art::TransformToRgb(Fields(t, cw, lt), kW, kH, source, working);
        }
        // For one transform the limit is 3 * 51 * 63 + 63 + 2 = 9704 operations, which depends on
        // the picture's size and on none of the settings.
        EXPECT_LE(source.operations + working.operations, 2u * (3u * kW * kH + kH + 2));
      }
    }
  }
}

// The strongest check: random pictures, formats and settings, zero, negative
// and far out of range included, through the fast path and through the canvas
// path, against the plain walk.
// The numbers the fields convert to, where every one converts.
std::optional<line_art::StripeSettings> ValuesOf(const SettingTexts& f) {
  // Only a failed conversion gives no value. A zero period or width still converts, so its
  // division failure is left to the run that uses the numbers.
  try {
    return line_art::ConvertSettings(f);
  } catch (const platform::EConvertError&) {
    return std::nullopt;
  }
}

TEST(StripeTransform, AgreesWithThePlainWalkOnRandomInput) {
  std::mt19937 random(20161313);
  auto pick = [&](std::initializer_list<const char*> texts) {
    return std::string(*(texts.begin() + std::uniform_int_distribution<std::size_t>(0, texts.size() - 1)(random)));
  };
  auto number = [&](int low, int high) {
    return std::to_string(std::uniform_int_distribution<int>(low, high)(random));
  };
  auto setting = [&](int low, int high) {
    switch (std::uniform_int_distribution<int>(0, 9)(random)) {
      case 0:
        return pick({"0", "-1", "-2", "-40", "-41"});
      case 1:
        return pick({"2000000000", "-2147483648", "715827883", "1431655766", "-1431655765", "2147483647"});
      case 2:
        return pick({"abc", "", " 1", "$A", "-$3"});
      default:
        return number(low, high);
    }
  };
  for (int round = 0; round < 1500; ++round) {
    const int w = std::uniform_int_distribution<int>(1, 41)(random);
    const int h = std::uniform_int_distribution<int>(1, 41)(random);
    const int bpp = round % 2 ? 24 : 32;
    const auto order = round % 3 ? picture::RowOrder::BottomUp : picture::RowOrder::TopDown;
    std::uniform_int_distribution<int> channel(0, 255);
    std::vector<TColor> source_colours(static_cast<std::size_t>(w * h)), old_colours(source_colours.size());
    for (auto& c : source_colours) c = RgbColor(channel(random), channel(random), channel(random));
    for (auto& c : old_colours) c = RgbColor(channel(random), channel(random), channel(random));
    const bool shared = round % 5 == 0;  // as after a restore
    if (shared) old_colours = source_colours;
    SettingTexts f;
    f.period = setting(1, 12);
    f.gap = setting(-2, 9);
    f.colour_width = setting(1, 5);
    f.red = round % 7 ? number(0, 255) : setting(0, 300);
    f.green = number(0, 255);
    f.blue = round % 11 ? number(0, 255) : pick({"256", "-1", "x"});
    // Mostly the view's size is the picture's; sometimes it is not.
    const int view_w = round % 13 ? w : std::uniform_int_distribution<int>(0, 45)(random);
    const int view_h = round % 17 ? h : std::uniform_int_distribution<int>(0, 45)(random);
    const Transform transform = round % 4 < 2 ? Transform::Cmy : Transform::Rgb;
    SCOPED_TRACE("round " + std::to_string(round) + " (vectors " + std::to_string(round % 3) + ", " +
                 std::to_string(1 + round / 3 % 3) + " threads)" + ": " + std::to_string(w) + "x" + std::to_string(h) +
                 " view " + std::to_string(view_w) + "x" + std::to_string(view_h) + " t=" + f.period + " lt=" + f.gap +
                 " cw=" + f.colour_width + " bg=" + f.red + "," + f.green + "," + f.blue);

    test_support::ColourGridCanvas ref_source(w, h), ref_working(w, h), via_canvas(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        ref_source.Set(x, y, source_colours[static_cast<std::size_t>(y * w + x)]);
        ref_working.Set(x, y, old_colours[static_cast<std::size_t>(y * w + x)]);
        via_canvas.Set(x, y, old_colours[static_cast<std::size_t>(y * w + x)]);
      }
    Picture source = MakePicture(
        w, h, [&](int x, int y) { return source_colours[static_cast<std::size_t>(y * w + x)]; }, bpp, order);
    Picture working = MakePicture(
        w, h, [&](int x, int y) { return old_colours[static_cast<std::size_t>(y * w + x)]; }, bpp, order);
    if (shared) working = source;

    std::string expected_error, fast_error, canvas_error;
    try {
      test_support::NaiveStripeWalk(transform, f, view_w, view_h, ref_source, ref_working);
    } catch (const platform::Exception& e) {
      expected_error = e.Message();
    }
    // Each form of the fast path in turn; the drawing-order path ignores them.
    line_art::FastPathOptions options;
    // Each form of the fast path this machine runs, in turn.
    std::vector<line_art::Vectors> forms;
    for (const auto form : {line_art::Vectors::Portable, line_art::Vectors::Sse2, line_art::Vectors::Avx2,
                            line_art::Vectors::Neon, line_art::Vectors::Simd128})
      if (line_art::VectorsAvailable(form)) forms.push_back(form);
    options.vectors = forms[static_cast<std::size_t>(round) % forms.size()];
    options.threads = 1 + round / 3 % 3;
    options.strip_pixels = round % 4 == 0 ? 0 : std::uniform_int_distribution<int>(8, 30)(random);
    options.streaming_from_bytes = round % 5 == 1 ? 1 : 0;
    auto run = [&](const platform::TCanvas& from, platform::TCanvas& to, std::string& error) {
      try {
        line_art::RunStripeTransform(
            transform == Transform::Cmy ? line_art::StripeKind::Cmy : line_art::StripeKind::Rgb, f, view_w, view_h,
            from, to, options);
      } catch (const platform::Exception& e) {
        error = e.Message();
      }
    };
    // The picture as its own source, as the command-line tool runs it.
    Picture in_place = MakePicture(
        w, h, [&](int x, int y) { return source_colours[static_cast<std::size_t>(y * w + x)]; }, bpp, order);
    std::string in_place_error;
    PictureCanvas in_place_canvas(in_place);
    run(in_place_canvas, in_place_canvas, in_place_error);
    PictureCanvas from(source), to(working);
    run(from, to, fast_error);
    run(ref_source, via_canvas, canvas_error);
    ASSERT_EQ(fast_error, expected_error);
    ASSERT_EQ(canvas_error, expected_error);
    ASSERT_EQ(in_place_error, expected_error);
    // Settings held as numbers give the picture of the texts that convert to them.
    if (const auto values = ValuesOf(f)) {
      Picture from_values = MakePicture(
          w, h, [&](int x, int y) { return source_colours[static_cast<std::size_t>(y * w + x)]; }, bpp, order);
      PictureCanvas values_canvas(from_values);
      std::string values_error;
      try {
        line_art::RunStripeTransform(
            transform == Transform::Cmy ? line_art::StripeKind::Cmy : line_art::StripeKind::Rgb, *values, view_w,
            view_h, values_canvas, values_canvas, options);
      } catch (const platform::Exception& e) {
        values_error = e.Message();
      }
      ASSERT_EQ(values_error, expected_error);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(from_values.PixelColor(x, y), in_place.PixelColor(x, y)) << "values at " << x << "," << y;
    }
    // Where the view leaves pixels untouched they keep the source's colours
    // here, so the reference holds only when it started from those too.
    if (expected_error.empty() && (shared || (view_w >= w && view_h >= h))) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(in_place.PixelColor(x, y), ref_working.Pixels(x, y)) << "in place at " << x << "," << y;
    }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        ASSERT_EQ(working.PixelColor(x, y), ref_working.Pixels(x, y)) << "fast path at " << x << "," << y;
        ASSERT_EQ(via_canvas.Pixels(x, y), ref_working.Pixels(x, y)) << "drawing-order path at " << x << "," << y;
      }
  }
}

}  // namespace
