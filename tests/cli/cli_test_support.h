// Helpers for the tests that run quellmark-cli as a process: running it with
// a chosen environment and standard streams, temporary folders, the
// library functions its results are checked against, and pictures in the
// formats other than BMP made and read with libvips, independently of the tool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bmp_test_support.h"
#include "cli/job_plan.h"
#include "line_art/stripe_transform.h"
#include "picture/picture.h"
#include "tests/support/test_pictures.h"

namespace cli_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct RunResult {
  int status = -1;  // exit status, or -1 when the tool did not exit normally
  std::string out, err;
  long peak_kb = 0;  // the tool's peak resident memory
};

struct RunOptions {
  // Set on top of an environment without LC_ALL, LC_MESSAGES, LANG and
  // LANGUAGE, so that a run is in English unless a test asks otherwise.
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<fs::path> stdin_file;  // default: /dev/null
  // A command that runs the tool in a prepared way ({"/bin/sh", "-c",
  // "ulimit -v 100000; exec \"$0\" \"$@\""}): the tool's path and the
  // arguments follow as its own arguments.
  std::vector<std::string> wrapper;
  // The tool to run instead of the build's (see CopyOfToolIn).
  std::optional<fs::path> tool;
};

inline RunOptions WithEnv(std::vector<std::pair<std::string, std::string>> env) {
  RunOptions options;
  options.env = std::move(env);
  return options;
}
inline RunOptions FromStdin(fs::path file) {
  RunOptions options;
  options.stdin_file = std::move(file);
  return options;
}

RunResult RunCli(const std::vector<std::string>& args, const fs::path& cwd, const RunOptions& options = {});

// A copy of the tool and its codec module in `folder`/tool, which every
// user may enter and run: a test that runs it as another user must not
// depend on that user reaching the build's folder (a 0750 home, a
// `mktemp -d` clone). `folder` itself must be open to every user.
fs::path CopyOfToolIn(const fs::path& folder);

// A fresh folder, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

std::string ReadText(const fs::path& path);
Bytes ReadBytes(const fs::path& path);
void WriteBytes(const fs::path& path, std::string_view bytes);
void WriteBytes(const fs::path& path, const Bytes& bytes);
std::set<std::string> Lines(const std::string& text);
std::set<std::string> FolderListing(const fs::path& folder);

picture::Picture Builtin();
Bytes BuiltinBytes();
// What the window's handler gives for `source` and `fields`.
picture::Picture Transformed(const picture::Picture& source, const line_art::SettingTexts& fields, bool cmy);
// The picture's colours, as the transforms read them (Picture::PixelColor),
// in a fresh 24-bit bottom-up picture of its size and resolution: pixel by
// pixel, apart from the tool's row code.
picture::Picture Whole24Bit(const picture::Picture& source);
// An uncompressed BMP of `bits` bits a pixel, every pixel byte (padding
// included) random: a random palette at 8 bits or fewer, and with `masks`
// 5-6-5 (16 bits) or 10-10-10 (32 bits) bit fields.
test_support::BmpBuilder RandomFormBmp(std::uint16_t bits, bool masks, bool top_down, std::int32_t width,
                                       std::int32_t height, std::mt19937& random);
// A small 24-bit picture with every pixel different.
picture::Picture Gradient(std::int32_t w, std::int32_t h);
// Pixels top-down as 0x00BBGGRR, as the transforms read them.
using test_support::Colours;

// Interleaved channels, top-down: 1 to 4 bands of 8 or 16 bits.
struct Pixels {
  int width = 0, height = 0, bands = 3;
  bool sixteen_bits = false;
  std::vector<std::uint16_t> values;
  std::uint16_t At(int x, int y, int band) const {
    return values[(static_cast<std::size_t>(y) * width + x) * bands + band];
  }
};
// Saves with libvips in the format of the path's extension; `options` as
// libvips takes them after the name ("[lossless]"); `orientation` 1 to 8 is
// stored as the EXIF/TIFF orientation.
void SaveWithVips(const Pixels& pixels, const fs::path& path, const std::string& options = "", int orientation = 1);
// 8-bit red, green, blue as stored (not turned, no alpha).
Pixels LoadWithVips(const fs::path& path);
std::vector<platform::TColor> Colours(const Pixels& rgb);

// Frames of one size stacked top to bottom in `tall`, each `frame_height`
// rows, saved as one animation (GIF, WebP) or multi-page TIFF, shown for
// `delays` milliseconds each (empty: none given), played `loop` times (0:
// for ever; -1: none given).
void SaveFramesWithVips(const Pixels& tall, int frame_height, const std::vector<int>& delays, int loop,
                        const fs::path& path, const std::string& options = "");
// What a file's header says of its frames, as libvips reads it.
struct FramesOnFile {
  int frames = 1;
  std::vector<int> delays;
  int loop = -1;  // none said
};
FramesOnFile FramesWithVips(const fs::path& path);

// A BMP file of random pixels, every byte of its rows (the padding too).
Bytes RandomBmp(std::int32_t width, std::int32_t height, std::uint16_t bits = 24);
// The job of one file into another, named after the input.
cli::Job FileJob(const fs::path& input, const fs::path& output);

}  // namespace cli_test
