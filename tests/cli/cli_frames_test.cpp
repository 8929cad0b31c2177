// Pictures of several frames: animated GIF and WebP and multi-page TIFF,
// each frame made as the tool makes that frame alone (its grid anchored on
// the frame's top-left), written as an animation or pages with the input's
// delays and loop; --frame picks one. On standard input as by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_test_support.h"

namespace cli_test {
namespace {

// Frames whose height is no multiple of the period (a grid anchored on the
// stacked frames would cut their cells elsewhere), of a few colours in
// blocks that move from frame to frame, so that a GIF holds them exactly.
constexpr int kWidth = 45, kHeight = 31, kFrames = 4;
const std::vector<int> kDelays = {100, 50, 200, 70};
constexpr int kLoop = 3;

Pixels Frames() {
  constexpr std::uint16_t kColours[][3] = {{250, 20, 20}, {20, 200, 40},   {30, 30, 220},  {240, 240, 40},
                                           {0, 0, 0},     {255, 255, 255}, {120, 60, 180}, {20, 180, 200}};
  Pixels tall{kWidth, kHeight * kFrames, 3, false, {}};
  for (int k = 0; k < kFrames; ++k)
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const auto& c = kColours[(x / 5 + y / 4 * 3 + k * 5) % 8];
        tall.values.insert(tall.values.end(), {c[0], c[1], c[2]});
      }
  return tall;
}

struct FrameCase {
  const char* command;
  const char* input;   // with libvips' save options
  const char* output;  // the tool's output
  bool timed_input;    // delays and loop kept (GIF, WebP), or none to keep (TIFF)
};

class CliFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(CliFrames, EachFrameIsTheToolsPictureOfThatFrameWithItsTiming) {
  const FrameCase& c = GetParam();
  TempDir dir;
  const std::string input = c.input;
  const fs::path in = dir / input.substr(0, input.find('['));
  SaveFramesWithVips(Frames(), kHeight, kDelays, kLoop, in,
                     input.find('[') == std::string::npos ? "" : input.substr(input.find('[')));
  const auto args = [&](const std::string& from, const std::string& to) {
    std::vector<std::string> line = {c.command, from, "-o", to, "-q"};
    if (std::string(c.command) != "copy") line.insert(line.end(), {"--period", "6"});
    return line;
  };
  const RunResult run = RunCli(args(in.string(), c.output), dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const fs::path out = dir / c.output;
  const FramesOnFile written = FramesWithVips(out);
  EXPECT_EQ(written.frames, kFrames);
  const bool timed_output = !std::string(c.output).ends_with(".tif");
  if (c.timed_input && timed_output) {
    EXPECT_EQ(written.delays, kDelays);
    EXPECT_EQ(written.loop, kLoop);
  }
  for (int k = 0; k < kFrames; ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    // The frame alone, as libvips reads it, through the tool.
    const fs::path still = dir / ("f" + std::to_string(k) + ".png");
    SaveWithVips(LoadWithVips(in.string() + "[page=" + std::to_string(k) + "]"), still);
    const fs::path expected = dir / ("e" + std::to_string(k) + ".png");
    ASSERT_EQ(RunCli(args(still.string(), expected.string()), dir.path()).status, 0);
    const Pixels got = LoadWithVips(out.string() + "[page=" + std::to_string(k) + "]");
    const Pixels want = LoadWithVips(expected);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    if (!std::string(c.output).ends_with(".gif")) {
      EXPECT_EQ(got.values, want.values);
      continue;
    }
    // A GIF holds the picture through a palette of 256 colours at most,
    // chosen for the animation: each pixel near its colour, on average
    // within a few levels (a grid cut elsewhere is off by a hundred).
    int most = 0;
    double sum = 0;
    for (std::size_t i = 0; i < got.values.size(); ++i) {
      const int off = std::abs(int{got.values[i]} - int{want.values[i]});
      most = std::max(most, off);
      sum += off;
    }
    EXPECT_LE(most, 24);
    EXPECT_LE(sum / static_cast<double>(got.values.size()), 2.0);
  }
}

INSTANTIATE_TEST_SUITE_P(InputsAndOutputs, CliFrames,
                         ::testing::Values(FrameCase{"cmy", "in.gif", "out.gif", true},
                                           FrameCase{"cmy", "in.gif", "out.webp", true},
                                           FrameCase{"rgb", "in.gif", "out.tif", true},
                                           FrameCase{"cmy", "in.webp[lossless]", "out.webp", true},
                                           FrameCase{"copy", "in.webp[lossless]", "out.gif", true},
                                           FrameCase{"cmy", "in.tif", "out.webp", false},
                                           FrameCase{"cmy", "in.tif", "out.tif", false}));

TEST(CliOneFrame, FramePicksOneFrameAndRefusesOneThatIsNone) {
  TempDir dir;
  const fs::path in = dir / "in.gif";
  SaveFramesWithVips(Frames(), kHeight, kDelays, kLoop, in);
  SaveWithVips(LoadWithVips(in.string() + "[page=2]"), dir / "f2.png");
  ASSERT_EQ(RunCli({"cmy", "f2.png", "-o", "e2.png", "-q"}, dir.path()).status, 0);
  const Pixels want = LoadWithVips(dir / "e2.png");
  for (const char* option : {"--frame", "--page"}) {
    SCOPED_TRACE(option);
    const RunResult run = RunCli({"cmy", "in.gif", option, "2", "-o", "x.png", "-q"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LoadWithVips(dir / "x.png").values, want.values);
  }
  const struct {
    std::vector<std::string> args;
    const char* says;
  } refused[] = {
      {{"cmy", "in.gif", "--frame", "4", "-o", "y.png"}, "has no frame 4: its frames are 0 to 3"},
      {{"cmy", "f2.png", "--frame", "1", "-o", "y.png"}, "has no frame 1: its frames are 0 to 0"},
      {{"cmy", "in.gif", "-o", "y.png"}, "has 4 frames and PNG holds one"},
      {{"copy", "in.gif", "-o", "y.bmp"}, "has 4 frames and BMP holds one"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.says);
    const RunResult run = RunCli(r.args, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(fs::exists(dir / "y.png"));
  }
  EXPECT_EQ(RunCli({"cmy", "in.gif", "--frame", "x", "-o", "y.png"}, dir.path()).status, 2);
}

// Runs the tool with `file` (in the run's folder) on a pipe as its standard
// input: read as a stream, in the pipe's short reads, with no seek.
RunOptions PipedFrom(const std::string& file) {
  RunOptions options;
  options.wrapper = {"/bin/sh", "-c", "cat '" + file + "' | exec \"$0\" \"$@\""};
  return options;
}

struct PipedCase {
  const char* input;   // with libvips' save options
  const char* output;  // the tool's output of every frame
  const char* format;  // as the tool names it
};

class CliPipedFrames : public ::testing::TestWithParam<PipedCase> {};

// A picture of several frames on standard input is worked as the same file
// by name is: every frame, --frame N, the one-frame format refused, and a
// cut copy refused, with nothing written.
TEST_P(CliPipedFrames, StandardInputIsWorkedAsTheFileByName) {
  const PipedCase& c = GetParam();
  TempDir dir;
  const std::string input = c.input;
  const std::string name = input.substr(0, input.find('['));
  SaveFramesWithVips(Frames(), kHeight, kDelays, kLoop, dir / name,
                     input.find('[') == std::string::npos ? "" : input.substr(input.find('[')));
  const std::string ext = fs::path(c.output).extension().string();
  const auto run = [&](bool piped, const std::string& from, std::vector<std::string> options) {
    std::vector<std::string> line = {"cmy", "--period", "6", "-q"};
    if (!piped) line.push_back(from);
    line.insert(line.end(), options.begin(), options.end());
    return RunCli(line, dir.path(), piped ? PipedFrom(from) : RunOptions{});
  };

  const RunResult named = run(false, name, {"-o", "named" + ext});
  ASSERT_EQ(named.status, 0) << named.err;
  const FramesOnFile want = FramesWithVips(dir / ("named" + ext));
  EXPECT_EQ(want.frames, kFrames);
  for (const bool dash : {true, false}) {
    SCOPED_TRACE(dash ? "- as INPUT" : "no INPUT");
    const fs::path out = dir / ((dash ? "dash" : "bare") + ext);
    std::vector<std::string> options = {"-o", out.filename().string()};
    if (dash) options.insert(options.begin(), "-");
    const RunResult piped = run(true, name, options);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(ReadBytes(out) == ReadBytes(dir / ("named" + ext)));
    const FramesOnFile got = FramesWithVips(out);
    EXPECT_EQ(got.frames, want.frames);
    EXPECT_EQ(got.delays, want.delays);
    EXPECT_EQ(got.loop, want.loop);
  }

  ASSERT_EQ(run(false, name, {"--frame", "2", "-o", "named2.png"}).status, 0);
  const RunResult second = run(true, name, {"-", "--frame", "2", "-o", "piped2.png"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(ReadBytes(dir / "piped2.png") == ReadBytes(dir / "named2.png"));

  const std::string one_frame =
      ": The picture has 4 frames and PNG holds one: --frame N picks one, or write WebP, GIF "
      "or TIFF.\n";
  EXPECT_EQ(run(false, name, {"-o", "one.png"}).err, name + one_frame);
  const RunResult refused = run(true, name, {"-o", "one.png"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "(standard input)" + one_frame);
  EXPECT_FALSE(fs::exists(dir / "one.png"));

  // Cut inside a later frame: libvips' readers would give the frames before
  // the cut alone, as a shorter animation.
  const Bytes whole = ReadBytes(dir / name);
  const std::string cut = "cut" + fs::path(name).extension().string();
  WriteBytes(dir / cut, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 3 / 4)));
  const std::string damaged = std::string(": The ") + c.format + " data is damaged or cut short.\n";
  for (const bool piped : {false, true}) {
    SCOPED_TRACE(piped ? "piped" : "named");
    const RunResult r = run(piped, cut, {"-o", "cut-out" + ext});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, (piped ? std::string("(standard input)") : cut) + damaged);
    EXPECT_FALSE(fs::exists(dir / ("cut-out" + ext)));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, CliPipedFrames,
                         ::testing::Values(PipedCase{"in.gif", "out.gif", "GIF"},
                                           PipedCase{"in.webp[lossless]", "out.webp", "WebP"},
                                           PipedCase{"in.tif", "out.tif", "TIFF"},
                                           PipedCase{"in.heic[lossless]", "out.tif", "HEIF"}),
                         [](const auto& info) { return std::string(info.param.format); });

// A piped animation is held as its bytes, within --max-memory: 16 frames of
// noise take about 2 MB as a GIF, each frame 0.5 MB decoded, so that the
// file by name is read within 1 MiB, and its bytes on a pipe are not. (256
// colours: the GIF writer keeps them as they are, quickly.)
TEST(CliPipedAnimation, ItsBytesAreHeldWithinTheMemoryBudget) {
  TempDir dir;
  constexpr int kSide = 300, kNoiseFrames = 16;
  Pixels noise{kSide, kSide * kNoiseFrames, 3, false, {}};
  std::uint32_t seed = 12345;
  for (int i = 0; i < kSide * kSide * kNoiseFrames; ++i) {
    seed = seed * 1103515245u + 12345u;
    const auto c = static_cast<std::uint16_t>(seed >> 24);
    noise.values.insert(noise.values.end(),
                        {c, static_cast<std::uint16_t>(255 - c), static_cast<std::uint16_t>(c * 37 % 256)});
  }
  SaveFramesWithVips(noise, kSide, {}, 0, dir / "noise.gif");
  ASSERT_GT(fs::file_size(dir / "noise.gif"), 1u << 20);
  const RunResult named = RunCli({"copy", "--max-memory", "1", "noise.gif", "-o", "named.tif"}, dir.path());
  ASSERT_EQ(named.status, 0) << named.err;
  const RunResult refused =
      RunCli({"copy", "--max-memory", "1", "-o", "piped.tif"}, dir.path(), PipedFrom("noise.gif"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "(standard input): Reading or writing the picture whole would take 2 MiB of memory, more than the limit "
            "of 1 MiB; --max-memory raises it.\n");
  EXPECT_FALSE(fs::exists(dir / "piped.tif"));
  const RunResult held = RunCli({"copy", "--max-memory", "4", "-o", "piped.tif"}, dir.path(), PipedFrom("noise.gif"));
  ASSERT_EQ(held.status, 0) << held.err;
  EXPECT_TRUE(ReadBytes(dir / "piped.tif") == ReadBytes(dir / "named.tif"));
}

// GIF of a picture of few colours is exact; HEIF and AVIF are coded
// lossless, their YCbCr within a level of each channel.
TEST(CliOneFrame, StillsAreWrittenAsGifHeifAndAvif) {
  TempDir dir;
  Pixels frame = Frames();
  frame.height = kHeight;
  frame.values.resize(static_cast<std::size_t>(kWidth) * kHeight * 3);
  SaveWithVips(frame, dir / "a.png");
  ASSERT_EQ(RunCli({"cmy", "a.png", "--period", "5", "-o", "a.png.bmp", "-q"}, dir.path()).status, 0);
  const Pixels want = LoadWithVips(dir / "a.png.bmp");
  const struct {
    const char* output;
    int most;
  } cases[] = {{"a.gif", 0}, {"a.heic", 1}, {"a.heif", 1}, {"a.avif", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const RunResult run = RunCli({"cmy", "a.png", "--period", "5", "-o", c.output, "-q"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const Pixels got = LoadWithVips(dir / c.output);
    ASSERT_EQ(got.values.size(), want.values.size());
    int most = 0;
    for (std::size_t i = 0; i < got.values.size(); ++i)
      most = std::max(most, std::abs(int{got.values[i]} - int{want.values[i]}));
    EXPECT_LE(most, c.most);
  }
  // An animation is no HEIF picture.
  SaveFramesWithVips(Frames(), kHeight, kDelays, kLoop, dir / "in.gif");
  const RunResult run = RunCli({"cmy", "in.gif", "-o", "x.avif"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("has 4 frames and AVIF holds one"), std::string::npos) << run.err;
}

// An animated GIF of `frames` frames of side x side pixels in blocks of four
// colours, put together by libvips' own command in a process of its own, so
// that this process (whose peak a child it forks starts from) never holds it.
void SaveBlockAnimation(int side, int frames, const fs::path& folder) {
  std::string joined;
  for (int k = 0; k < 2; ++k) {
    Pixels frame{side, side, 3, false, {}};
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const auto c = static_cast<std::uint16_t>(((x / 20 + y / 12 + k) % 4) * 80);
        frame.values.insert(frame.values.end(), {c, static_cast<std::uint16_t>(255 - c), 40});
      }
    SaveWithVips(frame, folder / ("f" + std::to_string(k) + ".png"));
  }
  for (int k = 0; k < frames; ++k) joined += std::string(k ? " " : "") + (k % 2 ? "f1.png" : "f0.png");
  RunOptions shell;
  shell.wrapper = {"/bin/sh", "-c",
                   "vips arrayjoin '" + joined + "' tall.v --across 1 && vips gifsave tall.v in.gif --page-height " +
                       std::to_string(side) + " && rm tall.v"};
  const RunResult made = RunCli({}, folder, shell);
  ASSERT_EQ(made.status, 0) << made.err;
}

// Frames are made one at a time while the writer takes them: the tool's
// peak memory grows by no more than a few frames however many there are
// (held whole, 60 frames of 600 x 600 would take 62 MB more than 2; the
// bound leaves room for the libraries' threads' buffers on a busy machine).
// On a pipe the GIF's bytes are held too: the peak grows by no more than
// that, besides the same few frames.
TEST(CliOneFrame, MemoryStaysBoundedPerFrame) {
  constexpr int kSide = 600;
  const struct {
    const char* output;
    bool piped;
  } cases[] = {{"out.webp", false}, {"out.gif", false}, {"out.tif", false}, {"out.tif", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.output) + (c.piped ? " piped" : ""));
    long peaks[2] = {};
    std::uintmax_t sizes[2] = {};
    for (const int frames : {2, 60}) {
      TempDir dir;
      SaveBlockAnimation(kSide, frames, dir.path());
      sizes[frames == 60] = fs::file_size(dir / "in.gif");
      const RunResult run = c.piped ? RunCli({"cmy", "-o", c.output, "-q", "-j", "2"}, dir.path(), PipedFrom("in.gif"))
                                    : RunCli({"cmy", "in.gif", "-o", c.output, "-q", "-j", "2"}, dir.path());
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(FramesWithVips(dir / c.output).frames, frames);
      peaks[frames == 60] = run.peak_kb;
    }
#if !defined(__SANITIZE_ADDRESS__)
    // (AddressSanitizer holds freed memory back for a while.)
    // libvips' GIF writer (cgif) grows by about half a megabyte a frame of
    // this size on its own (as `vips gifsave` does): not bounded here.
    if (std::string(c.output) != "out.gif") {
      const long held_kb = c.piped ? static_cast<long>(sizes[1] / 1024) : 0;
      EXPECT_LT(peaks[1] - peaks[0], 24 * 1024 + held_kb)
          << peaks[0] << " KB for 2 frames, " << peaks[1] << " KB for 60, " << sizes[1] / 1024 << " KB of GIF";
    }
#else
    (void)peaks;
    (void)sizes;
#endif
  }
}

}  // namespace
}  // namespace cli_test
