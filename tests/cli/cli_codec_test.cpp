// The libvips module's own checks that what it hands on is the whole
// picture: damaged and cut data refused at every -j (libvips 8.14's threaded
// sink sometimes drops a worker's error, libjpeg fills in the end of its last
// row of blocks, libtiff a colour map the file cut), and a TIFF on a pipe
// read as the same file by name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "picture/bmp_reader.h"
#include "tests/cli/cli_test_support.h"

namespace cli_test {
namespace {

bool Shell(const fs::path& dir, const std::string& command) {
  return std::system(("cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ShellOutput(const fs::path& dir, const std::string& command) {
  if (std::system(("cd '" + dir.string() + "' && " + command + " >shell_output.txt 2>/dev/null").c_str()) != 0)
    return "<failed>";
  return ReadText(dir / "shell_output.txt");
}

Pixels Ramp(int w, int h) {
  Pixels p{w, h, 3, false, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) p.values.push_back(static_cast<std::uint16_t>((x * (c + 3) + y * (5 - c)) & 255));
  return p;
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG whose header claims `missing` rows more than its (whole, well
// formed) data holds.
Bytes PngMissingRows(const fs::path& dir, int w, int h, int missing) {
  SaveWithVips(Ramp(w, h - missing), dir / "short_rows.png");
  Bytes png = ReadBytes(dir / "short_rows.png");
  // Signature (8), IHDR's length and type (8), width (4), height (4).
  for (int i = 0; i < 4; ++i) png[20 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(h) >> (24 - 8 * i));
  const std::uint32_t crc = Crc32(png.data() + 12, 4 + 13);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return png;
}

// An 8-bit palette TIFF, directory first, its colour map last.
Bytes PaletteTiff(int w, int h) {
  Bytes out;
  const auto u16 = [&out](std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  const std::uint32_t entries = 10, pixels_at = 8 + 2 + entries * 12 + 4;
  const std::uint32_t map_at = pixels_at + static_cast<std::uint32_t>(w * h);
  out = {'I', 'I', 42, 0};
  u32(8);
  u16(entries);
  const std::array<std::array<std::uint32_t, 4>, 10> tags = {{{256, 4, 1, std::uint32_t(w)},
                                                              {257, 4, 1, std::uint32_t(h)},
                                                              {258, 3, 1, 8},
                                                              {259, 3, 1, 1},
                                                              {262, 3, 1, 3},
                                                              {273, 4, 1, pixels_at},
                                                              {277, 3, 1, 1},
                                                              {278, 4, 1, std::uint32_t(h)},
                                                              {279, 4, 1, std::uint32_t(w * h)},
                                                              {320, 3, 768, map_at}}};
  for (const auto& [tag, type, count, value] : tags) {
    u16(tag);
    u16(type);
    u32(count);
    if (type == 3 && count == 1) {
      u16(value);
      u16(0);
    } else {
      u32(value);
    }
  }
  u32(0);
  for (int i = 0; i < w * h; ++i) out.push_back(static_cast<std::uint8_t>(i * 7));
  for (int c = 0; c < 3; ++c)
    for (std::uint32_t i = 0; i < 256; ++i) u16(((i * (c + 1) * 37) & 255) * 257);
  return out;
}

Bytes Cut(const Bytes& whole, std::size_t keep) {
  return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
}

// Each refused from a file and from standard input, at -j 1, 2 and 4; -j 4
// often enough that a check which lets libvips' dropped worker errors
// through (about one run in six there) fails: 40 runs miss it one time in
// about 1500 at worst.
TEST(CliCodecChecks, DamagedDataIsRefusedAtEveryThreadCount) {
  TempDir dir;
  WriteBytes(dir / "rows_missing.png", PngMissingRows(dir.path(), 1500, 1000, 16));
  SaveWithVips(Ramp(1200, 900), dir / "whole.jpg");
  const Bytes jpeg = ReadBytes(dir / "whole.jpg");
  ASSERT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  // The end marker and 1 or 600 bytes of the last row of blocks gone.
  WriteBytes(dir / "last_row_cut_1.jpg", Cut(jpeg, jpeg.size() - 3));
  WriteBytes(dir / "last_row_cut_600.jpg", Cut(jpeg, jpeg.size() - 602));
  const Bytes tiff = PaletteTiff(40, 30);
  WriteBytes(dir / "palette.tif", tiff);
  WriteBytes(dir / "map_cut.tif", Cut(tiff, tiff.size() - 700));
  const struct {
    const char* name;
    const char* format;
    int runs_at_4;
  } cases[] = {
      {"rows_missing.png", "PNG", 40},
      {"last_row_cut_1.jpg", "JPEG", 3},
      {"last_row_cut_600.jpg", "JPEG", 3},
      {"map_cut.tif", "TIFF", 3},
  };
  for (const auto& c : cases)
    for (const char* threads : {"1", "2", "4"}) {
      SCOPED_TRACE(std::string(c.name) + " -j " + threads);
      const int runs = std::string(threads) == "4" ? c.runs_at_4 : 2;
      for (int run = 0; run < runs; ++run) {
        const RunResult r = RunCli({"copy", "-j", threads, c.name, "-o", "out.bmp"}, dir.path());
        ASSERT_EQ(r.status, 1) << "run " << run << ": " << r.err;
        ASSERT_EQ(r.err, std::string(c.name) + ": The " + c.format + " data is damaged or cut short.\n");
      }
      const RunResult piped =
          RunCli({"copy", "-j", threads, "-", "-o", "out.bmp"}, dir.path(), FromStdin(dir / c.name));
      EXPECT_EQ(piped.status, 1);
      EXPECT_EQ(piped.err, std::string("(standard input): The ") + c.format + " data is damaged or cut short.\n");
    }
  // What is whole is read: a JPEG that lacks only its end marker, the
  // palette TIFF with its colour map, from a file and a pipe alike.
  WriteBytes(dir / "no_marker.jpg", Cut(jpeg, jpeg.size() - 2));
  for (const char* name : {"whole.jpg", "no_marker.jpg", "palette.tif"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(RunCli({"copy", name, "-o", "file.bmp"}, dir.path()).status, 0);
    ASSERT_EQ(RunCli({"copy", "-", "-o", "piped.bmp"}, dir.path(), FromStdin(dir / name)).status, 0);
    EXPECT_EQ(ReadBytes(dir / "file.bmp"), ReadBytes(dir / "piped.bmp"));
  }
  EXPECT_EQ(ReadBytes(dir / "file.bmp").size(), 54u + 40u * 3u * 30u);
}

// A TIFF whose directories come before its pixels (as exiftool writes it)
// on standard input: read with its EXIF, as the same file by name.
TEST(CliCodecChecks, TiffOnAPipeIsReadAsTheFileByName) {
  TempDir dir;
  SaveWithVips(Ramp(400, 300), dir / "photo.jpg");  // more than the tool reads before the module
  ASSERT_TRUE(Shell(dir.path(), "exiftool -q -overwrite_original '-DateTimeOriginal=2021:05:06 07:08:09' photo.jpg"));
  ASSERT_EQ(RunCli({"copy", "photo.jpg", "-o", "photo.tif"}, dir.path()).status, 0);
  ASSERT_TRUE(Shell(dir.path(), "exiftool -q -overwrite_original -Make=Acme -Model=Cam2 photo.tif"));
  const Bytes tiff = ReadBytes(dir / "photo.tif");
  ASSERT_EQ(std::vector<int>(tiff.begin() + 4, tiff.begin() + 8), (std::vector<int>{8, 0, 0, 0}));
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    ASSERT_EQ(RunCli({"copy", "-j", threads, "photo.tif", "-o", "file.jpg"}, dir.path()).status, 0);
    const RunResult piped =
        RunCli({"copy", "-j", threads, "-", "-o", "piped.jpg"}, dir.path(), FromStdin(dir / "photo.tif"));
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(ReadBytes(dir / "file.jpg"), ReadBytes(dir / "piped.jpg"));
    EXPECT_EQ(ShellOutput(dir.path(), "exiftool -s3 -f -DateTimeOriginal -Make -Model piped.jpg"),
              "2021:05:06 07:08:09\nAcme\nCam2\n");
  }
}

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

// Far below what the claims would take, above the tool's own.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kFewMegabytesKb = 400 << 10;  // shadow memory included
#else
constexpr long kFewMegabytesKb = 100 << 10;
#endif

// `bytes` with a big-endian number of `size` bytes put at `at`.
void PutBig(Bytes& bytes, std::size_t at, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
}

std::size_t Find(const Bytes& bytes, std::string_view what) {
  const auto at = std::search(bytes.begin(), bytes.end(), what.begin(), what.end(),
                              [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
  return static_cast<std::size_t>(at - bytes.begin());
}

// Pictures that decoders hold whole, of a few hundred bytes each, whose
// headers claim far more than the budget given: refused from the header, in
// a few MB, with one line naming the option; a picture whose encoder holds
// it whole (WebP) too, before it starts; a TIFF on a pipe held as it is read.
TEST(CliCodecMemory, WholePicturesOverTheBudgetAreRefusedFromTheirHeader) {
  TempDir dir;
  SaveWithVips(Ramp(4, 4), dir / "tiny.webp", "[lossless]");
  SaveWithVips(Ramp(4, 4), dir / "tiny.jpg", "[interlace]");
  SaveWithVips(Ramp(4, 4), dir / "tiny.png", "[interlace]");
  // WebP: the extended header's canvas and the lossless stream's size, 16383 a side.
  Bytes webp = ReadBytes(dir / "tiny.webp");
  ASSERT_EQ(Find(webp, "VP8X"), 12u);
  for (const std::size_t at : {24u, 27u}) {
    webp[at] = 0xFE;
    webp[at + 1] = 0x3F;
    webp[at + 2] = 0;
  }
  const std::size_t lossless = Find(webp, "VP8L") + 9;
  ASSERT_EQ(webp[lossless - 1], 0x2F);
  // 14 bits each of width - 1 and height - 1, then alpha and version.
  const std::uint32_t sizes = 16382u | 16382u << 14 | (std::uint32_t{webp[lossless + 3]} & 0xF0) << 24;
  for (int i = 0; i < 4; ++i) webp[lossless + i] = static_cast<std::uint8_t>(sizes >> (8 * i));
  WriteBytes(dir / "claims.webp", webp);
  // A progressive JPEG's frame header: 20000 x 15000.
  Bytes jpeg = ReadBytes(dir / "tiny.jpg");
  const std::size_t frame = Find(jpeg, "\xFF\xC2");
  ASSERT_LT(frame, jpeg.size());
  PutBig(jpeg, frame + 5, 15000, 2);
  PutBig(jpeg, frame + 7, 20000, 2);
  WriteBytes(dir / "claims.jpg", jpeg);
  // An interlaced PNG's header: 16000 x 16000.
  Bytes png = ReadBytes(dir / "tiny.png");
  PutBig(png, 16, 16000, 4);
  PutBig(png, 20, 16000, 4);
  PutBig(png, 29, Crc32(png.data() + 12, 17), 4);
  WriteBytes(dir / "claims.png", png);
  // A GIF of one colour, 6000 x 6000, in 25 KB.
  ASSERT_TRUE(Shell(dir.path(), "vips black claims.gif 6000 6000"));
  const std::string over = " of memory, more than the limit of 100 MiB; --max-memory raises it.\n";
  const struct {
    const char* name;
    const char* mib;
  } cases[] = {{"claims.webp", "2048"}, {"claims.jpg", "1717"}, {"claims.png", "977"}, {"claims.gif", "172"}};
  for (const auto& c : cases)
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string(c.name) + " -j " + threads);
      const RunResult r = RunCli({"copy", "-j", threads, "--max-memory", "100", c.name, "-o", "out.bmp"}, dir.path());
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err,
                std::string(c.name) + ": Reading or writing the picture whole would take " + c.mib + " MiB" + over);
      EXPECT_LT(r.peak_kb, kFewMegabytesKb);
      const RunResult piped = RunCli({"copy", "-j", threads, "--max-memory", "100", "-", "-o", "out.bmp"}, dir.path(),
                                     FromStdin(dir / c.name));
      EXPECT_EQ(piped.err, "(standard input): Reading or writing the picture whole would take " + std::string(c.mib) +
                               " MiB" + over);
    }
  EXPECT_FALSE(fs::exists(dir / "out.bmp"));

  // Writers that hold the whole picture, refused before they start: WebP's
  // encoder up to 38 bytes a pixel, libvips' GIF writer 15.
  SaveWithVips(Ramp(1000, 600), dir / "photo.png");
  const struct {
    const char* output;
    const char* limit;
    const char* mib;
  } writers[] = {{"out.webp", "20", "22"}, {"out.gif", "5", "9"}};
  for (const auto& w : writers) {
    SCOPED_TRACE(w.output);
    const RunResult refused = RunCli({"cmy", "--max-memory", w.limit, "photo.png", "-o", w.output}, dir.path());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, std::string("photo.png: Reading or writing the picture whole would take ") + w.mib +
                               " MiB of memory, more than the limit of " + w.limit + " MiB; --max-memory raises it.\n");
    EXPECT_FALSE(fs::exists(dir / w.output));
    ASSERT_EQ(RunCli({"cmy", "--max-memory", "30", "photo.png", "-o", w.output}, dir.path()).status, 0);
  }
  // A TIFF on a pipe is held whole as it is read: within the budget, or
  // refused once it would go past it.
  SaveWithVips(Ramp(1000, 600), dir / "photo.tif");
  ASSERT_GT(fs::file_size(dir / "photo.tif"), 1u << 20);
  RunResult r = RunCli({"copy", "--max-memory", "1", "-", "-o", "out.bmp"}, dir.path(), FromStdin(dir / "photo.tif"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "(standard input): Reading or writing the picture whole would take 2 MiB of memory, more than the "
            "limit of 1 MiB; --max-memory raises it.\n");
  EXPECT_EQ(RunCli({"copy", "--max-memory", "1", "photo.tif", "-o", "out.bmp"}, dir.path()).status, 0);
  EXPECT_EQ(
      RunCli({"copy", "--max-memory", "2", "-", "-o", "out.bmp"}, dir.path(), FromStdin(dir / "photo.tif")).status, 0);
}

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

// The tool run under `ulimit -v kib`, killed if it has not ended in 60 s (a
// hang shows as a signal).
RunOptions UnderAddressSpaceLimit(const std::string& kib) {
  RunOptions options;
  options.wrapper = {"/bin/sh", "-c", "ulimit -v " + kib + "; exec timeout -s KILL 60 \"$0\" \"$@\""};
  return options;
}

// Under an address-space limit (ulimit -v, as containers and batch systems
// set) every format to every writer, at every -j, ends in exit 0 or in one
// line of ours with exit 1, never by a signal or a hang (GLib's allocation
// failure, a bad_alloc on a thread of libde265's, libde265's threads waiting
// for each other), and the limit is named as memory, never as a missing
// install or damaged data.
TEST(CliCodecLimits, AnAddressSpaceLimitEndsInOneLineNeverASignal) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than any cap";
#endif
  TempDir dir;
  SaveWithVips(Ramp(600, 400), dir / "in.png");
  SaveWithVips(Ramp(600, 400), dir / "in.jpg");
  SaveWithVips(Ramp(600, 400), dir / "in.webp", "[lossless]");
  std::vector<std::string> inputs{"in.png", "in.jpg", "in.webp"};
  if (std::system(("cd '" + dir.path().string() + "' && vips copy in.png in.heic >/dev/null 2>&1").c_str()) == 0)
    inputs.push_back("in.heic");
  int written = 0;
  for (const std::string& input : inputs)
    for (const char* output : {"out.bmp", "out.webp"})
      for (const char* limit : {"100000", "160000", "230000"})
        for (const char* threads : {"1", "4"}) {
          SCOPED_TRACE(input + " to " + output + " under ulimit -v " + limit + " at -j " + threads);
          const RunResult r =
              RunCli({"cmy", "-j", threads, input, "-o", output}, dir.path(), UnderAddressSpaceLimit(limit));
          ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << " " << r.err;
          if (r.status == 0) {
            ++written;
            EXPECT_EQ(r.err, "");
            continue;
          }
          EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
          EXPECT_EQ(r.err.find("not installed"), std::string::npos) << r.err;
          EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
          EXPECT_EQ(r.err.rfind(input + ": ", 0), 0u) << r.err;
        }
  // The limits are not all too tight for work.
  EXPECT_GT(written, 0);
}

// The same in fine steps, from a limit that leaves the tool no room to
// start up to the first that writes: the narrow bands between "the module
// loads" and "a picture fits" are where a library's first allocation (its
// classes, a thread's stack, a coder's state) met the limit inside GLib.
// At -j 1: with libvips' thread pools at -j 4, a few runs in a thousand
// near the limit still wait for ever inside libvips 8.14's sink (see the
// README), which no check of ours yet keeps out.
TEST(CliCodecLimits, AddressSpaceLimitsInFineStepsEndInOneLineNeverASignal) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than any cap";
#endif
  TempDir dir;
  SaveWithVips(Ramp(600, 400), dir / "in.png");
  SaveWithVips(Ramp(600, 400), dir / "in.webp", "[lossless]");
  struct Case {
    std::string input;
    const char* output;
    const char* threads;
  };
  const std::vector<Case> cases{{"in.png", "out.webp", "1"}, {"in.webp", "out.jpg", "1"}};
  for (const Case& c : cases) {
    int written = 0;
    for (int limit = 90000; limit <= 600000 && written < 2; limit += 2000) {
      SCOPED_TRACE(c.input + " to " + c.output + " under ulimit -v " + std::to_string(limit) + " at -j " + c.threads);
      const RunResult r = RunCli({"cmy", "-j", c.threads, c.input, "-o", c.output}, dir.path(),
                                 UnderAddressSpaceLimit(std::to_string(limit)));
      ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << " " << r.err;
      if (r.status == 0) {
        ++written;
        continue;
      }
      // A thread's stack is address space too: where one cannot be mapped,
      // that is the line.
      ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
      EXPECT_TRUE(r.err == c.input + ": Out of memory.\n" || r.err.rfind(c.input + ": Cannot start a thread: ", 0) == 0)
          << r.err;
    }
    EXPECT_EQ(written, 2) << c.input << " to " << c.output << " was never written";
  }
}

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

// A picture turned by its EXIF orientation is held by libvips, in a
// temporary file above its disc threshold (made small here): where that
// file cannot be written ($TMPDIR missing, or not a folder) the line says
// so, not that the picture is damaged; with a folder it is read.
TEST(CliCodecLimits, ATemporaryFileThatCannotBeWrittenIsSaidAsSuch) {
  TempDir dir;
  SaveWithVips(Ramp(300, 200), dir / "turned.jpg", "", 6);
  WriteBytes(dir / "a_file", std::string("x"));
  const struct {
    std::string folder, reason;
  } cases[] = {{(dir / "missing").string(), "No such file or directory"},
               {(dir / "a_file").string(), "Not a directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const RunResult r = RunCli({"copy", "turned.jpg", "-o", "out.bmp"}, dir.path(),
                               WithEnv({{"TMPDIR", c.folder}, {"VIPS_DISC_THRESHOLD", "1k"}}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "turned.jpg: Cannot write libvips' temporary file in " + c.folder + ": " + c.reason + ".\n");
  }
  fs::create_directory(dir / "tmp");
  const RunResult r = RunCli({"copy", "turned.jpg", "-o", "out.bmp"}, dir.path(),
                             WithEnv({{"TMPDIR", (dir / "tmp").string()}, {"VIPS_DISC_THRESHOLD", "1k"}}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(picture::ReadBmp(ReadBytes(dir / "out.bmp")).Width(), 200);
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

// A sound TIFF whose tiles libvips refuses (libtiff reads them) is said as
// that, from a file and from a pipe, not as damaged data.
TEST(CliCodecChecks, TilesLibvipsDoesNotReadAreNamed) {
  TempDir dir;
  SaveWithVips(Ramp(60, 40), dir / "in.png");
  ASSERT_TRUE(
      Shell(dir.path(),
            "vips tiffsave in.png tiled.tif --tile --tile-width 16384 --tile-height 16384 --compression deflate"));
  const std::string line = ": The TIFF's tiles of 16384 × 16384 pixels are larger than libvips reads.\n";
  RunResult r = RunCli({"copy", "tiled.tif", "-o", "out.bmp"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tiled.tif" + line);
  r = RunCli({"copy", "-", "-o", "out.bmp"}, dir.path(), FromStdin(dir / "tiled.tif"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "(standard input)" + line);
}

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

// No thread can start (the user's process limit reached; as root, as the
// user nobody): a picture that streams is read on the calling thread at
// every -j and gives the file the free run gives; what libvips can only do
// on threads of its own (a reader that holds the whole picture, its
// writers) ends in one line, never a signal. The tool and its module are
// copied where that user can run them, whatever the build folder allows.
TEST(CliCodecLimits, ThreadsThatCannotStartMeanTheCallingThreadOrOneLine) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  fs::create_directory(dir / "bin");
  fs::copy_file(QUELLMARK_CLI_PATH, dir / "bin/quellmark-cli");
  fs::copy_file(fs::path(QUELLMARK_CLI_PATH).parent_path() / "quellmark-cli-vips.so",
                dir / "bin/quellmark-cli-vips.so");
  fs::permissions(dir / "bin", fs::perms::all);
  SaveWithVips(Ramp(37, 23), dir / "in.png");
  SaveWithVips(Ramp(37, 23), dir / "in.webp", "[lossless]");
  for (const char* name : {"in.png", "in.webp"}) fs::permissions(dir / name, fs::perms::all);
  const std::string as_limited = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  RunOptions limited;
  limited.wrapper = {"/bin/sh", "-c",
                     "exec " + as_limited + "prlimit --nproc=1 '" + (dir / "bin/quellmark-cli").string() + "' \"$@\""};
  // (The leak checker needs a thread of its own at the end.)
  const char* asan = std::getenv("ASAN_OPTIONS");
  limited.env = {{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}};
  ASSERT_EQ(RunCli({"copy", "in.png", "-o", "free.bmp"}, dir.path()).status, 0);
  for (const char* threads : {"1", "2", "4"}) {
    SCOPED_TRACE(threads);
    fs::remove(dir / "out.bmp");
    const RunResult r = RunCli({"copy", "-j", threads, "in.png", "-o", "out.bmp"}, dir.path(), limited);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadBytes(dir / "out.bmp"), ReadBytes(dir / "free.bmp"));
    for (const auto& [input, output] : {std::pair{"in.webp", "out.bmp"}, std::pair{"in.png", "out.png"}}) {
      SCOPED_TRACE(std::string(input) + " to " + output);
      const RunResult refused = RunCli({"copy", "-j", threads, input, "-o", output}, dir.path(), limited);
      EXPECT_EQ(refused.status, 1);
      EXPECT_EQ(refused.err, std::string(input) + ": Cannot start a thread: Resource temporarily unavailable.\n");
    }
  }
}

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

// A thread limit of a few processes (RLIMIT_NPROC, in a user namespace of
// the test's own, where no other process of the user counts): the
// libraries' own threads are fitted to it (dav1d decodes on the calling
// thread, x265 encodes with a pool of one, libimagequant's OpenMP team is
// the calling thread), so a picture is written as it is without the limit
// or its run ends in the one line of the thread limit: never by a signal, a
// hang or a library's own message (libgomp's), and never as damaged data
// (dav1d's threads not starting). Each row sits at its boundary: one thread
// fewer and the file is refused.
TEST(CliCodecLimits, ThreadsFittedToAFewProcessesWriteEveryFormat) {
  if (!fs::exists("/usr/bin/unshare") || !fs::exists("/usr/bin/prlimit") ||
      std::system("unshare -U -r true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs user namespaces (unshare -U) for a process limit of the test's own";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const fs::path tool = CopyOfToolIn(dir.path());
  SaveWithVips(Ramp(300, 200), dir / "in.png");
  ASSERT_TRUE(Shell(dir.path(), "vips copy in.png in.heic && vips copy in.png in.avif && chmod a+r in.*"));
  // As root, a user of no processes: root's are not counted against it.
  const std::string as_user = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const auto limited = [&](int processes) {
    RunOptions options;
    options.tool = tool;
    options.wrapper = {"/bin/sh", "-c",
                       "exec timeout -s KILL 60 " + as_user +
                           "unshare -U -r prlimit --nproc=" + std::to_string(processes) + " \"$0\" \"$@\""};
    // (The leak checker needs a thread of its own at the end.)
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env = {{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}};
    return options;
  };
  const struct {
    const char* input;
    const char* output;
    int refused_at;  // the most processes that still give the thread line
    int written_at;  // the fewest that write the picture
  } rows[] = {
      // The readers that hold the whole picture: a libvips worker and its
      // write-behind thread, no decoder thread.
      {"in.avif", "out.bmp", 2, 3},
      {"in.heic", "out.bmp", 2, 3},
      // The writers: the tool's writing thread, libvips' worker and two
      // write-behind threads, and no thread of the encoder's beyond them
      // (GIF's writer now and then one more, for a moment), but libaom's
      // three, and x265's two with room for a reader's pipeline beside
      // them, had before the file is written.
      {"in.png", "out.gif", 4, 6},
      {"in.png", "out.heic", 9, 10},
      {"in.png", "out.avif", 7, 8},
      {"in.png", "out.png", 4, 5},
      {"in.png", "out.jpg", 4, 5},
      {"in.png", "out.tif", 4, 5},
      {"in.png", "out.webp", 4, 5},
  };
  const std::string thread_line = ": Cannot start a thread: Resource temporarily unavailable.\n";
  const auto decoded = [&](const std::string& name) {
    const RunResult r = RunCli({"copy", name, "-o", "decoded.bmp"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadBytes(dir / "decoded.bmp");
  };
  for (const auto& row : rows) {
    const std::string free_name = std::string("free-") + row.output;
    ASSERT_EQ(RunCli({"copy", row.input, "-o", free_name}, dir.path()).status, 0);
    for (const int processes : {row.refused_at, row.written_at, row.written_at + 2}) {
      SCOPED_TRACE(std::string(row.input) + " to " + row.output + ", " + std::to_string(processes) + " processes");
      fs::remove(dir / row.output);
      const RunResult r = RunCli({"copy", "-j", "1", row.input, "-o", row.output}, dir.path(), limited(processes));
      if (processes == row.refused_at) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, row.input + thread_line);
        continue;
      }
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      // The same picture (HEIF's and AVIF's coders, lossless, lay out their
      // bytes by their threads).
      EXPECT_EQ(decoded(row.output), decoded(free_name));
    }
  }
  // At -j 2 and 3 the reader's pipeline and the writer's start their
  // threads at once: the same picture, or the one line (libaom leaving a
  // file without its picture, the reader's failure called damaged data).
  for (const char* output : {"out.avif", "out.heic", "out.tif", "out.webp"}) {
    for (const char* jobs : {"2", "3"}) {
      for (const int processes : {6, 7, 9, 12}) {
        SCOPED_TRACE(std::string("in.png to ") + output + " at -j " + jobs + ", " + std::to_string(processes) +
                     " processes");
        fs::remove(dir / output);
        const RunResult r = RunCli({"copy", "-j", jobs, "in.png", "-o", output}, dir.path(), limited(processes));
        ASSERT_TRUE(r.status == 0 || r.err == "in.png" + thread_line) << r.status << " " << r.err;
        if (r.status == 0) {
          EXPECT_EQ(decoded(output), decoded(std::string("free-") + output));
        }
      }
    }
  }
  // At every -j a reader is fitted likewise: the picture, or the one line
  // (libwebp's decoding thread not starting read as damaged data).
  SaveWithVips(Ramp(600, 200), dir / "in.webp");  // lossy: its filtering on a thread of its own
  for (const char* input : {"in.avif", "in.heic", "in.png", "in.webp"}) {
    ASSERT_EQ(RunCli({"copy", input, "-o", "free.bmp"}, dir.path()).status, 0);
    for (const char* jobs : {"2", "3", "4"}) {
      for (const int processes : {3, 4, 5, 6, 7, 9}) {
        SCOPED_TRACE(std::string(input) + " at -j " + jobs + ", " + std::to_string(processes) + " processes");
        fs::remove(dir / "out.bmp");
        const RunResult r = RunCli({"copy", "-j", jobs, input, "-o", "out.bmp"}, dir.path(), limited(processes));
        ASSERT_TRUE(r.status == 0 || r.err == input + thread_line) << r.status << " " << r.err;
        if (r.status == 0) {
          EXPECT_EQ(ReadBytes(dir / "out.bmp"), ReadBytes(dir / "free.bmp"));
        }
      }
    }
  }
}

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

// Few descriptors (ulimit -n), a batch at several -j: a file whose
// descriptor libvips cannot duplicate, or that cannot be opened or created,
// fails in one line naming the open-files limit, never as damaged data
// (libvips 8.14 reads on from no descriptor when its duplicate fails), and
// every other file is written as without the limit.
TEST(CliCodecLimits, FewDescriptorsAreTheOpenFilesLimitNeverDamagedData) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' checks open descriptors of their own (UBSan's vptr check a pipe)";
#endif
  TempDir dir;
  SaveWithVips(Ramp(120, 80), dir / "a.jpg");
  SaveWithVips(Ramp(80, 120), dir / "b.jpg");
  SaveWithVips(Ramp(90, 60), dir / "c.png");
  SaveWithVips(Ramp(60, 90), dir / "d.webp", "[lossless]");
  SaveWithVips(Ramp(70, 50), dir / "e.gif");
  const std::vector<std::string> inputs{"a.jpg", "b.jpg", "c.png", "d.webp", "e.gif"};
  fs::create_directory(dir / "free");
  std::vector<std::string> args{"cmy"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  args.insert(args.end(), {"-o", "free"});
  ASSERT_EQ(RunCli(args, dir.path()).status, 0);
  int refused = 0;
  for (int descriptors = 11; descriptors <= 20; ++descriptors) {
    for (const char* jobs : {"3", "4"}) {
      SCOPED_TRACE("ulimit -n " + std::to_string(descriptors) + ", -j " + jobs);
      fs::remove_all(dir / "out");
      fs::create_directory(dir / "out");
      RunOptions limited;
      limited.wrapper = {"/bin/sh", "-c", "ulimit -n " + std::to_string(descriptors) + "; exec \"$0\" \"$@\""};
      std::vector<std::string> run{"cmy", "-j", jobs};
      run.insert(run.end(), inputs.begin(), inputs.end());
      run.insert(run.end(), {"-o", "out"});
      const RunResult r = RunCli(run, dir.path(), limited);
      ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << " " << r.err;
      std::set<std::string> failed;
      for (const std::string& line : Lines(r.err)) {
        EXPECT_TRUE(line.ends_with("Too many open files.")) << line;
        failed.insert(line.substr(0, line.find(':')));
      }
      refused += static_cast<int>(failed.size());
      for (const std::string& input : inputs) {
        if (!failed.contains(input)) {
          EXPECT_EQ(ReadBytes(dir / "out" / input), ReadBytes(dir / "free" / input)) << input;
        }
      }
    }
  }
  // The limits are tight enough to refuse some.
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace cli_test
