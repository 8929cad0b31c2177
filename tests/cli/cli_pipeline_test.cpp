// Pictures streamed from reader to writer in bands: byte for byte the file
// the test makes of the whole picture (decoded, checked against libvips' own
// reading, transformed whole as the window transforms it, written by the
// tool's copy), whatever the formats, sizes, settings, thread counts, band
// sizes and standard streams; and a failed write or a decode that fails part
// way is exit 1 with the reason, never exit 0 with a cut file. Small bands
// (so that small pictures cross many band edges) are set through the
// library's own job options, in this process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "bmp_test_support.h"
#include "cli/arguments.h"
#include "cli/cli_errors.h"
#include "cli/file_job.h"
#include "cli/job_plan.h"
#include "cli/settings_check.h"
#include "cli_test_support.h"
#include "files/bmp_files.h"
#include "picture/bmp_writer.h"

namespace cli_test {
namespace {

constexpr std::size_t kSmallBands = 5000;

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

// The tool's command line run in this process, as the tool runs each of its
// jobs, with bands of about `band_bytes`; throws what a job throws.
void RunHere(const TempDir& dir, std::vector<std::string> args, const std::string& out, std::size_t band_bytes) {
  for (auto& arg : args)
    if (fs::exists(dir / arg)) arg = (dir / arg).string();
  args.insert(args.end(), {"-o", (dir / out).string()});
  const cli::Arguments arguments = cli::ParseArguments(args);
  const cli::CheckedSettings settings = cli::CheckSettings(arguments);
  for (const cli::Job& job : cli::PlanJobs(arguments))
    cli::RunFileJob(arguments, settings, job, static_cast<int>(arguments.jobs), [](cli::Stage) {}, {}, {band_bytes});
}

// What the whole picture gives for `args` (the command, its options and one
// INPUT) written as `out`: the input decoded (a BMP by the BMP reader, the
// others by the tool's copy, its colours held to libvips' own reading),
// transformed whole, and written by the tool's copy of that BMP.
Bytes Expected(const TempDir& dir, const std::vector<std::string>& args, const std::string& out) {
  const cli::Arguments arguments = cli::ParseArguments([&] {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"-o", "x.bmp"});
    return all;
  }());
  const std::string& input = arguments.inputs.at(0);
  picture::Picture picture;
  if (input.ends_with(".bmp")) {
    picture = files::LoadBmpFile((dir / input).string());
  } else {
    const RunResult decoded = RunCli({"copy", input, "-o", "whole.bmp"}, dir.path());
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    picture = files::LoadBmpFile((dir / "whole.bmp").string());
    EXPECT_TRUE(test_support::Colours(picture) == Colours(LoadWithVips(dir / input))) << input;
  }
  if (arguments.action != cli::Action::Copy) {
    if (picture.Format().bits_per_pixel != 24) picture = Whole24Bit(picture);
    picture::PictureCanvas canvas(picture);
    const auto kind = arguments.action == cli::Action::Cmy ? line_art::StripeKind::Cmy : line_art::StripeKind::Rgb;
    line_art::RunStripeTransform(kind, arguments.settings, picture.Width(), picture.Height(), canvas, canvas, {});
  } else if (!out.ends_with(".bmp")) {
    picture = Whole24Bit(picture);
  }
  const Bytes bmp = picture::EncodeBmp(picture);
  if (out.ends_with(".bmp")) return bmp;
  WriteBytes(dir / "whole.bmp", bmp);
  std::vector<std::string> copy = {"copy", "whole.bmp", "-o", "whole" + out.substr(out.rfind('.'))};
  if (arguments.strip) copy.push_back("--strip");
  const RunResult written = RunCli(copy, dir.path());
  EXPECT_EQ(written.status, 0) << written.err;
  return ReadBytes(dir / copy[3]);
}

// The job streamed by the tool as a process (its own band size) and in this
// process with small bands, against the whole picture's bytes.
// (What the input carries besides its pixels is held to its own tests, in
// cli_formats_test.cpp: here every writer but BMP's is told to leave it out.)
void ExpectSameAsWhole(const TempDir& dir, std::vector<std::string> args, const std::string& out,
                       bool small_bands = true) {
  if (!out.ends_with(".bmp")) args.push_back("--strip");
  SCOPED_TRACE(testing::PrintToString(args) + " -o " + out);
  const Bytes expected = Expected(dir, args, out);
  std::vector<std::string> with_output = args;
  with_output.insert(with_output.end(), {"-o", out});
  const RunResult run = RunCli(with_output, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadBytes(dir / out) == expected)
      << ReadBytes(dir / out).size() << " bytes streamed, " << expected.size() << " whole";
  if (!small_bands) return;
  fs::remove(dir / out);
  RunHere(dir, args, out, kSmallBands);
  EXPECT_TRUE(ReadBytes(dir / out) == expected) << "in small bands";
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
    // 77 to 2452 bytes a row: every form over many bands.
    const test_support::BmpBuilder bmp = RandomFormBmp(form.bits, form.masks, form.top_down, 613, 233, random);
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
      if (!out.ends_with(".bmp")) args.push_back("--strip");
      SCOPED_TRACE(testing::PrintToString(args) + " -o " + out);
      const Bytes expected = Expected(dir, args, out);
      for (const char* threads : {"1", "2", "4"}) {
        SCOPED_TRACE(std::string("-j ") + threads);
        std::vector<std::string> threaded = args;
        threaded.insert(threaded.begin() + 1, {"-j", threads});
        // The tool's own band size: bands of 1 MiB and, at period 300, of
        // one cell row of 1.35 MB for the large picture.
        std::vector<std::string> with_output = threaded;
        with_output.insert(with_output.end(), {"-o", out});
        const RunResult run = RunCli(with_output, dir.path());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(ReadBytes(dir / out) == expected);
        if (size.w == 1500 && *threads != '2') continue;
        RunHere(dir, threaded, out, kSmallBands);
        EXPECT_TRUE(ReadBytes(dir / out) == expected) << "in small bands";
      }
    }
  }
}

// Many workers reading bands at any place, more than there are slots, into
// writers that take bands only in their order (libvips' writers, a BMP on a
// pipe): each band takes its slot in its turn, so that none waits for a
// writer that waits for it.
TEST(CliPipeline, ManyWorkersOnFewSlotsFinish) {
  TempDir dir;
  MakeInput(dir, "in.bmp", 300, 400);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  for (int round = 0; round < 20; ++round) {
    RunHere(dir, {"copy", "-j", "16", "--strip", "in.bmp"}, "out.png", 1000);
    Bytes piped;
    std::thread reader([&] { piped = ReadBytes(dir / "pipe"); });
    RunHere(dir, {"cmy", "-j", "16", "in.bmp"}, "pipe", 1000);
    reader.join();
    EXPECT_EQ(piped.size(), 54u + 900 * 400);
  }
}

// A decoder's bands on as many threads as asked, in bands of one cell row:
// painters started as bands wait for them, band memory passed from bands
// gone to the next, and at one thread the writer painting what it takes;
// every round the whole picture's bytes, into libvips' writers and a BMP.
TEST(CliPipeline, DecodedBandsOnAnyThreadCountFinish) {
  TempDir dir;
  MakeInput(dir, "in.jpg", 600, 400);
  for (const char* out : {"out.jpg", "out.bmp"}) {
    const Bytes expected = Expected(dir, {"cmy", "--strip", "--gap", "2", "in.jpg"}, out);
    for (const char* threads : {"1", "3", "16"})
      for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(std::string(out) + ", -j " + threads + ", round " + std::to_string(round));
        RunHere(dir, {"cmy", "--strip", "--gap", "2", "-j", threads, "in.jpg"}, out, 1000);
        EXPECT_TRUE(ReadBytes(dir / out) == expected);
      }
  }
}

// From standard input, to standard output, and from one into a file: the
// whole picture's bytes.
TEST(CliPipeline, StandardInputAndOutput) {
  TempDir dir;
  for (const char* input : {"in.png", "in.jpg", "in.webp", "in.gif", "in.bmp"}) MakeInput(dir, input, 211, 97);
  for (const char* input : {"in.png", "in.jpg", "in.webp", "in.gif", "in.bmp"})
    for (const char* format : {"bmp", "png", "jpeg", "tiff"})
      for (const char* threads : {"1", "3"}) {
        if ((*threads == '1') != (std::string(format) == "bmp" || std::string(format) == "jpeg")) continue;
        SCOPED_TRACE(std::string(input) + " as " + format + ", -j " + threads);
        const std::string out = std::string("out.") + (std::string(format) == "jpeg" ? "jpg" : format);
        const Bytes expected = Expected(dir, {"cmy", "--strip", input}, out);
        const RunResult got = RunCli({"cmy", "--strip", "-j", threads, "-", "-o", "-", "--format", format}, dir.path(),
                                     FromStdin(dir / input));
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_TRUE(Bytes(got.out.begin(), got.out.end()) == expected);
        if (std::string(input) != "in.png") continue;
        fs::remove(dir / out);
        const RunResult into_file =
            RunCli({"cmy", "--strip", "-j", threads, "-", "-o", out}, dir.path(), FromStdin(dir / input));
        EXPECT_EQ(into_file.status, 0) << into_file.err;
        EXPECT_TRUE(ReadBytes(dir / out) == expected);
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
        if (std::string(input) == "in.bmp" && std::string(format) == "bmp")
          continue;  // BmpBandJob.* and BandJobFailures.*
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
        const RunResult run = RunCli({"cmy", "-j", threads, input, "-o", out}, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string(input) + ": The " + format + " data is damaged or cut short.\n");
        EXPECT_TRUE(ReadText(dir / out) == "old");
        EXPECT_THROW(RunHere(dir, {"cmy", "-j", threads, input}, out, kSmallBands), cli::DamagedPictureError);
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
