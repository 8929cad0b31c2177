// Nothing a file can claim: a picture of more pixels than --max-pixels is
// refused from its header, data that ends before its pixels do is refused in
// every format, and standard input of any format is read as a stream. Each in
// a few MB, whatever the file claims; peak memory is the child's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <thread>

#include "bmp_test_support.h"
#include "cli_test_support.h"
#include "files/bmp_files.h"
#include "picture/bmp_writer.h"

namespace cli_test {
namespace {

using picture::Picture;

// Far below what the claims would take (4 to 9 GB), far above the tool's own.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kBoundKb = 400 << 10;  // shadow memory included
#else
constexpr long kBoundKb = 200 << 10;
#endif

std::string TooMany(int width, int height, const std::string& limit = "400000000") {
  return "The picture is " + std::to_string(width) + " × " + std::to_string(height) +
         " pixels, more than the limit of " + limit + "; --max-pixels raises it.";
}

// A GIF whose one frame claims width x height pixels and holds a code or two.
Bytes ClaimingGif(int width, int height) {
  const auto w0 = static_cast<std::uint8_t>(width), w1 = static_cast<std::uint8_t>(width >> 8);
  const auto h0 = static_cast<std::uint8_t>(height), h1 = static_cast<std::uint8_t>(height >> 8);
  Bytes gif{'G', 'I', 'F', '8', '9', 'a', w0, w1, h0, h1, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF};
  const Bytes frame{',', 0, 0, 0, 0, w0, w1, h0, h1, 0, 2, 2, 0x44, 0x01, 0, ';'};
  gif.insert(gif.end(), frame.begin(), frame.end());
  return gif;
}

// A real JPEG's header with its frame claiming width x height, 16 bytes of
// scan data, and the end marker.
Bytes ClaimingJpeg(const fs::path& dir, int width, int height) {
  SaveWithVips({8, 8, 1, false, std::vector<std::uint16_t>(64, 128)}, dir / "seed.jpg");
  const Bytes seed = ReadBytes(dir / "seed.jpg");
  Bytes jpeg(seed.begin(), seed.begin() + 2);
  for (std::size_t at = 2; at + 4 <= seed.size();) {
    const std::uint8_t marker = seed[at + 1];
    const std::size_t length = static_cast<std::size_t>(seed[at + 2] << 8 | seed[at + 3]);
    Bytes segment(seed.begin() + static_cast<std::ptrdiff_t>(at),
                  seed.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      segment[5] = static_cast<std::uint8_t>(height >> 8);
      segment[6] = static_cast<std::uint8_t>(height);
      segment[7] = static_cast<std::uint8_t>(width >> 8);
      segment[8] = static_cast<std::uint8_t>(width);
    }
    jpeg.insert(jpeg.end(), segment.begin(), segment.end());
    at += 2 + length;
    if (marker == 0xDA) {
      jpeg.insert(jpeg.end(), seed.begin() + static_cast<std::ptrdiff_t>(at),
                  seed.begin() + static_cast<std::ptrdiff_t>(std::min(at + 16, seed.size() - 2)));
      break;
    }
  }
  jpeg.insert(jpeg.end(), {0xFF, 0xD9});
  return jpeg;
}

// The 54 bytes of a 24-bit BMP's headers, claiming width x height, no pixels.
Bytes ClaimingBmp(std::int32_t width, std::int32_t height) {
  Bytes bmp(54, 0);
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put(2, 54);
  put(10, 54);
  put(14, 40);
  put(18, static_cast<std::uint32_t>(width));
  put(22, static_cast<std::uint32_t>(height));
  bmp[26] = 1;
  bmp[28] = 24;
  return bmp;
}

// Noise, so that every format's data runs through the whole file.
Pixels Noise(int w, int h) {
  Pixels p{w, h, 3, false, {}};
  std::mt19937 random(7);
  for (int i = 0; i < w * h * 3; ++i) p.values.push_back(static_cast<std::uint16_t>(random() & 0xFF));
  return p;
}

// Crafted files of a few bytes claiming pictures of up to 37000 x 37000: the
// large claims are over the default limit, the others cut short; each ends in
// its line, exit 1 and nothing written, from a file and from standard input.
TEST(CliClaims, TinyFilesAreRefusedInFewMegabytes) {
  TempDir dir;
  const struct {
    const char* name;
    Bytes bytes;
    std::string message;
  } cases[] = {
      {"claims_37000_square.gif", ClaimingGif(37000, 37000), TooMany(37000, 37000)},
      {"claims_37000_square.jpg", ClaimingJpeg(dir.path(), 37000, 37000), TooMany(37000, 37000)},
      {"claims_50000_square.bmp", ClaimingBmp(50000, -50000), TooMany(50000, 50000)},
      {"claims_3000_square_no_data.gif", ClaimingGif(3000, 3000), "The GIF data is damaged or cut short."},
      {"claims_3000_square_16_scan_bytes.jpg", ClaimingJpeg(dir.path(), 3000, 3000),
       "The JPEG data is damaged or cut short."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir / c.name, c.bytes);
    EXPECT_LT(c.bytes.size(), 1024u);
    for (const bool from_stdin : {false, true}) {
      const RunResult r = from_stdin ? RunCli({"cmy", "-", "-o", "out.bmp"}, dir.path(), FromStdin(dir / c.name))
                                     : RunCli({"cmy", c.name, "-o", "out.bmp"}, dir.path());
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, (from_stdin ? std::string("(standard input)") : std::string(c.name)) + ": " + c.message + "\n");
      EXPECT_FALSE(fs::exists(dir / "out.bmp"));
      EXPECT_LT(r.peak_kb, kBoundKb);
    }
  }
  // Over the limit raised, the 37000 x 37000 claims are what they are: cut
  // short, found so before their pixels' memory is touched.
  for (const char* name : {"claims_37000_square.gif", "claims_37000_square.jpg"}) {
    SCOPED_TRACE(name);
    const RunResult r = RunCli({"cmy", "--max-pixels", "2000000000", name, "-o", "out.bmp"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("data is damaged or cut short."), std::string::npos) << r.err;
    EXPECT_LT(r.peak_kb, kBoundKb);
  }
}

// The limit holds for every format and path (the whole picture, a BMP in
// bands, copy into a BMP file, standard input), and at exactly the limit a
// picture is read.
TEST(CliClaims, MaxPixelsRefusesAboveAndAdmitsAtTheLimit) {
  TempDir dir;
  SaveWithVips(Noise(20, 20), dir / "small.png");
  files::SaveBmpFile(Gradient(20, 20), (dir / "small.bmp").string());
  files::SaveBmpFile(Gradient(200, 200), (dir / "banded.bmp").string());  // past 64 KiB: read in bands
  const struct {
    std::vector<std::string> args;
    const char* input;  // as standard input, else none
    std::string name;
    int width;
  } cases[] = {
      {{"cmy", "small.png", "-o", "out.bmp"}, nullptr, "small.png", 20},
      {{"copy", "small.png", "-o", "out.bmp"}, nullptr, "small.png", 20},  // decoded into the file
      {{"rgb", "small.bmp", "-o", "out.png"}, nullptr, "small.bmp", 20},
      {{"cmy", "banded.bmp", "-o", "out.bmp"}, nullptr, "banded.bmp", 200},
      {{"copy", "banded.bmp", "-o", "out.bmp"}, nullptr, "banded.bmp", 200},
      {{"cmy", "-", "-o", "out.bmp"}, "small.png", "(standard input)", 20},
      {{"cmy", "-", "-o", "out.bmp"}, "small.bmp", "(standard input)", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + (c.input ? std::string(" < ") + c.input : ""));
    const auto run = [&](std::vector<std::string> extra) {
      std::vector<std::string> args = c.args;
      args.insert(args.end(), extra.begin(), extra.end());
      return c.input ? RunCli(args, dir.path(), FromStdin(dir / c.input)) : RunCli(args, dir.path());
    };
    const std::string limit = std::to_string(c.width * c.width);
    const std::string below = std::to_string(c.width * c.width - 1);
    const RunResult refused = run({"--max-pixels", below});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, c.name + ": " + TooMany(c.width, c.width, below) + "\n");
    EXPECT_FALSE(fs::exists(dir / "out.bmp") || fs::exists(dir / "out.png"));
    for (const auto& extra : {std::vector<std::string>{"--max-pixels", limit}, std::vector<std::string>{}}) {
      const RunResult admitted = run(extra);
      EXPECT_EQ(admitted.status, 0) << admitted.err;
      fs::remove(dir / "out.bmp");
      fs::remove(dir / "out.png");
    }
  }
  for (const char* bad : {"0", "-5", "abc", "1e9", "", "18446744073709551616"}) {
    SCOPED_TRACE(bad);
    const RunResult r = RunCli({"copy", "--max-pixels", bad, "small.png", "-o", "out.bmp"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--max-pixels needs a number"), std::string::npos) << r.err;
  }
  EXPECT_NE(RunCli({"--help"}, dir.path()).out.find("--max-pixels N"), std::string::npos);
}

// A BMP of 300 x 200 pixels: 24-bit bottom-up, 8-bit top-down, or RLE8.
Bytes NoiseBmp(const std::string& form) {
  test_support::BmpBuilder bmp;
  bmp.width = 300;
  bmp.height = form == "td" ? -200 : 200;
  std::mt19937 random(7);
  if (form == "24") {
    bmp.pixels.resize(900 * 200);
    for (auto& b : bmp.pixels) b = static_cast<std::uint8_t>(random());
    return bmp.Bytes();
  }
  bmp.bits_per_pixel = 8;
  for (int i = 0; i < 256; ++i)
    bmp.colour_table.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(random()), 9, 0});
  if (form == "td") {
    bmp.pixels.resize(300 * 200);
    for (auto& b : bmp.pixels) b = static_cast<std::uint8_t>(random());
    return bmp.Bytes();
  }
  bmp.compression = 1;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 300; x += 30) bmp.pixels.insert(bmp.pixels.end(), {30, static_cast<std::uint8_t>(random())});
    bmp.pixels.insert(bmp.pixels.end(), {0, 0});
  }
  bmp.pixels.insert(bmp.pixels.end(), {0, 1});
  return bmp.Bytes();
}

// A file of each format cut short (its first 60 %) is refused, as a file
// and on standard input, at every thread count; the whole file followed on
// standard input by an endless run of zeros is read as far as the picture
// goes, in few MB.
TEST(CliClaims, EveryFormatCutShortIsRefusedAndStreamsEndWithThePicture) {
  TempDir dir;
  const Pixels noise = Noise(300, 200);
  struct Format {
    std::string file, name;
  };
  std::vector<Format> formats{
      {"v.png", "PNG"}, {"v.jpg", "JPEG"}, {"v.webp", "WebP"}, {"v.tif", "TIFF"}, {"v.gif", "GIF"}};
  for (const auto& f : formats) SaveWithVips(noise, dir / f.file, f.file == "v.webp" ? "[lossless]" : "");
  for (const char* form : {"24", "td", "rle"}) {
    WriteBytes(dir / (std::string(form) + ".bmp"), NoiseBmp(form));
    formats.push_back({std::string(form) + ".bmp", "BMP"});
  }
  if (std::system(("cd '" + dir.path().string() + "' && vips copy v.png v.avif >/dev/null 2>&1").c_str()) == 0)
    formats.push_back({"v.avif", "HEIF"});
  for (const auto& f : formats) {
    SCOPED_TRACE(f.file);
    const Bytes whole = ReadBytes(dir / f.file);
    WriteBytes(dir / "cut", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 6 / 10)));
    const std::string damaged = ": The " + f.name + " data is damaged or cut short.\n";
    RunResult r;
    for (const char* threads : {"1", "4"})
      for (const char* command : {"cmy", "copy"}) {
        SCOPED_TRACE(std::string(command) + " -j " + threads);
        r = RunCli({command, "-j", threads, "cut", "-o", "out.bmp"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "cut" + damaged);
        r = RunCli({command, "-j", threads, "-", "-o", "out.bmp"}, dir.path(), FromStdin(dir / "cut"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "(standard input)" + damaged);
        EXPECT_FALSE(fs::exists(dir / "out.bmp"));
      }

    ASSERT_EQ(RunCli({"cmy", f.file, "-o", "expected.bmp"}, dir.path()).status, 0);
    const fs::path fifo = dir / "stream";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      // Ends with EPIPE once the tool has closed the pipe (SIGPIPE ignored below).
      bool written = ::write(fd, whole.data(), whole.size()) == static_cast<ssize_t>(whole.size());
      const std::vector<std::uint8_t> zeros(1 << 16);
      while (written) written = ::write(fd, zeros.data(), zeros.size()) > 0;
      ::close(fd);
    });
    const auto old_handler = std::signal(SIGPIPE, SIG_IGN);
    r = RunCli({"cmy", "-", "-o", "out.bmp"}, dir.path(), FromStdin(fifo));
    writer.join();
    std::signal(SIGPIPE, old_handler);
    fs::remove(fifo);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadBytes(dir / "out.bmp") == ReadBytes(dir / "expected.bmp"));
    EXPECT_LT(r.peak_kb, kBoundKb);
    fs::remove(dir / "out.bmp");
  }
}

}  // namespace
}  // namespace cli_test
