// Formats: outputs in the format their names say, inputs recognised by
// content, and pictures as people have them (transparent, turned, 16-bit).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <random>
#include <thread>

#include "cli_test_support.h"
#include "files/bmp_files.h"
#include "picture/bmp_reader.h"
#include "picture/bmp_writer.h"

namespace cli_test {
namespace {

using line_art::SettingTexts;
using picture::Picture;

// A small RGB picture with every pixel different.
Pixels Rgb(int w, int h) {
  Pixels p{w, h, 3, false, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.values.insert(p.values.end(), {static_cast<std::uint16_t>((x * 37 + y * 11) & 0xFF),
                                       static_cast<std::uint16_t>((y * 53 + 7) & 0xFF),
                                       static_cast<std::uint16_t>((x * y * 5 + 100) & 0xFF)});
  return p;
}

bool StartsWith(const Bytes& bytes, std::string_view magic) {
  return bytes.size() >= magic.size() &&
         std::equal(magic.begin(), magic.end(), bytes.begin(),
                    [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

TEST(CliOutputFormats, TheOutputsNameChoosesTheFormat) {
  const struct {
    const char* name;
    std::string_view magic;
    bool lossless;
  } cases[] = {
      {"out.bmp", "BM", true},
      {"OUT.BMP", "BM", true},
      {"noextension", "BM", true},
      {"out.png", "\x89PNG", true},
      {"out.Png", "\x89PNG", true},
      {"out.jpg", "\xFF\xD8\xFF", false},
      {"out.jpeg", "\xFF\xD8\xFF", false},
      {"out.tif", "II*", true},
      {"out.tiff", "II*", true},
      {"out.webp", "RIFF", true},  // lossless unless --quality is given
  };
  TempDir dir;
  const Picture source = Gradient(40, 30);
  files::SaveBmpFile(source, (dir / "in.bmp").string());
  const Picture expected = Transformed(source, {}, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunCli({"rgb", "in.bmp", "-o", c.name}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(StartsWith(ReadBytes(dir / c.name), c.magic));
    if (c.lossless)
      EXPECT_EQ(Colours(LoadWithVips(dir / c.name)), Colours(expected));
    else
      EXPECT_EQ(LoadWithVips(dir / c.name).width, 40);
  }
}

// Stripe art repeats its rows within each cell, which deflate finds one row
// back only while a row fits in its 32 KiB window: a wider picture's PNG,
// streamed or whole, holds the same pixels in about the bytes a pixel of a
// narrow one (each row as its difference to the one above: the first row of
// a cell's half costs more than the match one row back a narrow one gets;
// unfiltered, it would take 2.6 times as many).
TEST(CliOutputFormats, WideStripesInPngCompressAsNarrowOnes) {
  TempDir dir;
  const struct {
    const char* name;
    std::int32_t width;
  } sizes[] = {{"narrow", 6000}, {"wide", 12000}};  // rows of 18000 and 36000 bytes
  double bytes_per_pixel[2] = {};
  for (int i = 0; i < 2; ++i) {
    Picture source = Gradient(sizes[i].width, 48);
    // Noise: no row, and no cell in a row, repeats another.
    std::mt19937 random(7);
    for (std::uint8_t& byte : source.PixelArrayForWriting()) byte = static_cast<std::uint8_t>(random());
    const std::string name = sizes[i].name;
    files::SaveBmpFile(source, (dir / (name + ".bmp")).string());
    const Picture expected = Transformed(source, {}, true);
    for (const bool whole : {false, true}) {
      SCOPED_TRACE(name + (whole ? ", whole" : ", streamed"));
      RunOptions options;
      if (whole) options.env.push_back({"QUELLMARK_TEST_WHOLE_PICTURE", "1"});
      const RunResult r = RunCli({"cmy", name + ".bmp", "-o", name + ".png"}, dir.path(), options);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(Colours(LoadWithVips(dir / (name + ".png"))), Colours(expected));
      bytes_per_pixel[i] = static_cast<double>(fs::file_size(dir / (name + ".png"))) / (sizes[i].width * 48.0);
      fs::rename(dir / (name + ".png"), dir / (name + (whole ? "_whole.png" : "_streamed.png")));
    }
    EXPECT_EQ(ReadBytes(dir / (name + "_whole.png")), ReadBytes(dir / (name + "_streamed.png")));
  }
  EXPECT_LT(bytes_per_pixel[1], 1.5 * bytes_per_pixel[0]) << bytes_per_pixel[0] << " bytes a pixel narrow";
}

// Every format read gives the picture's pixels (lossless where the format is).
TEST(CliInputFormats, RecognisedByContentWhateverTheName) {
  const Pixels pixels = Rgb(23, 17);
  const struct {
    const char* saved_as;
    const char* options;
    const char* named;  // the name the tool is given
  } cases[] = {
      {"a.png", "", "png_named.jpg"},
      {"a.tif", "", "tif_named.bmp"},
      {"a.webp", "[lossless]", "webp"},
      {"a.gif", "", "a.gif"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved_as);
    SaveWithVips(pixels, dir / c.saved_as, c.options);
    fs::rename(dir / c.saved_as, dir / c.named);
    const RunResult r = RunCli({"copy", c.named, "-o", "out.bmp"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Picture read = picture::ReadBmp(ReadBytes(dir / "out.bmp"));
    ASSERT_EQ(read.Format().bits_per_pixel, 24);
    // GIF holds at most 256 colours: its own decode is the reference.
    const Pixels reference = std::string(c.saved_as) == "a.gif" ? LoadWithVips(dir / c.named) : pixels;
    EXPECT_EQ(Colours(read), Colours(reference));
  }
  // JPEG: lossy, so the library's own decode of the same file is the reference.
  SaveWithVips(pixels, dir / "photo.jpg", "[Q=95]");
  ASSERT_EQ(RunCli({"copy", "photo.jpg", "-o", "photo.bmp"}, dir.path()).status, 0);
  EXPECT_EQ(Colours(picture::ReadBmp(ReadBytes(dir / "photo.bmp"))), Colours(LoadWithVips(dir / "photo.jpg")));
}

// Damaged files end in one line of ours: no library line reaches stderr.
TEST(CliInputFormats, DamagedFilesGiveOneLineOfOurOwn) {
  TempDir dir;
  SaveWithVips(Rgb(300, 200), dir / "whole.jpg");
  SaveWithVips(Rgb(300, 200), dir / "whole.png");
  const Bytes jpeg = ReadBytes(dir / "whole.jpg"), png = ReadBytes(dir / "whole.png");
  WriteBytes(dir / "cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2)));
  WriteBytes(dir / "cut.png", Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)));
  Bytes bad_tables = jpeg;
  for (std::size_t i = 20; i < 200 && i < bad_tables.size(); ++i) bad_tables[i] = 0xFF;  // tables overwritten
  WriteBytes(dir / "tables.jpg", bad_tables);
  fs::create_directory(dir / "out");
  const RunResult r = RunCli({"cmy", "cut.jpg", "cut.png", "tables.jpg", "-o", "out"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.err), (std::set<std::string>{
                              "cut.jpg: The JPEG data is damaged or cut short.",
                              "cut.png: The PNG data is damaged or cut short.",
                              "tables.jpg: The JPEG data is damaged or cut short.",
                          }))
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
  EXPECT_EQ(FolderListing(dir / "out"), std::set<std::string>{});
}

// Transparent pixels are laid over the background colour, as converted by
// the transforms: the result equals that of the flattened picture.
TEST(CliPictures, TransparencyIsLaidOverTheBackground) {
  TempDir dir;
  // Hidden colours under alpha 0, then half and full opacity.
  Pixels rgba{4, 1, 4, false, {250, 0, 0, 0, 0, 250, 0, 0, 200, 100, 50, 128, 10, 20, 30, 255}};
  SaveWithVips(rgba, dir / "clear.png");
  const struct {
    std::vector<std::string> background;
    std::uint8_t r, g, b;
  } cases[] = {
      {{}, 255, 255, 255},
      {{"--red", "0", "--green", "$10", "--blue", "200"}, 0, 16, 200},
      {{"--red", "300"}, 44, 0, 0},  // 300 + 256 * 255 + ...: carries, as a click converts it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.background.empty() ? "white" : c.background[1]);
    // The flattened picture by hand: round((c * a + bg * (255 - a)) / 255).
    const auto over = [](int colour, int alpha, int under) {
      return static_cast<std::uint8_t>((colour * alpha + under * (255 - alpha) + 127) / 255);
    };
    picture::PictureFormat format;
    format.width = 4;
    format.height = 1;
    Picture flat = Picture::Create(format);
    const auto row = flat.PixelArrayForWriting();
    for (int x = 0; x < 4; ++x) {
      const int a = rgba.At(x, 0, 3);
      row[3 * x] = over(rgba.At(x, 0, 2), a, c.b);
      row[3 * x + 1] = over(rgba.At(x, 0, 1), a, c.g);
      row[3 * x + 2] = over(rgba.At(x, 0, 0), a, c.r);
    }
    std::vector<std::string> args{"rgb", "--period", "1", "--colour-width", "1"};
    args.insert(args.end(), c.background.begin(), c.background.end());
    args.insert(args.end(), {"clear.png", "-o", "out.bmp"});
    const RunResult r = RunCli(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    SettingTexts fields;
    fields.period = "1";
    fields.colour_width = "1";
    for (std::size_t i = 0; i + 1 < c.background.size(); i += 2) {
      std::string& field = c.background[i] == "--red"     ? fields.red
                           : c.background[i] == "--green" ? fields.green
                                                          : fields.blue;
      field = c.background[i + 1];
    }
    EXPECT_EQ(Colours(picture::ReadBmp(ReadBytes(dir / "out.bmp"))), Colours(Transformed(flat, fields, false)));
  }
  // copy lays it over white.
  ASSERT_EQ(RunCli({"copy", "clear.png", "-o", "copy.bmp"}, dir.path()).status, 0);
  const auto colours = Colours(picture::ReadBmp(ReadBytes(dir / "copy.bmp")));
  EXPECT_EQ(colours[0], platform::RgbColor(255, 255, 255));
  EXPECT_EQ(colours[1], platform::RgbColor(255, 255, 255));
  EXPECT_EQ(colours[2], platform::RgbColor(227, 177, 152));
  EXPECT_EQ(colours[3], platform::RgbColor(10, 20, 30));
}

// Each EXIF/TIFF orientation turns the stored picture upright.
TEST(CliPictures, OrientationIsApplied) {
  TempDir dir;
  const Pixels stored = Rgb(3, 2);
  const auto at = [&](int x, int y) {
    return platform::RgbColor(stored.At(x, y, 0), stored.At(x, y, 1), stored.At(x, y, 2));
  };
  const int w = stored.width, h = stored.height;
  // Shown (x, y) in terms of the stored pixels, by the orientation's definition.
  const struct {
    int orientation;
    bool turned;  // width and height exchanged
    std::function<platform::TColor(int, int)> shown;
  } cases[] = {
      {1, false, [&](int x, int y) { return at(x, y); }},
      {2, false, [&](int x, int y) { return at(w - 1 - x, y); }},
      {3, false, [&](int x, int y) { return at(w - 1 - x, h - 1 - y); }},
      {4, false, [&](int x, int y) { return at(x, h - 1 - y); }},
      {5, true, [&](int x, int y) { return at(y, x); }},
      {6, true, [&](int x, int y) { return at(y, h - 1 - x); }},
      {7, true, [&](int x, int y) { return at(w - 1 - y, h - 1 - x); }},
      {8, true, [&](int x, int y) { return at(w - 1 - y, x); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    SaveWithVips(stored, dir / "turned.tif", "", c.orientation);
    ASSERT_EQ(RunCli({"copy", "turned.tif", "-o", "upright.bmp"}, dir.path()).status, 0);
    const Picture upright = picture::ReadBmp(ReadBytes(dir / "upright.bmp"));
    const int uw = c.turned ? h : w, uh = c.turned ? w : h;
    ASSERT_EQ(upright.Width(), uw);
    ASSERT_EQ(upright.Height(), uh);
    for (int y = 0; y < uh; ++y)
      for (int x = 0; x < uw; ++x) EXPECT_EQ(upright.PixelColor(x, y), c.shown(x, y)) << x << "," << y;
  }
}

TEST(CliPictures, SixteenBitChannelsAreRounded) {
  TempDir dir;
  // round(v * 255 / 65535) for values at and around the rounding edges.
  const std::uint16_t values[] = {0, 128, 129, 257, 32767, 32896, 65406, 65535};
  const std::uint8_t expected[] = {0, 0, 1, 1, 127, 128, 254, 255};
  Pixels wide{8, 1, 3, true, {}};
  for (const auto v : values) wide.values.insert(wide.values.end(), {v, v, v});
  SaveWithVips(wide, dir / "wide.png");
  ASSERT_EQ(RunCli({"copy", "wide.png", "-o", "narrow.bmp"}, dir.path()).status, 0);
  const Picture narrow = picture::ReadBmp(ReadBytes(dir / "narrow.bmp"));
  for (int x = 0; x < 8; ++x)
    EXPECT_EQ(narrow.PixelColor(x, 0), platform::RgbColor(expected[x], expected[x], expected[x])) << values[x];
}

// copy into a BMP file decodes straight into the file, strip by strip: the
// bytes that the whole picture gives on standard output, a pipe given as the
// output takes them in order, and a damaged input leaves the old file.
TEST(CliCopyIntoBmp, StreamedFileIsTheWholePicturesBytes) {
  TempDir dir;
  SaveWithVips(Rgb(301, 203), dir / "photo.jpg", "[Q=90]");
  // 16-bit colour with alpha: every channel rounded and laid over white.
  Pixels deep{5, 3, 4, true, {}};
  for (int i = 0; i < 5 * 3 * 4; ++i) deep.values.push_back(static_cast<std::uint16_t>(i * 4099 % 65536));
  SaveWithVips(deep, dir / "deep.png");
  for (const char* name : {"photo.jpg", "deep.png"}) {
    SCOPED_TRACE(name);
    const RunResult whole = RunCli({"copy", name, "-o", "-"}, dir.path());
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(RunCli({"copy", name, "-o", "out.bmp"}, dir.path()).status, 0);
    const Bytes file = ReadBytes(dir / "out.bmp");
    EXPECT_TRUE(std::string(file.begin(), file.end()) == whole.out);

    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    std::string piped;
    std::thread reader([&] { piped = ReadText(dir / "pipe"); });
    const RunResult into_pipe = RunCli({"copy", name, "-o", "pipe"}, dir.path());
    reader.join();
    fs::remove(dir / "pipe");
    EXPECT_EQ(into_pipe.status, 0) << into_pipe.err;
    EXPECT_TRUE(piped == whole.out);
  }

  const Bytes before = ReadBytes(dir / "out.bmp");
  const Bytes jpeg = ReadBytes(dir / "photo.jpg");
  WriteBytes(dir / "cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2)));
  const std::set<std::string> listing = FolderListing(dir.path());
  const RunResult cut = RunCli({"copy", "cut.jpg", "-o", "out.bmp"}, dir.path());
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err, "cut.jpg: The JPEG data is damaged or cut short.\n");
  EXPECT_TRUE(ReadBytes(dir / "out.bmp") == before);
  EXPECT_EQ(FolderListing(dir.path()), listing);
}

}  // namespace
}  // namespace cli_test
