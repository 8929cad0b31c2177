// Large BMP to BMP a band of rows at a time: byte for byte the file that the
// whole-picture path writes (read the picture, transform it in place, write
// it), whatever the bands, the workers, the rows' order and padding, a colour
// table, a short pixel array or an output that takes bytes only in order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "bmp_test_support.h"
#include "cli/bmp_band_job.h"
#include "cli/settings_check.h"
#include "cli_test_support.h"
#include "files/bmp_files.h"
#include "picture/bmp_reader.h"
#include "picture/bmp_writer.h"

namespace cli_test {
namespace {

using cli::Action;
using cli::Arguments;
using cli::Job;
using cli::OutputFormat;
using cli::RunBmpBandJob;
using cli::Stage;
using picture::Picture;

struct Input {
  std::int32_t width = 131;  // rows of 393 bytes and 3 of padding
  std::int32_t height = 181;
  bool top_down = false;
  std::uint32_t colours_used = 0;  // a colour table before 24-bit pixels
  std::size_t missing_bytes = 0;   // cut from the end of the pixel array
};

// Every byte random, the padding too, so that what a path keeps or clears shows.
Bytes MakeFile(const Input& input) {
  test_support::BmpBuilder bmp;
  bmp.width = input.width;
  bmp.height = input.top_down ? -input.height : input.height;
  bmp.colours_used = input.colours_used;
  bmp.colours_important = input.colours_used;
  for (std::uint32_t i = 0; i < input.colours_used; ++i)
    bmp.colour_table.push_back({static_cast<std::uint8_t>(i), 7, 9, 0});
  const std::size_t stride = (static_cast<std::size_t>(input.width) * 3 + 3) / 4 * 4;
  bmp.pixels.resize(stride * static_cast<std::size_t>(input.height));
  std::mt19937 random(static_cast<unsigned>(input.width * 7919 + input.height));
  for (auto& byte : bmp.pixels) byte = static_cast<std::uint8_t>(random());
  Bytes bytes = bmp.Bytes();
  bytes.resize(bytes.size() - input.missing_bytes);
  return bytes;
}

// The settings as the command line converts them, once for every job.
line_art::StripeSettings Settings(const Arguments& arguments) { return cli::CheckSettings(arguments).values; }

Arguments Command(Action action, const line_art::SettingTexts& fields = {}) {
  Arguments arguments;
  arguments.action = action;
  arguments.settings = fields;
  return arguments;
}

// The whole-picture path of the same job.
Bytes WholePicture(const Arguments& arguments, const fs::path& input) {
  Picture picture = files::LoadBmpFile(input.string());
  if (arguments.action != Action::Copy) {
    picture::PictureCanvas canvas(picture);
    const auto kind = arguments.action == Action::Cmy ? line_art::StripeKind::Cmy : line_art::StripeKind::Rgb;
    line_art::RunStripeTransform(kind, arguments.settings, picture.Width(), picture.Height(), canvas, canvas, {});
  }
  return picture::EncodeBmp(picture);
}

const auto kNoStage = [](Stage) {};

// Where two files first differ, instead of a dump of both.
testing::AssertionResult SameBytes(const Bytes& got, const Bytes& expected) {
  if (got == expected) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  return testing::AssertionFailure() << got.size() << " bytes against " << expected.size()
                                     << ", first different at byte " << at;
}

line_art::SettingTexts Fields(const char* t, const char* lt, const char* cw) {
  line_art::SettingTexts fields;
  fields.period = t;
  fields.gap = lt;
  fields.colour_width = cw;
  fields.red = "10";
  fields.green = "200";
  fields.blue = "77";
  return fields;
}

TEST(BmpBandJob, WritesTheWholePicturePathsBytes) {
  const struct {
    const char* name;
    Input input;
    Arguments arguments;
    std::size_t band_bytes;
    int threads;
  } cases[] = {
      {"cmy, one band", {}, Command(Action::Cmy), std::size_t{1} << 20, 1},
      {"cmy, many bands, three workers", {}, Command(Action::Cmy), 4096, 3},
      {"rgb, bands of one cell, gap bands", {}, Command(Action::Rgb, Fields("5", "3", "4")), 1, 2},
      {"cmy, top-down rows", {.top_down = true}, Command(Action::Cmy, Fields("7", "2", "1")), 5000, 2},
      {"rgb, a cell taller than the picture", {}, Command(Action::Rgb, Fields("400", "9", "3")), 4096, 2},
      {"cmy, one-row cells wider than the picture", {}, Command(Action::Cmy, Fields("1", "0", "60")), 3000, 4},
      {"cmy, colour table counted only by copy", {.colours_used = 5}, Command(Action::Cmy), 4096, 2},
      {"copy, colour table kept", {.colours_used = 5}, Command(Action::Copy), 4096, 2},
      {"copy, top-down", {.top_down = true}, Command(Action::Copy), 7000, 3},
      {"cmy, short pixel array", {.missing_bytes = 5000}, Command(Action::Cmy, Fields("6", "1", "2")), 4096, 2},
      {"copy, short pixel array", {.top_down = true, .missing_bytes = 777}, Command(Action::Copy), 4096, 3},
      {"rgb, a tall picture", {.width = 23, .height = 1500}, Command(Action::Rgb, Fields("4", "1", "1")), 2048, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir / "in.bmp", MakeFile(c.input));
    ASSERT_TRUE(RunBmpBandJob(c.arguments, Settings(c.arguments), FileJob(dir / "in.bmp", dir / "out.bmp"), c.threads,
                              kNoStage, {c.band_bytes}));
    EXPECT_TRUE(SameBytes(ReadBytes(dir / "out.bmp"), WholePicture(c.arguments, dir / "in.bmp")));
  }
}

// A pipe takes the bands in the order the file stores them.
TEST(BmpBandJob, WritesAPipeInOrder) {
  TempDir dir;
  WriteBytes(dir / "in.bmp", MakeFile({}));
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  Bytes piped;
  std::thread reader([&] { piped = ReadBytes(dir / "pipe"); });
  const Arguments arguments = Command(Action::Rgb, Fields("5", "2", "2"));
  const bool ran =
      RunBmpBandJob(arguments, Settings(arguments), FileJob(dir / "in.bmp", dir / "pipe"), 4, kNoStage, {4096});
  reader.join();
  ASSERT_TRUE(ran);
  EXPECT_TRUE(SameBytes(piped, WholePicture(arguments, dir / "in.bmp")));
}

// Jobs it is not for are left to the whole-picture path, with nothing written.
TEST(BmpBandJob, LeavesOtherJobsToTheWholePicturePath) {
  TempDir dir;
  WriteBytes(dir / "in.bmp", MakeFile({}));
  WriteBytes(dir / "small.bmp", MakeFile({.width = 20, .height = 20}));
  test_support::BmpBuilder wide;
  wide.width = 131;
  wide.height = 181;
  wide.bits_per_pixel = 32;
  wide.pixels.assign(131 * 4 * 181, 9);
  WriteBytes(dir / "32bit.bmp", wide.Bytes());
  WriteBytes(dir / "not-bmp.bmp", Bytes(100000, 'x'));
  Arguments bpp24 = Command(Action::Copy);
  bpp24.copy_as_24_bit = true;
  Job to_png = FileJob(dir / "in.bmp", dir / "out.png");
  to_png.format = OutputFormat::Png;
  const struct {
    const char* name;
    Arguments arguments;
    Job job;
  } cases[] = {
      {"a small file", Command(Action::Cmy), FileJob(dir / "small.bmp", dir / "out.bmp")},
      {"32-bit pixels", Command(Action::Cmy), FileJob(dir / "32bit.bmp", dir / "out.bmp")},
      {"not a BMP", Command(Action::Copy), FileJob(dir / "not-bmp.bmp", dir / "out.bmp")},
      {"a colour width below 1", Command(Action::Cmy, Fields("6", "0", "-1")),
       FileJob(dir / "in.bmp", dir / "out.bmp")},
      {"cells with no samples", Command(Action::Rgb, Fields("-6", "0", "2")), FileJob(dir / "in.bmp", dir / "out.bmp")},
      {"copy --bpp 24", bpp24, FileJob(dir / "in.bmp", dir / "out.bmp")},
      {"another format", Command(Action::Cmy), to_png},
      {"standard output", Command(Action::Cmy), FileJob(dir / "in.bmp", "-")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(RunBmpBandJob(c.arguments, Settings(c.arguments), c.job, 2, kNoStage, {4096}));
    EXPECT_FALSE(fs::exists(dir / "out.bmp"));
    EXPECT_FALSE(fs::exists(dir / "out.png"));
  }
}

}  // namespace
}  // namespace cli_test
