// The BMP suite's files against pictures decoded by others: reference/ holds
// two independent decoders' output, suite-ref/ the suite's intended pictures.
#include <gtest/gtest.h>
#include <QImage>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "bmp_test_support.h"
#include "picture/bmp_reader.h"

namespace {

namespace fs = std::filesystem;

struct Comparison {
  std::string bmp;    // relative to the suite
  std::string png;    // relative to the suite
  int tolerance = 0;  // per channel
};

std::ostream& operator<<(std::ostream& os, const Comparison& c) { return os << c.bmp << " vs " << c.png; }

// Every good file against the decoders' reference and against the suite's
// picture. The decoders scale 5- and 6-bit channels by bit replication, this
// reader and the suite by rounding: up to 1 apart.
std::vector<Comparison> GoodFiles() {
  const auto suite = test_support::BmpSuiteDir();
  if (!suite) return {};
  std::vector<Comparison> rows;
  for (const auto& e : fs::directory_iterator(*suite / "g")) {
    const std::string stem = e.path().stem().string();
    const bool sixteen = stem.starts_with("rgb16");
    rows.push_back({"g/" + stem + ".bmp", "reference/" + stem + ".png", sixteen ? 1 : 0});
  }
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.bmp < b.bmp; });
  // The suite's own pictures; the round rule of this reader matches them exactly.
  for (const auto& [bmp, png] : std::vector<std::pair<std::string, std::string>>{{"pal1", "pal1"},
                                                                                 {"pal1wb", "pal1"},
                                                                                 {"pal4", "pal4"},
                                                                                 {"pal4rle", "pal4"},
                                                                                 {"pal8", "pal8"},
                                                                                 {"pal8-0", "pal8"},
                                                                                 {"pal8os2", "pal8"},
                                                                                 {"pal8rle", "pal8"},
                                                                                 {"pal8topdown", "pal8"},
                                                                                 {"pal8v4", "pal8"},
                                                                                 {"pal8v5", "pal8"},
                                                                                 {"rgb16", "rgb16"},
                                                                                 {"rgb16bfdef", "rgb16"},
                                                                                 {"rgb16-565", "rgb16-565"},
                                                                                 {"rgb16-565pal", "rgb16-565"},
                                                                                 {"rgb24", "rgb24"},
                                                                                 {"rgb32", "rgb24"},
                                                                                 {"rgb32bf", "rgb24"},
                                                                                 {"rgb32bfdef", "rgb24"}})
    rows.push_back({"g/" + bmp + ".bmp", "suite-ref/" + png + ".png", 0});
  return rows;
}

// Questionable files this reader takes, where an outside picture is trusted.
// Undefined RLE pixels read as entry 0: the "-0" variant. Narrow channels are
// checked against the suite, since the decoders shift instead of scaling.
// Not here: pal8os2sp (a core header's table is read whole, 256 entries, so
// its short table puts the pixels elsewhere) and the files this reader refuses.
std::vector<Comparison> QuestionableFiles() {
  if (!test_support::BmpSuiteDir()) return {};
  std::vector<Comparison> rows;
  for (const char* stem : {"pal1p1", "pal8offs", "pal8os2-hs", "pal8os2-sz", "pal8os2v2", "pal8os2v2-16",
                           "pal8os2v2-40sz", "pal8os2v2-sz", "rgb24largepal", "rgb24lprof", "rgb24prof", "rgb24prof2",
                           "rgb32-xbgr", "rgb32fakealpha", "rgb32h52", "rgba32-1", "rgba32-2", "rgba32h56"})
    rows.push_back({std::string("q/") + stem + ".bmp", std::string("reference/") + stem + ".png", 0});
  for (const char* stem : {"pal4rlecut", "pal4rletrns", "pal8rlecut", "pal8rletrns"})
    rows.push_back({std::string("q/") + stem + ".bmp", std::string("suite-ref/") + stem + "-0.png", 0});
  for (const char* stem : {"rgb16-231", "rgb16-3103", "rgb32-7187", "rgba16-1924", "rgba16-4444", "rgba16-5551",
                           "rgba32-1010102", "rgba32-61754", "rgba32-81284"})
    rows.push_back({std::string("q/") + stem + ".bmp", std::string("suite-ref/") + stem + ".png", 0});
  rows.push_back({"q/rgb16faketrns.bmp", "suite-ref/rgb16.png", 0});
  // 8-bit values stored in 11 and 10 bits come back within 1.
  rows.push_back({"q/rgb32-111110.bmp", "suite-ref/rgb24.png", 1});
  rows.push_back({"q/pal8oversizepal.bmp", "suite-ref/pal8.png", 0});
  return rows;
}

class MatchesPicture : public testing::TestWithParam<Comparison> {};

TEST_P(MatchesPicture, PixelForPixel) {
  const auto suite = test_support::BmpSuiteDir();
  if (!suite) GTEST_SKIP() << test_support::BmpSuiteMissing();
  const auto& c = GetParam();
  const QImage expected =
      QImage(QString::fromStdString((*suite / c.png).string())).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(expected.isNull()) << c.png;
  const auto picture = picture::ReadBmp(test_support::FileBytes(*suite / c.bmp));
  ASSERT_EQ(picture.Width(), expected.width());
  ASSERT_EQ(picture.Height(), expected.height());

  int differing = 0, worst = 0;
  for (int y = 0; y < expected.height(); ++y) {
    for (int x = 0; x < expected.width(); ++x) {
      const QRgb want = expected.pixel(x, y);
      if (qAlpha(want) == 0) continue;  // shown transparent: its colour is not defined
      const auto got = picture.PixelColor(x, y);
      const int d =
          std::max({std::abs(platform::RedOf(got) - qRed(want)), std::abs(platform::GreenOf(got) - qGreen(want)),
                    std::abs(platform::BlueOf(got) - qBlue(want))});
      worst = std::max(worst, d);
      if (d > c.tolerance) ++differing;
    }
  }
  EXPECT_EQ(differing, 0) << "largest difference " << worst;
}

// "pal8os2_suite": g/pal8os2.bmp against the suite's picture; "_decoders"
// against the decoders' reference.
std::string CaseName(const testing::TestParamInfo<Comparison>& info) {
  std::string name =
      fs::path(info.param.bmp).stem().string() + (info.param.png.starts_with("reference/") ? "_decoders" : "_suite");
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Good, MatchesPicture, testing::ValuesIn(GoodFiles()), CaseName);
INSTANTIATE_TEST_SUITE_P(Questionable, MatchesPicture, testing::ValuesIn(QuestionableFiles()), CaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MatchesPicture);

}  // namespace
