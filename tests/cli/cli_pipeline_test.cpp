// Pictures streamed from reader to writer in bands: byte for byte the file
// the whole-picture path writes (read all, transform, write), whatever the
// formats, sizes, settings, thread counts, band sizes and standard streams;
// and a failed write or a decode that fails part way is exit 1 with the
// reason, never exit 0 with a cut file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "bmp_test_support.h"
#include "cli_test_support.h"

namespace cli_test {
namespace {

// The tool's test-only switches: the whole-picture path, and small bands
// (so that small pictures cross many band edges).
const std::pair<std::string, std::string> kWhole{"QUELLMARK_TEST_WHOLE_PICTURE", "1"};
const std::pair<std::string, std::string> kSmallBands{"QUELLMARK_TEST_BAND_BYTES", "5000"};

// Noise over gradients: every cell's average differs, and the lossy
// writers have detail to keep.
Pixels Noisy(int w, int h) {
  Pixels p{w, h, 3, false, {}};
  std::mt19937 random(static_cast<unsigned>(w * 7919 + h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        p.values.push_back(static_cast<std::uint16_t>(((x * (c + 3) + y * (5 - c)) + random() % 64) & 0xFF));
  return p;
}

// A 24-bit uncompressed BMP with random pixels (bottom-up unless asked).
Bytes RandomBmp(std::int32_t w, std::int32_t h, bool top_down = false) {
  test_support::BmpBuilder bmp;
  bmp.width = w;
  bmp.height = top_down ? -h : h;
  bmp.pixels.resize((static_cast<std::size_t>(w) * 3 + 3) / 4 * 4 * static_cast<std::size_t>(h));
  std::mt19937 random(static_cast<unsigned>(w * 31 + h));
  for (auto& b : bmp.pixels) b = static_cast<std::uint8_t>(random());
  return bmp.Bytes();
}

// Writes `name` (its extension says the format) for a w x h picture.
void MakeInput(const TempDir& dir, const std::string& name, int w, int h) {
  const std::string ext = name.substr(name.rfind('.'));
  if (ext == ".bmp") return WriteBytes(dir / name, RandomBmp(w, h, name.starts_with("td")));
  const std::string options = ext == ".jpg" ? "[Q=90]" : ext == ".webp" ? "[lossless]" : "";
  SaveWithVips(Noisy(w, h), dir / name, options);
}

struct Outcome {
  RunResult run;
  Bytes bytes;
};

// The command with OUTPUT `out` in `dir`, streamed or the whole way.
Outcome RunJob(const TempDir& dir, std::vector<std::string> args, const std::string& out, bool whole,
               bool small_bands = true) {
  args.insert(args.end(), {"-o", out});
  RunOptions options;
  if (whole)
    options.env.push_back(kWhole);
  else if (small_bands)
    options.env.push_back(kSmallBands);
  Outcome outcome{RunCli(args, dir.path(), options), {}};
  if (outcome.run.status == 0) outcome.bytes = ReadBytes(dir / out);
  return outcome;
}

void ExpectSameAsWhole(const TempDir& dir, const std::vector<std::string>& args, const std::string& out,
                       bool small_bands = true) {
  SCOPED_TRACE(testing::PrintToString(args) + " -o " + out);
  const Outcome whole = RunJob(dir, args, out, true);
  ASSERT_EQ(whole.run.status, 0) << whole.run.err;
  const Outcome streamed = RunJob(dir, args, out, false, small_bands);
  ASSERT_EQ(streamed.run.status, 0) << streamed.run.err;
  EXPECT_EQ(streamed.run.err, whole.run.err);
  EXPECT_TRUE(streamed.bytes == whole.bytes)
      << streamed.bytes.size() << " bytes streamed, " << whole.bytes.size() << " whole";
}

const char* const kOutputs[] = {"bmp", "png", "jpg", "tif", "webp"};

TEST(CliPipeline, EveryInputFormatToEveryOutputFormat) {
  TempDir dir;
  for (const char* input : {"in.png", "in.jpg", "in.webp", "in.tif", "in.gif", "in.bmp", "td.bmp"}) {
    MakeInput(dir, input, 131, 181);  // rows of 393 bytes; 181 rows, not a multiple of the period
    for (const char* format : kOutputs) ExpectSameAsWhole(dir, {"cmy", "-j", "2", input}, std::string("out.") + format);
  }
  for (const char* input : {"in.jpg", "in.gif", "td.bmp"})
    for (const char* format : {"bmp", "png"}) ExpectSameAsWhole(dir, {"copy", input}, std::string("out.") + format);
}

// Every uncompressed BMP form (palettes of 1, 4 and 8 bits, 16 and 32 bits
// with and without masks, top-down) large enough to be read a band at a
// time: its colours as the whole picture's lookup gives them, into every
// format, BMP included (cmy; a copy into BMP keeps its form and goes whole).
TEST(CliPipeline, EveryUncompressedBmpFormStreams) {
  struct Form {
    const char* name;
    std::uint16_t bits;
    bool masks, top_down;
  };
  const Form forms[] = {{"p1.bmp", 1, false, false},   {"p4.bmp", 4, false, true},  {"p8.bmp", 8, false, false},
                        {"h16.bmp", 16, false, false}, {"m16.bmp", 16, true, true}, {"w32.bmp", 32, false, false},
                        {"m32.bmp", 32, true, false}};
  TempDir dir;
  std::mt19937 random(16);
  for (const Form& form : forms) {
    test_support::BmpBuilder bmp;
    bmp.width = 613;  // 77 to 2452 bytes a row: every form over the 64 KiB read whole
    const std::int32_t height = 233;
    bmp.height = form.top_down ? -height : height;
    bmp.bits_per_pixel = form.bits;
    if (form.bits <= 8)
      for (int i = 0; i < (1 << form.bits); ++i)
        bmp.colour_table.push_back({static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                                    static_cast<std::uint8_t>(random()), 0});
    if (form.masks) {
      bmp.compression = 3;
      bmp.masks_after_header = form.bits == 16 ? std::vector<std::uint32_t>{0xF800, 0x07E0, 0x001F}
                                               : std::vector<std::uint32_t>{0x3FF00000, 0x000FFC00, 0x000003FF};
    }
    bmp.pixels.resize((static_cast<std::size_t>(bmp.width) * form.bits + 31) / 32 * 4 * height);
    for (auto& b : bmp.pixels) b = static_cast<std::uint8_t>(random());
    WriteBytes(dir / form.name, bmp.Bytes());
    for (const char* format : kOutputs)
      ExpectSameAsWhole(dir, {"cmy", "-j", "2", "--gap", "3", form.name}, std::string("out.") + format);
    ExpectSameAsWhole(dir, {"copy", form.name}, "out.png");
  }
}

// Sizes from one pixel to bands over 1 MiB, settings from period 1 to cells
// taller than a band, gap bands wider than the period, and 1, 2 and 4 threads.
TEST(CliPipeline, SizesSettingsAndThreadCounts) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1, 1}, {7, 5}, {131, 181}, {1500, 700}};
  const std::vector<std::vector<std::string>> settings = {
      {"cmy"}, {"rgb", "--period", "1"}, {"cmy", "--period", "300"}, {"rgb", "--period", "4", "--gap", "7"}, {"copy"}};
  TempDir dir;
  int n = 0;
  for (const Size& size : sizes) {
    const std::string png = "in" + std::to_string(size.w) + ".png";
    const std::string jpg = "in" + std::to_string(size.w) + ".jpg";
    MakeInput(dir, png, size.w, size.h);
    MakeInput(dir, jpg, size.w, size.h);
    for (auto args : settings) {
      ++n;
      args.push_back(n % 2 ? png : jpg);
      const std::string out = n % 3 == 0 ? "out.bmp" : n % 3 == 1 ? "out.png" : "out.jpg";
      SCOPED_TRACE(testing::PrintToString(args) + " -o " + out);
      const Outcome whole = RunJob(dir, args, out, true);
      ASSERT_EQ(whole.run.status, 0) << whole.run.err;
      for (const char* threads : {"1", "2", "4"}) {
        SCOPED_TRACE(std::string("-j ") + threads);
        std::vector<std::string> threaded = args;
        threaded.insert(threaded.begin() + 1, {"-j", threads});
        // The large picture also at the tool's own band size: bands of
        // 1 MiB and, at period 300, of one cell row of 1.35 MB.
        const Outcome streamed = RunJob(dir, threaded, out, false, size.w < 1500 || *threads == '2');
        EXPECT_EQ(streamed.run.status, 0) << streamed.run.err;
        EXPECT_TRUE(streamed.bytes == whole.bytes);
      }
    }
  }
}

TEST(CliPipeline, StandardInputAndOutput) {
  TempDir dir;
  for (const char* input : {"in.png", "in.jpg", "in.webp", "in.gif", "in.bmp"}) MakeInput(dir, input, 211, 97);
  for (const char* input : {"in.png", "in.jpg", "in.webp", "in.gif", "in.bmp"})
    for (const char* format : {"bmp", "png", "jpeg", "tiff"})
      for (const char* threads : {"1", "3"}) {
        if ((*threads == '1') != (std::string(format) == "bmp" || std::string(format) == "jpeg")) continue;
        SCOPED_TRACE(std::string(input) + " as " + format + ", -j " + threads);
        const std::vector<std::string> args = {"cmy", "-j", threads, "-", "-o", "-", "--format", format};
        RunOptions whole = FromStdin(dir / input), streamed = FromStdin(dir / input);
        whole.env = {kWhole};
        streamed.env = {kSmallBands};
        const RunResult expected = RunCli(args, dir.path(), whole);
        const RunResult got = RunCli(args, dir.path(), streamed);
        ASSERT_EQ(expected.status, 0) << expected.err;
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_TRUE(got.out == expected.out);
        if (std::string(input) != "in.png") continue;
        // And from standard input into a file.
        const std::string out = std::string("out.") + (std::string(format) == "jpeg" ? "jpg" : format);
        ASSERT_EQ(RunCli({"cmy", "-j", threads, "-", "-o", out}, dir.path(), whole).status, 0);
        const Bytes expected_file = ReadBytes(dir / out);
        fs::remove(dir / out);
        const RunResult into_file = RunCli({"cmy", "-j", threads, "-", "-o", out}, dir.path(), streamed);
        EXPECT_EQ(into_file.status, 0) << into_file.err;
        EXPECT_TRUE(ReadBytes(dir / out) == expected_file);
      }
}

// A write that fails anywhere (a full device, a file that cannot grow past
// a limit, a pipe closed by its reader) ends in the reason and exit 1, for
// every writer and thread count, and leaves no file for exit 0 to vouch for.
TEST(CliPipeline, AFailedWriteIsExitOneWithTheReason) {
  TempDir dir;
  MakeInput(dir, "in.jpg", 600, 300);
  MakeInput(dir, "in.bmp", 600, 300);
  for (const char* input : {"in.jpg", "in.bmp"})
    for (const char* format : {"bmp", "png", "jpeg", "tiff", "webp"})
      for (const char* threads : {"1", "2", "4"}) {
        if (std::string(input) == "in.bmp" && std::string(format) == "bmp") continue;  // the band job's own tests
        SCOPED_TRACE(std::string(input) + " as " + format + ", -j " + threads);
        const RunResult full = RunCli({"cmy", "-j", threads, input, "-o", "/dev/full", "--format", format}, dir.path());
        EXPECT_EQ(full.status, 1);
        EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;

        // A file that cannot grow past 64 KiB (the signal ignored: a write
        // error), part way through the picture: copy, whose noise every
        // writer needs over 100 KB for.
        const std::string out = std::string("out.") + (std::string(format) == "jpeg" ? "jpg" : format);
        WriteBytes(dir / out, std::string("old"));
        RunOptions limited;
        limited.wrapper = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 128; exec \"$0\" \"$@\""};
        const RunResult cut = RunCli({"copy", "-j", threads, input, "-o", out}, dir.path(), limited);
        EXPECT_EQ(cut.status, 1) << cut.err;
        EXPECT_EQ(std::count(cut.err.begin(), cut.err.end(), '\n'), 1) << cut.err;
        EXPECT_TRUE(ReadText(dir / out) == "old");
      }
  // Standard output on a pipe that its reader closes after a few bytes: the
  // write's failure and exit 1.
  for (const char* threads : {"1", "4"}) {
    RunOptions closed;
    closed.wrapper = {"/bin/bash", "-c", "\"$0\" \"$@\" | head -c 10 >/dev/null; exit ${PIPESTATUS[0]}"};
    const RunResult run = RunCli({"cmy", "-j", threads, "in.jpg", "-o", "-", "--format", "png"}, dir.path(), closed);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "in.jpg: Stream write error: Broken pipe.\n");
  }
}

// A picture whose data ends part way, when the writer has taken the first
// rows already: the damage is reported, exit 1, the old output kept.
TEST(CliPipeline, ADecodeThatFailsPartWayKeepsTheOldFile) {
  TempDir dir;
  MakeInput(dir, "in.png", 1500, 700);
  MakeInput(dir, "in.jpg", 1500, 700);
  for (const char* name : {"in.png", "in.jpg"}) {
    const Bytes whole = ReadBytes(dir / name);
    WriteBytes(dir / ("cut" + std::string(name)),
               Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 6 / 10)));
  }
  for (const char* input : {"cutin.png", "cutin.jpg"})
    for (const char* out : {"out.bmp", "out.png", "out.jpg", "out.tif", "out.webp"})
      for (const char* threads : {"1", "2", "4"}) {
        SCOPED_TRACE(std::string(input) + " to " + out + ", -j " + threads);
        WriteBytes(dir / out, std::string("old"));
        const std::string format = std::string(input).ends_with("png") ? "PNG" : "JPEG";
        RunOptions options;
        options.env = {kSmallBands};
        const RunResult run = RunCli({"cmy", "-j", threads, input, "-o", out}, dir.path(), options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string(input) + ": The " + format + " data is damaged or cut short.\n");
        EXPECT_TRUE(ReadText(dir / out) == "old");
        // From standard input, to standard output: the same line.
        const RunResult piped =
            RunCli({"cmy", "-j", threads, "-", "-o", "-", "--format", "png"}, dir.path(), FromStdin(dir / input));
        EXPECT_EQ(piped.status, 1);
        EXPECT_EQ(piped.err, "(standard input): The " + format + " data is damaged or cut short.\n");
      }
}

}  // namespace
}  // namespace cli_test
