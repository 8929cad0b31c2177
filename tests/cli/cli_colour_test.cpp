// Photos as cameras, phones and print shops make them: colour spaces and
// profiles brought into sRGB, metadata carried, lossy outputs that keep the
// stripes, and files read as far as they are whole. Fixtures are made at
// run time with the vips and exiftool commands.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string_view>

#include "cli_test_support.h"
#include "picture/bmp_reader.h"

namespace cli_test {
namespace {

// libvips, in this process, keeps what it loaded by the file's name: each
// file the tests read back has a name of its own.

// Runs a shell command in `dir`; true when it succeeds.
bool Shell(const fs::path& dir, const std::string& command) {
  return std::system(("cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ShellOutput(const fs::path& dir, const std::string& command) {
  const fs::path out = dir / "shell_output.txt";
  if (std::system(("cd '" + dir.string() + "' && " + command + " >shell_output.txt 2>/dev/null").c_str()) != 0)
    return "<failed>";
  return ReadText(out);
}

// Saturated and mid colours, greys and a ramp, in 8-bit sRGB.
Pixels Patches(int w, int h) {
  Pixels p{w, h, 3, false, {}};
  const std::uint16_t colours[][3] = {{30, 200, 60},   {255, 0, 0},  {0, 0, 255},    {250, 240, 20},
                                      {128, 128, 128}, {10, 10, 10}, {200, 60, 180}, {0, 255, 255}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto& c = colours[(x / 4 + y / 4) % 8];
      const auto shade = static_cast<std::uint16_t>((x * 7 + y * 3) % 32);
      p.values.insert(p.values.end(), {static_cast<std::uint16_t>(std::max(0, c[0] - shade)),
                                       static_cast<std::uint16_t>(std::max(0, c[1] - shade)),
                                       static_cast<std::uint16_t>(std::max(0, c[2] - shade))});
    }
  return p;
}

int LargestDifference(const std::vector<platform::TColor>& a, const std::vector<platform::TColor>& b) {
  if (a.size() != b.size()) return 1000;
  int largest = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    for (int shift : {0, 8, 16})
      largest = std::max(largest,
                         std::abs(static_cast<int>((a[i] >> shift) & 0xFF) - static_cast<int>((b[i] >> shift) & 0xFF)));
  return largest;
}

constexpr const char* kIcc = "/usr/share/color/icc";

// Every colour space and profile comes out as a colour-managed viewer shows
// it: within a level of libvips' own transform into sRGB (relative
// colorimetric from the embedded profile; CMYK without one through libvips'
// CMYK profile). Lab and linear-light float have no device profile: their
// own definitions, as libvips' colourspace has them, are the reference.
TEST(CliColour, EveryColourSpaceComesOutAsItIsMeant) {
  TempDir dir;
  SaveWithVips(Patches(40, 24), dir / "src.png");
  const std::string adobe = std::string(kIcc) + "/colord/AdobeRGB1998.icc";
  const std::string prophoto = std::string(kIcc) + "/colord/ProPhotoRGB.icc";
  const std::string gray = std::string(kIcc) + "/Gray.icc";
  const struct {
    const char* name;
    std::string make;       // makes `name` from src.png
    std::string reference;  // makes ref.png from `name`
  } cases[] = {
      {"adobe.jpg", "vips icc_transform src.png adobe.jpg[Q=100,subsample_mode=off] " + adobe, ""},
      {"p3.png", "vips icc_transform src.png p3.png p3", ""},
      {"prophoto16.tif", "vips icc_transform src.png prophoto16.tif " + prophoto + " --depth 16", ""},
      {"cmyk_tagged.jpg", "vips colourspace src.png t.v cmyk && vips copy t.v cmyk_tagged.jpg[Q=100]", ""},
      {"cmyk_untagged.tif", "vips colourspace src.png t.v cmyk && vips copy t.v cmyk_untagged.tif[strip]", ""},
      {"grey_tagged.png",
       "vips colourspace src.png t.v b-w && vips copy t.v grey_tagged.png && exiftool -q -overwrite_original "
       "'-icc_profile<=" +
           gray + "' grey_tagged.png",
       ""},
      {"grey16.png", "vips colourspace src.png grey16.png grey16", "vips colourspace grey16.png ref.png srgb"},
      {"lab.tif", "vips colourspace src.png lab.tif lab", "vips colourspace lab.tif ref.png srgb"},
      {"float.tif", "vips colourspace src.png float.tif scrgb", "vips colourspace float.tif ref.png srgb"},
      // Five bands: colour, then alpha (opaque) and a spot channel (0).
      {"five.tif", "vips bandjoin_const src.png five.tif '255 0'", "vips extract_band five.tif ref.png 0 --n 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Shell(dir.path(), c.make)) << c.make;
    const std::string reference =
        c.reference.empty() ? "vips icc_transform " + std::string(c.name) + " ref.png srgb --embedded" : c.reference;
    const std::string ref_name = std::string("ref_") + c.name + ".png";
    ASSERT_TRUE(Shell(dir.path(), reference + " && mv ref.png " + ref_name)) << reference;
    const RunResult r = RunCli({"copy", c.name, "-o", "out.bmp"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_LE(
        LargestDifference(Colours(picture::ReadBmp(ReadBytes(dir / "out.bmp"))), Colours(LoadWithVips(dir / ref_name))),
        1);
  }
  // An sRGB-tagged and an untagged picture are taken as they are.
  ASSERT_TRUE(Shell(dir.path(),
                    "vips copy src.png plain.png && vips copy src.png tagged.png && exiftool -q "
                    "-overwrite_original '-icc_profile<=" +
                        std::string(kIcc) + "/sRGB.icc' tagged.png"));
  for (const char* name : {"plain.png", "tagged.png"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(RunCli({"copy", name, "-o", "out.bmp"}, dir.path()).status, 0);
    EXPECT_EQ(Colours(picture::ReadBmp(ReadBytes(dir / "out.bmp"))), Colours(LoadWithVips(dir / "src.png")));
  }
}

// Outputs say they are sRGB; EXIF (upright), XMP and IPTC go along into the
// formats that hold them, and --strip leaves them all out.
TEST(CliMetadata, DatesCameraAndTextsAreCarried) {
  TempDir dir;
  SaveWithVips(Patches(30, 20), dir / "photo.jpg");
  ASSERT_TRUE(Shell(dir.path(),
                    "exiftool -q -overwrite_original '-DateTimeOriginal=2021:05:06 07:08:09' -Make=Acme "
                    "-Model=Cam1 -Orientation#=6 -XMP-dc:Title=Hello -IPTC:Keywords=stripes photo.jpg"));
  const std::string read =
      "exiftool -s3 -f -DateTimeOriginal -Make -Model -Orientation# -XMP-dc:Title -IPTC:Keywords -ProfileDescription ";
  const struct {
    const char* output;
    const char* expected;
  } cases[] = {
      {"out.jpg", "2021:05:06 07:08:09\nAcme\nCam1\n1\nHello\nstripes\nsRGB\n"},
      {"out.tif", "2021:05:06 07:08:09\nAcme\nCam1\n1\nHello\nstripes\nsRGB\n"},
      // PNG's IPTC would be a legacy text chunk, and WebP has no place for it.
      {"out.png", "2021:05:06 07:08:09\nAcme\nCam1\n1\nHello\n-\nsRGB\n"},
      {"out.webp", "2021:05:06 07:08:09\nAcme\nCam1\n1\nHello\n-\nsRGB\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const RunResult r = RunCli({"cmy", "photo.jpg", "-o", c.output}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ShellOutput(dir.path(), read + c.output), c.expected);
    // Turned upright: 20 wide, 30 high.
    EXPECT_EQ(LoadWithVips(dir / c.output).width, 20);
  }
  // Stripped: the pixels alone. No EXIF block at all, not even the one
  // libvips' JPEG and WebP writers make of their own (orientation,
  // resolution, colour space), no profile; TIFF keeps only the tags of its
  // own structure (its orientation among them).
  const std::string groups = "exiftool -a -s -G1 -EXIF:all -XMP:all -IPTC:all -ICC_Profile:all ";
  for (const char* output : {"bare.jpg", "bare.png", "bare.webp", "bare.tif", "near.webp"}) {
    SCOPED_TRACE(output);
    std::vector<std::string> args{"cmy", "--strip", "photo.jpg", "-o", output};
    if (std::string(output) == "near.webp") args.insert(args.end(), {"--quality", "90"});
    const RunResult stripped = RunCli(args, dir.path());
    ASSERT_EQ(stripped.status, 0) << stripped.err;
    EXPECT_EQ(ShellOutput(dir.path(), read + output),
              std::string(output) == "bare.tif" ? "-\n-\n-\n1\n-\n-\n-\n" : "-\n-\n-\n-\n-\n-\n-\n");
    const std::string tags = ShellOutput(dir.path(), groups + output + " | grep -v '^\\[IFD0\\]' || true");
    EXPECT_EQ(tags, "") << "nothing but a TIFF's own tags";
    EXPECT_EQ(LoadWithVips(dir / output).width, 20);
  }
  // A JPEG's and WebP's own IFD0 would be an EXIF block: none at all.
  for (const char* output : {"bare.jpg", "bare.webp", "bare.png"})
    EXPECT_EQ(ShellOutput(dir.path(), groups + output), "") << output;
}

// TIFF's EXIF and IPTC are added to the file libvips writes: its pixels
// stay as they are, whether it goes to a file or a pipe; a TIFF's own EXIF
// and IPTC are read and carried on, into JPEG too; the JPEG's thumbnail
// stays out, and metadata that cannot be read is left out without losing
// the picture.
TEST(CliMetadata, TiffGainsExifAndIptcAndKeepsItsPixels) {
  TempDir dir;
  SaveWithVips(Patches(48, 32), dir / "photo.jpg");
  SaveWithVips(Patches(8, 8), dir / "thumb.jpg");
  ASSERT_TRUE(Shell(dir.path(),
                    "exiftool -q -overwrite_original '-DateTimeOriginal=2021:05:06 07:08:09' -Make=Acme "
                    "-Model=Cam1 -GPSLatitude=48.1 -GPSLatitudeRef=N -IPTC:Keywords=stripes "
                    "'-ThumbnailImage<=thumb.jpg' photo.jpg"));
  const std::string read =
      "exiftool -s3 -f -DateTimeOriginal -Make -Model -GPSLatitudeRef -IPTC:Keywords -ThumbnailLength ";
  const char* carried = "2021:05:06 07:08:09\nAcme\nCam1\nNorth\nstripes\n-\n";
  ASSERT_EQ(RunCli({"cmy", "--strip", "photo.jpg", "-o", "bare.tif"}, dir.path()).status, 0);
  const auto pixels = Colours(LoadWithVips(dir / "bare.tif"));
  ASSERT_EQ(RunCli({"cmy", "photo.jpg", "-o", "file.tif"}, dir.path()).status, 0);
  ASSERT_TRUE(Shell(dir.path(), "'" QUELLMARK_CLI_PATH "' cmy photo.jpg --format tiff -o - | tee piped.tif"));
  // A TIFF input: its EXIF and IPTC are read back, into TIFF and JPEG.
  ASSERT_EQ(RunCli({"copy", "file.tif", "-o", "again.tif"}, dir.path()).status, 0);
  ASSERT_EQ(RunCli({"copy", "file.tif", "-o", "again.jpg"}, dir.path()).status, 0);
  for (const char* output : {"file.tif", "piped.tif", "again.tif", "again.jpg"}) {
    SCOPED_TRACE(output);
    EXPECT_EQ(ShellOutput(dir.path(), read + output), carried);
    if (std::string_view(output).ends_with(".tif")) {
      EXPECT_EQ(Colours(LoadWithVips(dir / output)), pixels);
    }
  }

  // Several at once: exiv2's shared parts are used from every thread.
  fs::create_directory(dir / "batch");
  std::vector<std::string> batch{"cmy", "-j", "4", "--format", "tiff", "-o", "batch"};
  for (int i = 0; i < 6; ++i) {
    const std::string name = "copy" + std::to_string(i) + ".jpg";
    fs::copy_file(dir / "photo.jpg", dir / name);
    batch.push_back(name);
  }
  const RunResult many = RunCli(batch, dir.path());
  ASSERT_EQ(many.status, 0) << many.err;
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(ShellOutput(dir.path(), read + "batch/copy" + std::to_string(i) + ".tif"), carried) << i;

  // An EXIF block whose first directory claims 65535 entries: the picture
  // is written, with what can be read of its metadata.
  Bytes jpeg = ReadBytes(dir / "photo.jpg");
  const std::string text(jpeg.begin(), jpeg.end());
  const std::size_t exif = text.find(std::string("Exif\0\0", 6));
  ASSERT_NE(exif, std::string::npos);
  const std::size_t tiff = exif + 6;
  const bool little = jpeg[tiff] == 'I';
  const std::size_t ifd = tiff + (little ? jpeg[tiff + 4] | jpeg[tiff + 5] << 8 : jpeg[tiff + 7] | jpeg[tiff + 6] << 8);
  jpeg[ifd] = jpeg[ifd + 1] = 0xFF;
  WriteBytes(dir / "bad_exif.jpg", jpeg);
  const RunResult r = RunCli({"cmy", "bad_exif.jpg", "-o", "bad_exif.tif"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Colours(LoadWithVips(dir / "bad_exif.tif")), pixels);
  EXPECT_EQ(ShellOutput(dir.path(), "exiftool -s3 -IPTC:Keywords bad_exif.tif"), "stripes\n");
}

// A TIFF with EXIF and IPTC is written as it is made and they go in after
// it: the memory of one without them, what exiftool reads back is the
// input's and the pixels are the same; where what goes in after the picture
// cannot be written, exit 1 and the old file.
TEST(CliMetadata, TiffWithExifAndIptcIsStreamed) {
  TempDir dir;
  // 36 MB of pixels, which the in-memory way would hold twice.
  constexpr long kPixelKb = 4000L * 3000 * 3 / 1024;
  const std::string description(3000, 'd');  // long enough to need blocks of its own
  ASSERT_TRUE(Shell(dir.path(),
                    "vips gaussnoise n.v 4000 3000 && vips bandjoin 'n.v n.v n.v' c.v && vips cast c.v photo.tif uchar "
                    "&& exiftool -q -overwrite_original '-DateTimeOriginal=2021:05:06 07:08:09' -Make=Acme "
                    "-Model=Cam1 -GPSLatitude=48.1 -GPSLatitudeRef=N -IPTC:Keywords=stripes -ImageDescription=" +
                        description + " photo.tif"));
  const RunResult bare = RunCli({"cmy", "-j", "2", "--strip", "photo.tif", "-o", "bare.tif"}, dir.path());
  ASSERT_EQ(bare.status, 0) << bare.err;
  const RunResult tagged = RunCli({"cmy", "-j", "2", "photo.tif", "-o", "out.tif"}, dir.path());
  ASSERT_EQ(tagged.status, 0) << tagged.err;
  EXPECT_LT(tagged.peak_kb, bare.peak_kb + kPixelKb / 2) << bare.peak_kb << " KB without the tags";
  EXPECT_EQ(ShellOutput(dir.path(),
                        "exiftool -s3 -f -DateTimeOriginal -Make -Model -GPSLatitudeRef -IPTC:Keywords -Orientation# "
                        "-ImageDescription out.tif"),
            "2021:05:06 07:08:09\nAcme\nCam1\nNorth\nstripes\n1\n" + description + "\n");
  EXPECT_TRUE(
      Shell(dir.path(), "vips rawsave out.tif out.raw && vips rawsave bare.tif bare.raw && cmp out.raw bare.raw"));

  // The picture itself fits under the limit, what follows it does not: the
  // appended directories begin at the lowest offset they point at.
  // (Read where the directories are, not the whole file.)
  const std::uintmax_t size = fs::file_size(dir / "out.tif");
  std::ifstream file(dir / "out.tif", std::ios::binary);
  const auto read = [&](std::uint64_t at, int bytes) {
    std::uint8_t b[4] = {};
    file.seekg(static_cast<std::streamoff>(at));
    file.read(reinterpret_cast<char*>(b), bytes);
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
  };
  ASSERT_EQ(read(0, 2), 0x4949u);  // "II"
  const std::uint32_t first = read(4, 4);
  std::uint32_t appended = first;
  const std::uint32_t entries = read(first, 2);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint64_t at = first + 2 + 12 * std::uint64_t{i};
    const std::uint32_t tag = read(at, 2);
    if (tag == 0x8769 || tag == 0x8825) appended = std::min(appended, read(at + 8, 4));
  }
  ASSERT_TRUE(file);
  const std::uint64_t blocks = (appended + 511) / 512;
  ASSERT_LT(blocks * 512, size);
  WriteBytes(dir / "cut.tif", std::string("old"));
  RunOptions limited;
  limited.wrapper = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + "; exec \"$0\" \"$@\""};
  const RunResult cut = RunCli({"cmy", "-j", "2", "photo.tif", "-o", "cut.tif"}, dir.path(), limited);
  EXPECT_EQ(cut.status, 1) << cut.err;
  EXPECT_EQ(cut.err, "photo.tif: Stream write error: File too large.\n");
  EXPECT_EQ(ReadText(dir / "cut.tif"), "old");
}

// How often `path` was opened, by any process, while `run` ran: inotify
// tells every open of the file (a second open by name or through
// /proc/self/fd alike). It merges an event into the same event just before
// it: the reads and closes between opens keep them apart, and the closes
// are counted too.
int OpensDuring(const fs::path& path, const std::function<void()>& run) {
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(watch, 0) << std::strerror(errno);
  if (watch < 0) return -1;
  EXPECT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE), 0)
      << std::strerror(errno);
  run();
  int opens = 0, closes = 0;
  alignas(inotify_event) char events[4096];
  for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;)
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      EXPECT_EQ(event->mask & IN_Q_OVERFLOW, 0u);
      opens += (event->mask & IN_OPEN) != 0;
      closes += (event->mask & IN_CLOSE_NOWRITE) != 0;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  ::close(watch);
  return std::max(opens, closes);
}

// Every input file is opened once, whatever its format, route or command: a
// BMP read in bands, pictures libvips reads, a TIFF whose EXIF exiv2 reads
// (through the same descriptor: its EXIF as from the same bytes on standard
// input, byte for byte), the frames of an animation.
TEST(CliInputs, EachFileIsOpenedOnce) {
  TempDir dir;
  WriteBytes(dir / "in.bmp", RandomBmp(230, 190));  // over 64 KiB: read in bands
  for (const char* name : {"in.png", "in.jpg", "in.webp", "in.gif", "in.tif"})
    SaveWithVips(Patches(48, 32), dir / name);
  SaveFramesWithVips(Patches(16, 24), 8, {10, 20, 30}, 0, dir / "frames.gif");
  ASSERT_TRUE(Shell(dir.path(),
                    "exiftool -q -overwrite_original '-DateTimeOriginal=2021:05:06 07:08:09' -Make=Acme "
                    "-GPSLatitude=48.1 -GPSLatitudeRef=N in.tif"));
  // The input second: the command, INPUT, and what follows.
  const std::vector<std::string> cases[] = {
      {"cmy", "in.bmp", "-o", "out.bmp"},     {"copy", "in.bmp", "-o", "out.bmp"},
      {"cmy", "in.png", "-o", "out.png"},     {"cmy", "in.jpg", "-o", "out.jpg"},
      {"cmy", "in.webp", "-o", "out.png"},    {"cmy", "in.gif", "-o", "out.gif"},
      {"cmy", "in.tif", "-o", "out.tif"},     {"copy", "in.tif", "-o", "out.jpg"},
      {"cmy", "frames.gif", "-o", "out.gif"}, {"copy", "frames.gif", "--frame", "1", "-o", "out.png"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    RunResult r;
    EXPECT_EQ(OpensDuring(dir / args[1], [&] { r = RunCli(args, dir.path()); }), 1);
    ASSERT_EQ(r.status, 0) << r.err;
    fs::remove(dir / args.back());
  }
  ASSERT_EQ(RunCli({"copy", "in.tif", "-o", "named.jpg"}, dir.path()).status, 0);
  ASSERT_EQ(RunCli({"copy", "-", "-o", "piped.jpg"}, dir.path(), FromStdin(dir / "in.tif")).status, 0);
  EXPECT_EQ(ShellOutput(dir.path(), "exiftool -s3 -f -DateTimeOriginal -Make -GPSLatitudeRef named.jpg"),
            "2021:05:06 07:08:09\nAcme\nNorth\n");
  EXPECT_TRUE(ReadBytes(dir / "named.jpg") == ReadBytes(dir / "piped.jpg"));
}

// Stripe art written lossy keeps its one-pixel colour columns: JPEG in full
// colour resolution at every quality, WebP exact unless a quality is asked.
TEST(CliLossyOutputs, StripesSurvive) {
  TempDir dir;
  SaveWithVips(Patches(120, 90), dir / "in.png");
  const std::vector<std::string> stripes{"cmy", "--period", "4", "--colour-width", "1", "in.png", "-o"};
  const auto run = [&](const std::vector<std::string>& extra, const std::string& output) {
    std::vector<std::string> args = stripes;
    args.push_back(output);
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = RunCli(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return Colours(LoadWithVips(dir / output));
  };
  const auto exact = run({}, "exact.png");
  EXPECT_EQ(run({}, "out.webp"), exact);
  const auto mean_difference = [&](const std::vector<platform::TColor>& got) {
    double sum = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
      for (int shift : {0, 8, 16})
        sum += std::abs(static_cast<int>((got[i] >> shift) & 0xFF) - static_cast<int>((exact[i] >> shift) & 0xFF));
    return sum / (3.0 * static_cast<double>(got.size()));
  };
  // On this picture chroma subsampling gives a mean error of 44 to 48
  // levels at 89 and below; full colour resolution 5 at 89, 10 at 75, 18 at
  // 50. WebP's near-lossless coding: under a level at 90, 1 at 50.
  const struct {
    const char* quality;
    double jpeg, webp;
  } limits[] = {{"89", 7, 0.5}, {"75", 14, 1}, {"50", 24, 2}};
  for (const auto& limit : limits) {
    SCOPED_TRACE(limit.quality);
    const std::string name = std::string("q") + limit.quality;
    EXPECT_LT(mean_difference(run({"--quality", limit.quality}, name + ".jpg")), limit.jpeg);
    const auto webp = run({"--quality", limit.quality}, name + ".webp");
    EXPECT_LT(mean_difference(webp), limit.webp);
    EXPECT_NE(webp, exact);
  }
}

// A JPEG whose data is whole but whose end marker is missing is read; one
// whose rows are missing is still refused. A TIFF cut short and a damaged
// AVIF are damaged data, in one line of ours.
TEST(CliInputFormats, WholeDataIsReadMissingDataRefused) {
  TempDir dir;
  SaveWithVips(Patches(200, 120), dir / "whole.jpg", "[Q=90]");
  SaveWithVips(Patches(200, 120), dir / "whole.tif");
  const Bytes jpeg = ReadBytes(dir / "whole.jpg"), tiff = ReadBytes(dir / "whole.tif");
  ASSERT_GE(jpeg.size(), 2u);
  ASSERT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  WriteBytes(dir / "no_end.jpg", Bytes(jpeg.begin(), jpeg.end() - 2));
  ASSERT_EQ(RunCli({"copy", "whole.jpg", "-o", "whole.bmp"}, dir.path()).status, 0);
  const RunResult r = RunCli({"copy", "no_end.jpg", "-o", "no_end.bmp"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(ReadBytes(dir / "no_end.bmp") == ReadBytes(dir / "whole.bmp"));

  const auto half = [](const Bytes& bytes) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
  };
  WriteBytes(dir / "rows_missing.jpg", half(jpeg));
  WriteBytes(dir / "cut.tif", half(tiff));
  std::vector<std::string> args{"copy", "rows_missing.jpg", "cut.tif"};
  std::set<std::string> expected{"rows_missing.jpg: The JPEG data is damaged or cut short.",
                                 "cut.tif: The TIFF data is damaged or cut short."};
  // AV1 data whose first OBU header is overwritten: dav1d's own complaint
  // stays unprinted.
  if (Shell(dir.path(), "vips copy whole.jpg whole.avif")) {
    Bytes avif = ReadBytes(dir / "whole.avif");
    const std::string text(avif.begin(), avif.end());
    const std::size_t mdat = text.find("mdat");
    ASSERT_NE(mdat, std::string::npos);
    avif[mdat + 4] = 0;
    WriteBytes(dir / "bad.avif", avif);
    args.push_back("bad.avif");
    expected.insert("bad.avif: The HEIF data is damaged or cut short.");
  }
  fs::create_directory(dir / "out");
  args.insert(args.end(), {"-o", "out", "--format", "bmp"});
  const RunResult refused = RunCli(args, dir.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(Lines(refused.err), expected) << refused.err;
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), static_cast<long>(expected.size()))
      << refused.err;
}

// Failures of the library's resources are named as such: a full device, and
// memory or threads under an address-space cap, never damaged data.
TEST(CliMessages, ResourceFailuresAreNamed) {
  TempDir dir;
  SaveWithVips(Patches(64, 48), dir / "in.jpg");
  for (const char* format : {"png", "jpeg", "tiff", "webp"}) {
    SCOPED_TRACE(format);
    const RunResult r = RunCli({"cmy", "in.jpg", "--format", format, "-o", "/dev/full"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "in.jpg: Stream write error: No space left on device.\n");
  }
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' shadow memory does not fit under such caps.
  GTEST_SKIP() << "address-space caps under AddressSanitizer";
#endif
  // A picture of 72 MB under caps from where the tool's own memory fits to
  // where it all does: whatever fails is memory or a thread.
  ASSERT_TRUE(Shell(dir.path(), "vips black t.v 6000 4000 --bands 3 && vips copy t.v big.png"));
  for (const char* cap : {"240000", "250000", "270000"}) {
    SCOPED_TRACE(cap);
    const std::string out =
        ShellOutput(dir.path(), std::string("ulimit -v ") + cap +
                                    "; '" QUELLMARK_CLI_PATH "' cmy -j 2 big.png -o out.png 2>&1; true");
    if (out.empty()) continue;
    EXPECT_TRUE(out == "big.png: Out of memory.\n" || out.starts_with("big.png: Cannot start a thread: ") ||
                out.starts_with("big.png: System error"))
        << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(out.find("damaged"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace cli_test
