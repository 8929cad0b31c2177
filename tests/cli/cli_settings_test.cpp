// The field texts are converted once for the whole command line: a setting
// that cannot work stops it before any file is read, in one line; settings
// that sample nothing are said once and drawn as the window draws them.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli_test_support.h"
#include "files/bmp_files.h"
#include "picture/bmp_writer.h"

namespace cli_test {
namespace {

using line_art::SettingTexts;

TEST(CliSettings, UnusableSettingsStopTheWholeBatchInOneLine) {
  TempDir dir;
  std::vector<std::string> inputs;
  for (int i = 0; i < 120; ++i) {
    inputs.push_back("in" + std::to_string(i) + ".bmp");
    files::SaveBmpFile(Gradient(4, 3), (dir / inputs.back()).string());
  }
  fs::create_directory(dir / "out");
  const struct {
    std::vector<std::string> options;
    std::string line;
  } cases[] = {
      {{"--period", "abc"}, "quellmark-cli: --period: 'abc' is not an integer."},
      {{"--period", "0"}, "quellmark-cli: --period 0: Division by zero."},
      {{"--period", "-0"}, "quellmark-cli: --period -0: Division by zero."},
      {{"--colour-width", "$0"}, "quellmark-cli: --colour-width $0: Division by zero."},
      {{"--colour-width", "0", "--period", "$7FFFFFFF"}, "quellmark-cli: --colour-width 0: Division by zero."},
      {{"--period", "0", "--red", "1.5"}, "quellmark-cli: --red: '1.5' is not an integer."},
      {{"--period", "0", "--colour-width", ""}, "quellmark-cli: --colour-width: '' is not an integer."},
      {{"--gap", " 1 "}, "quellmark-cli: --gap: ' 1 ' is not an integer."},
      {{"--blue", "4294967296"}, "quellmark-cli: --blue: '4294967296' is not an integer."},
  };
  for (const char* command : {"cmy", "rgb"}) {
    for (const auto& c : cases) {
      std::vector<std::string> args{command};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.insert(args.end(), inputs.begin(), inputs.end());
      args.insert(args.end(), {"-o", "out", "--progress"});
      SCOPED_TRACE(std::string(command) + " " + c.line);
      const RunResult r = RunCli(args, dir.path());
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.line + "\n");
      EXPECT_EQ(FolderListing(dir / "out"), std::set<std::string>{});
    }
  }
  // In Japanese, the window's own words.
  const RunResult r =
      RunCli({"cmy", "--period", "x", inputs[0], "-o", "out"}, dir.path(), WithEnv({{"LANG", "ja_JP.UTF-8"}}));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quellmark-cli: --period: 'x' は整数ではありません.\n");
  const RunResult zero =
      RunCli({"rgb", "--period", "0", inputs[0], "-o", "out"}, dir.path(), WithEnv({{"LANG", "ja_JP.UTF-8"}}));
  EXPECT_EQ(zero.err, "quellmark-cli: --period 0: ゼロによる除算.\n");
}

// A period or colour width below 1 samples no pixel: one warning, and every
// picture drawn as the window draws it. A colour width of 0 with a negative
// period divides only where the picture is shorter than the period's size,
// so that picture alone fails.
TEST(CliSettings, SettingsThatSampleNothingWarnOnceAndStillWrite) {
  TempDir dir;
  const picture::Picture tall = Gradient(7, 9), flat = Gradient(7, 2);
  files::SaveBmpFile(tall, (dir / "tall.bmp").string());
  files::SaveBmpFile(flat, (dir / "flat.bmp").string());
  fs::create_directory(dir / "out");
  const auto fields = [](std::string t, std::string cw) {
    SettingTexts f;
    f.period = std::move(t);
    f.colour_width = std::move(cw);
    f.gap = "1";
    f.red = "10";
    return f;
  };
  const struct {
    SettingTexts f;
    bool cmy;
    std::string warning;
  } cases[] = {
      {fields("-6", "2"), true, "--period -6"},
      {fields("-20", "2"), false, "--period -20"},  // taller than both: the top row takes stroke colours
      {fields("6", "-1"), true, "--colour-width -1"},
      {fields("-1", "-$2"), false, "--period -1 and --colour-width -$2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    const RunResult r = RunCli({c.cmy ? "cmy" : "rgb", "--period", c.f.period, "--colour-width", c.f.colour_width,
                                "--gap", "1", "--red", "10", "tall.bmp", "flat.bmp", "-o", "out"},
                               dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "quellmark-cli: warning: " + c.warning +
                         ": no pixel is sampled, so every result is drawn from the settings alone, as the window "
                         "draws it.\n");
    EXPECT_TRUE(ReadBytes(dir / "out" / "tall.bmp") == picture::EncodeBmp(Transformed(tall, c.f, c.cmy)));
    EXPECT_TRUE(ReadBytes(dir / "out" / "flat.bmp") == picture::EncodeBmp(Transformed(flat, c.f, c.cmy)));
  }

  fs::remove_all(dir / "out");
  fs::create_directory(dir / "out");
  const RunResult r =
      RunCli({"cmy", "--period", "-3", "--colour-width", "0", "tall.bmp", "flat.bmp", "-o", "out"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.err), (std::set<std::string>{
                              "quellmark-cli: warning: --period -3 and --colour-width 0: no pixel is sampled, so every "
                              "result is drawn from the settings alone, as the window draws it.",
                              "flat.bmp: Division by zero."}));
  SettingTexts f;
  f.period = "-3";
  f.colour_width = "0";
  EXPECT_TRUE(ReadBytes(dir / "out" / "tall.bmp") == picture::EncodeBmp(Transformed(tall, f, true)));
  EXPECT_EQ(FolderListing(dir / "out"), std::set<std::string>{"tall.bmp"});
}

// Transparent pixels are laid over the background the settings name, the
// one conversion serving both.
TEST(CliSettings, BackgroundOfTransparentPixelsIsTheConvertedOne) {
  TempDir dir;
  Pixels clear;
  clear.width = 6;
  clear.height = 6;
  clear.bands = 4;
  clear.values.assign(6 * 6 * 4, 0);  // wholly transparent black
  SaveWithVips(clear, dir / "clear.png");
  const RunResult r = RunCli({"cmy", "--red", "$10", "--green", "0x20", "--blue", " 48", "--period", "6",
                              "--colour-width", "2", "clear.png", "-o", "out.bmp"},
                             dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  SettingTexts f;
  f.red = "$10";
  f.green = "0x20";
  f.blue = " 48";
  picture::PictureFormat format;
  format.width = 6;
  format.height = 6;
  picture::Picture filled = picture::Picture::Create(format);
  const auto bytes = filled.PixelArrayForWriting();
  for (std::size_t row = 0; row < 6; ++row)
    for (std::size_t x = 0; x < 6; ++x) {
      std::uint8_t* pixel = bytes.data() + row * filled.RowStride() + 3 * x;
      pixel[0] = 48, pixel[1] = 0x20, pixel[2] = 0x10;  // blue, green, red
    }
  // The pixels; the header carries the PNG's resolution besides.
  const Bytes written = ReadBytes(dir / "out.bmp"), expected = picture::EncodeBmp(Transformed(filled, f, true));
  ASSERT_EQ(written.size(), expected.size());
  EXPECT_TRUE(std::equal(written.begin() + 54, written.end(), expected.begin() + 54));
}

}  // namespace
}  // namespace cli_test
