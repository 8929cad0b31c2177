// BMP to BMP a band of rows at a time, through the library's own job with
// its band size set: byte for byte the file that the test makes of the whole
// picture (read it, transform it in place, write it), whatever the bands,
// the workers, the rows' order and padding, a colour table, the pixels' form
// or an output that takes bytes only in order; and a pixel array cut short
// refused, however the bands fall.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "bmp_test_support.h"
#include "cli/cli_errors.h"
#include "cli/file_job.h"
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
using cli::RunFileJob;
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
cli::CheckedSettings Settings(const Arguments& arguments) { return cli::CheckSettings(arguments); }

Arguments Command(Action action, const line_art::SettingTexts& fields = {}) {
  Arguments arguments;
  arguments.action = action;
  arguments.settings = fields;
  return arguments;
}

// The whole picture read, transformed in its own memory and written.
Bytes WholePicture(const Arguments& arguments, const fs::path& input) {
  Picture picture = files::LoadBmpFile(input.string());
  if (arguments.action != Action::Copy) {
    // Results are 24-bit: other forms give the stripes of their colours.
    if (picture.Format().bits_per_pixel != 24) picture = Whole24Bit(picture);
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

TEST(BmpBandJob, WritesTheWholePicturesBytes) {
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
      {"cmy, the last row's padding missing",
       {.missing_bytes = 3},
       Command(Action::Cmy, Fields("6", "1", "2")),
       4096,
       2},
      {"copy, a small picture", {.width = 20, .height = 20}, Command(Action::Copy), 100, 3},
      {"rgb, a tall picture", {.width = 23, .height = 1500}, Command(Action::Rgb, Fields("4", "1", "1")), 2048, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir / "in.bmp", MakeFile(c.input));
    RunFileJob(c.arguments, Settings(c.arguments), FileJob(dir / "in.bmp", dir / "out.bmp"), c.threads, kNoStage, {},
               {c.band_bytes});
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
  RunFileJob(arguments, Settings(arguments), FileJob(dir / "in.bmp", dir / "pipe"), 4, kNoStage, {}, {4096});
  reader.join();
  EXPECT_TRUE(SameBytes(piped, WholePicture(arguments, dir / "in.bmp")));
}

// Every uncompressed form (palettes of 1, 4 and 8 bits, 16 and 32 bits with
// and without masks, either row order) and run-length data, small and over
// many bands: a copy into BMP keeps its form (a run-length file its bytes),
// copy --bpp 24 and the transforms give the 24-bit rows of its colours, into
// a file and into a pipe, at every band size and thread count.
TEST(BmpBandJob, EveryFormKeepsItsFormInACopyAndIsReadAsItsColours) {
  struct Form {
    const char* name;
    std::uint16_t bits;
    bool masks, top_down;
    std::uint32_t rle = 0;
  };
  const Form forms[] = {{"p1", 1, false, false},   {"p4", 4, false, true},   {"p8", 8, false, false},
                        {"h16", 16, false, false}, {"m16", 16, true, true},  {"w32", 32, false, false},
                        {"m32", 32, true, false},  {"t24", 24, false, true}, {"r8", 8, false, false, 1},
                        {"r4", 4, false, false, 2}};
  TempDir dir;
  std::mt19937 random(24);
  for (const Form& form : forms)
    for (const std::int32_t width : {13, 613}) {
      const std::int32_t height = width == 13 ? 9 : 233;
      test_support::BmpBuilder bmp = RandomFormBmp(form.bits, form.masks, form.top_down, width, height, random);
      if (form.rle) {
        // Rows of runs of two colours, each row ended, then the end.
        bmp.compression = form.rle;
        bmp.pixels.clear();
        for (std::int32_t y = 0; y < height; ++y) {
          for (std::int32_t x = 0; x < width; x += 200) {
            const auto run = static_cast<std::uint8_t>(std::min(200, width - x));
            bmp.pixels.insert(bmp.pixels.end(),
                              {run, static_cast<std::uint8_t>(random() & (form.rle == 1 ? 0xFF : 0x7F))});
          }
          bmp.pixels.insert(bmp.pixels.end(), {0, 0});
        }
        bmp.pixels.insert(bmp.pixels.end(), {0, 1});
      }
      WriteBytes(dir / "in.bmp", bmp.Bytes());
      const Picture whole = files::LoadBmpFile((dir / "in.bmp").string());
      Arguments bpp24 = Command(Action::Copy);
      bpp24.copy_as_24_bit = true;
      const Arguments rgb = Command(Action::Rgb, Fields("4", "2", "1"));
      const struct {
        const char* name;
        Arguments arguments;
        Bytes expected;
      } jobs[] = {
          {"copy", Command(Action::Copy), form.rle ? ReadBytes(dir / "in.bmp") : picture::EncodeBmp(whole)},
          {"copy --bpp 24", bpp24, picture::EncodeBmp(Whole24Bit(whole))},
          {"rgb", rgb, WholePicture(rgb, dir / "in.bmp")},
      };
      for (const auto& job : jobs)
        for (const std::size_t band_bytes : {std::size_t{1} << 20, std::size_t{3000}})
          for (const int threads : {1, 3}) {
            SCOPED_TRACE(std::string(form.name) + " " + std::to_string(width) + " wide, " + job.name + ", bands of " +
                         std::to_string(band_bytes) + ", " + std::to_string(threads) + " threads");
            fs::remove(dir / "out.bmp");
            RunFileJob(job.arguments, Settings(job.arguments), FileJob(dir / "in.bmp", dir / "out.bmp"), threads,
                       kNoStage, {}, {band_bytes});
            EXPECT_TRUE(SameBytes(ReadBytes(dir / "out.bmp"), job.expected));
            if (threads != 3) continue;
            if (band_bytes == 3000) {
              // The tool from standard input to standard output.
              std::vector<std::string> args = {"-", "-o", "-"};
              args.insert(args.begin(), job.arguments.action == Action::Copy ? "copy" : "rgb");
              if (job.arguments.copy_as_24_bit) args.insert(args.begin() + 1, {"--bpp", "24"});
              if (job.arguments.action == Action::Rgb)
                args.insert(args.begin() + 1, {"--period", "4", "--gap", "2", "--colour-width", "1", "--red", "10",
                                               "--green", "200", "--blue", "77"});
              const RunResult piped = RunCli(args, dir.path(), FromStdin(dir / "in.bmp"));
              EXPECT_EQ(piped.status, 0) << piped.err;
              EXPECT_TRUE(SameBytes(Bytes(piped.out.begin(), piped.out.end()), job.expected)) << "standard streams";
            }
            ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
            Bytes piped;
            std::thread reader([&] { piped = ReadBytes(dir / "pipe"); });
            RunFileJob(job.arguments, Settings(job.arguments), FileJob(dir / "in.bmp", dir / "pipe"), threads, kNoStage,
                       {}, {band_bytes});
            reader.join();
            fs::remove(dir / "pipe");
            EXPECT_TRUE(SameBytes(piped, job.expected)) << "into a pipe";
          }
    }
}

// Some writers give the size of the pixel array without the rows' padding:
// the rows still take their full length, so the top row (stored last) loses
// none of its end, and the file gives what the same file with a sound size
// field gives.
TEST(BmpBandJob, ASizeFieldWithoutThePaddingLosesNothing) {
  TempDir dir;
  test_support::BmpBuilder bmp;
  bmp.width = 613;  // 1226 bytes a row, 2 of padding
  bmp.height = 233;
  bmp.bits_per_pixel = 16;
  bmp.compression = 3;
  bmp.masks_after_header = {0xF800, 0x07E0, 0x001F};
  bmp.pixels.resize(1228 * 233);
  std::mt19937 random(613);
  for (auto& b : bmp.pixels) b = static_cast<std::uint8_t>(random());
  WriteBytes(dir / "sound.bmp", bmp.Bytes());
  bmp.image_size = 1226 * 233;
  WriteBytes(dir / "short-size.bmp", bmp.Bytes());
  for (const Arguments& arguments : {Command(Action::Copy), Command(Action::Cmy)})
    for (const std::size_t band_bytes : {std::size_t{1} << 20, std::size_t{4096}}) {
      RunFileJob(arguments, Settings(arguments), FileJob(dir / "sound.bmp", dir / "expected.bmp"), 2, kNoStage, {},
                 {band_bytes});
      RunFileJob(arguments, Settings(arguments), FileJob(dir / "short-size.bmp", dir / "out.bmp"), 2, kNoStage, {},
                 {band_bytes});
      EXPECT_TRUE(SameBytes(ReadBytes(dir / "out.bmp"), ReadBytes(dir / "expected.bmp"))) << band_bytes;
    }
  // The window's reader too.
  EXPECT_TRUE(test_support::Colours(files::LoadBmpFile((dir / "short-size.bmp").string())) ==
              test_support::Colours(files::LoadBmpFile((dir / "sound.bmp").string())));
}

// A pixel array cut short is refused as damaged, whatever its form, the
// bands and the workers, and however many bands the cut leaves whole: none
// of the missing rows is made up (or taken from an earlier band), and the
// old output stays.
TEST(BmpBandJob, APixelArrayCutShortIsRefused) {
  TempDir dir;
  for (const bool top_down : {false, true})
    for (const std::size_t missing : {std::size_t{4}, std::size_t{400}, std::size_t{50000}}) {
      WriteBytes(dir / "in.bmp", MakeFile({.top_down = top_down, .missing_bytes = missing}));
      for (const auto& [action, format] :
           {std::pair{Action::Copy, OutputFormat::Bmp}, std::pair{Action::Cmy, OutputFormat::Bmp}})
        for (const std::size_t band_bytes : {std::size_t{1} << 20, std::size_t{4096}})
          for (const int threads : {1, 4}) {
            SCOPED_TRACE(std::string(top_down ? "top-down" : "bottom-up") + ", " + std::to_string(missing) +
                         " bytes missing, bands of " + std::to_string(band_bytes) + ", " + std::to_string(threads) +
                         " threads");
            WriteBytes(dir / "out.bmp", std::string("old"));
            Job job = FileJob(dir / "in.bmp", dir / "out.bmp");
            job.format = format;
            const Arguments arguments = Command(action);
            EXPECT_THROW(RunFileJob(arguments, Settings(arguments), job, threads, kNoStage, {}, {band_bytes}),
                         cli::DamagedPictureError);
            EXPECT_EQ(ReadText(dir / "out.bmp"), "old");
          }
    }
}

}  // namespace
}  // namespace cli_test
