// quellmark:stripe-art run through GEGL itself, checked pixel for pixel
// against quellmark-cli on the same picture: whole pictures and odd
// rectangles, several tile sizes and thread counts, an input whose bounding
// box does not start at (0, 0), the `gegl` command-line tool, and the laying
// of transparent pixels over the background.
#include <gegl-plugin.h>
#include <gegl.h>
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "files/bmp_files.h"
#include "picture/bmp_reader.h"
#include "platform/canvas.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kOp = "quellmark:stripe-art";

// A fresh folder per test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quellmark-gegl-test.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs a program; returns its exit status, or -1 with `error` set.
int RunProgram(const std::vector<std::string>& args, std::string& error) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  gchar* err = nullptr;
  gint status = 0;
  GError* spawn_error = nullptr;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr, &err, &status,
                    &spawn_error)) {
    error = spawn_error->message;
    g_error_free(spawn_error);
    return -1;
  }
  error = err ? err : "";
  g_free(err);
  return g_spawn_check_wait_status(status, nullptr) ? 0 : (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

struct Settings {
  const char* name;
  const char* mode;  // "cmy" or "rgb"
  int period, gap, colour_width;
  std::uint8_t background[3];
  int width, height;
};

// A picture with smooth areas, hard edges and noise, so that neighbouring
// cells differ and a grid one pixel off shows. 3 or 4 bytes a pixel, R G B (A).
Bytes TestPicture(int width, int height, int bytes_per_pixel) {
  Bytes pixels(static_cast<std::size_t>(width) * height * bytes_per_pixel);
  std::uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * bytes_per_pixel];
      p[0] = static_cast<std::uint8_t>((x * 255) / width);
      p[1] = static_cast<std::uint8_t>(((x / 7 + y / 5) % 2) ? 230 : (y * 255) / height);
      p[2] = static_cast<std::uint8_t>(noise >> 24);
      if (bytes_per_pixel == 4) {
        // Whole rows transparent or opaque, and every partial value in between.
        p[3] = static_cast<std::uint8_t>(y % 3 == 0 ? 0 : y % 3 == 1 ? 255 : (noise >> 16) & 0xFF);
      }
    }
  }
  return pixels;
}

// The colour GEGL uses for 8-bit R G B bytes.
GeglColor* ColourOf(const std::uint8_t rgb[3]) {
  GeglColor* colour = gegl_color_new(nullptr);
  gegl_color_set_pixel(colour, babl_format("R'G'B' u8"), rgb);
  return colour;
}

GeglBuffer* BufferOf(const Bytes& pixels, int width, int height, int bytes_per_pixel, int x0 = 0, int y0 = 0) {
  const GeglRectangle extent{x0, y0, width, height};
  const Babl* format = babl_format(bytes_per_pixel == 4 ? "R'G'B'A u8" : "R'G'B' u8");
  GeglBuffer* buffer = gegl_buffer_new(&extent, format);
  gegl_buffer_set(buffer, &extent, 0, format, pixels.data(), width * bytes_per_pixel);
  return buffer;
}

void SavePng(const Bytes& pixels, int width, int height, int bytes_per_pixel, const fs::path& path) {
  GeglBuffer* buffer = BufferOf(pixels, width, height, bytes_per_pixel);
  GeglNode* graph = gegl_node_new();
  GeglNode* source = gegl_node_new_child(graph, "operation", "gegl:buffer-source", "buffer", buffer, nullptr);
  GeglNode* save =
      gegl_node_new_child(graph, "operation", "gegl:png-save", "path", path.c_str(), "bitdepth", 8, nullptr);
  gegl_node_link(source, save);
  gegl_node_process(save);
  g_object_unref(graph);
  g_object_unref(buffer);
}

// quellmark-cli's result for a picture file, as R G B bytes.
Bytes CliResult(const Settings& s, const fs::path& input, const fs::path& dir) {
  const fs::path out = dir / (std::string(s.name) + ".bmp");
  std::string error;
  const int status = RunProgram(
      {QUELLMARK_CLI_PATH, s.mode, "--period", std::to_string(s.period), "--gap", std::to_string(s.gap),
       "--colour-width", std::to_string(s.colour_width), "--red", std::to_string(s.background[0]), "--green",
       std::to_string(s.background[1]), "--blue", std::to_string(s.background[2]), input.string(), "-o", out.string()},
      error);
  EXPECT_EQ(status, 0) << error;
  const picture::Picture picture = files::LoadBmpFile(out.string());
  EXPECT_EQ(picture.Width(), s.width);
  EXPECT_EQ(picture.Height(), s.height);
  Bytes rgb;
  for (int y = 0; y < picture.Height(); ++y) {
    for (int x = 0; x < picture.Width(); ++x) {
      const platform::TColor c = picture.PixelColor(x, y);
      rgb.insert(rgb.end(), {platform::RedOf(c), platform::GreenOf(c), platform::BlueOf(c)});
    }
  }
  return rgb;
}

// The stripe-art node over `input`, in a graph of its own (nothing cached
// from an earlier render).
struct StripeGraph {
  GeglNode* graph = gegl_node_new();
  GeglNode* stripes = nullptr;

  StripeGraph(const Settings& s, GeglBuffer* input) {
    GeglNode* source = gegl_node_new_child(graph, "operation", "gegl:buffer-source", "buffer", input, nullptr);
    GeglColor* background = ColourOf(s.background);
    stripes = gegl_node_new_child(graph, "operation", kOp, "period", s.period, "gap", s.gap, "color-width",
                                  s.colour_width, "background", background, nullptr);
    gegl_node_set(stripes, "mode", std::string(s.mode) == "rgb" ? 1 : 0, nullptr);
    g_object_unref(background);
    gegl_node_link(source, stripes);
  }
  ~StripeGraph() { g_object_unref(graph); }

  Bytes Blit(const GeglRectangle& rect) const {
    Bytes out(static_cast<std::size_t>(rect.width) * rect.height * 3);
    gegl_node_blit(stripes, 1.0, &rect, babl_format("R'G'B' u8"), out.data(), rect.width * 3, GEGL_BLIT_DEFAULT);
    return out;
  }
};

Bytes Crop(const Bytes& rgb, int width, const GeglRectangle& r) {
  Bytes out;
  for (int y = r.y; y < r.y + r.height; ++y) {
    const auto* row = &rgb[(static_cast<std::size_t>(y) * width + r.x) * 3];
    out.insert(out.end(), row, row + static_cast<std::size_t>(r.width) * 3);
  }
  return out;
}

// Empty when equal; else the first differing pixel and how many differ.
std::string Difference(const Bytes& expected, const Bytes& actual, int width) {
  if (expected.size() != actual.size()) return "sizes differ";
  std::size_t first = expected.size(), count = 0;
  for (std::size_t i = 0; i < expected.size(); i += 3) {
    if (expected[i] != actual[i] || expected[i + 1] != actual[i + 1] || expected[i + 2] != actual[i + 2]) {
      if (count++ == 0) first = i;
    }
  }
  if (count == 0) return "";
  const std::size_t pixel = first / 3;
  return std::to_string(count) + " pixels differ, first at (" + std::to_string(pixel % width) + ", " +
         std::to_string(pixel / width) + "): expected " + std::to_string(expected[first]) + "," +
         std::to_string(expected[first + 1]) + "," + std::to_string(expected[first + 2]) + " got " +
         std::to_string(actual[first]) + "," + std::to_string(actual[first + 1]) + "," +
         std::to_string(actual[first + 2]);
}

// Rectangles that start and end inside cells, on their edges, one pixel
// wide or high, and at the picture's corners.
std::vector<GeglRectangle> OddRectangles(int w, int h) {
  return {{0, 0, 1, 1},
          {5, 3, 17, 11},
          {w / 3, 0, 1, h},
          {0, h / 2, w, 1},
          {w - 7, h - 5, 7, 5},
          {w - 1, 0, 1, 9},
          {61, h / 5, 123, h * 3 / 5},
          {w / 2 + 1, h / 2 - 3, w / 2 - 1, h / 2 + 3}};
}

const Settings kSettings[] = {
    // Picture sizes that are not multiples of the cells.
    {"cmy_defaults", "cmy", 6, 0, 2, {255, 255, 255}, 301, 217},
    {"rgb_defaults", "rgb", 6, 0, 2, {255, 255, 255}, 301, 217},
    {"cmy_gap", "cmy", 8, 2, 2, {255, 255, 255}, 301, 217},
    // hlt = Round(3.5) = 4; the CMY transform's extra band shows in row 216.
    {"rgb_odd_gap_coloured", "rgb", 10, 7, 3, {30, 200, 90}, 299, 217},
    {"cmy_odd_gap_coloured", "cmy", 10, 7, 3, {30, 200, 90}, 299, 217},
    // Bands wider than a cell reach over the next boundary.
    {"cmy_gap_wider_than_period", "cmy", 5, 13, 1, {255, 0, 128}, 256, 203},
    {"rgb_one_row_cells", "rgb", 1, 0, 4, {0, 0, 0}, 250, 64},
    {"rgb_big_cells", "rgb", 37, 5, 11, {10, 20, 30}, 200, 184},
    // The largest settings the properties take, as the CLI takes them: one
    // cell, wider and higher than the picture, and bands over every row.
    {"rgb_largest_cells", "rgb", 2147483647, 5, 715827882, {1, 2, 3}, 301, 217},
    {"cmy_largest_gap", "cmy", 6, 2147483647, 2, {9, 8, 7}, 301, 217},
    // Over a million pixels: one thread's rectangle goes in several strips.
    {"cmy_large_picture", "cmy", 7, 3, 2, {40, 40, 40}, 1201, 997},
};

struct RenderVariant {
  const char* name;
  int tile_width, tile_height, threads;
};

void PrintTo(const Settings& s, std::ostream* os) { *os << s.name; }
void PrintTo(const RenderVariant& v, std::ostream* os) { *os << v.name; }

const RenderVariant kVariants[] = {
    {"tiles128x64_threads1", 128, 64, 1},
    {"tiles32x16_threads4", 32, 16, 4},
    {"tiles256x256_threads2", 256, 256, 2},
    {"tiles64x8_threads3", 64, 8, 3},
};

class StripeArtOp : public testing::TestWithParam<std::tuple<Settings, RenderVariant>> {};

TEST_P(StripeArtOp, EveryRectangleMatchesTheCli) {
  const auto& [s, variant] = GetParam();
  g_object_set(gegl_config(), "tile-width", variant.tile_width, "tile-height", variant.tile_height, "threads",
               variant.threads, nullptr);
  const TempDir dir;
  const Bytes pixels = TestPicture(s.width, s.height, 3);
  SavePng(pixels, s.width, s.height, 3, dir / "in.png");
  const Bytes expected = CliResult(s, dir / "in.png", dir.path());

  // The input's bounding box at the origin and shifted away from it: the
  // grid and the bands follow the box.
  for (const auto& [x0, y0] : {std::pair{0, 0}, std::pair{-13, 29}}) {
    GeglBuffer* input = BufferOf(pixels, s.width, s.height, 3, x0, y0);
    const GeglRectangle whole{x0, y0, s.width, s.height};
    {
      const StripeGraph graph(s, input);
      EXPECT_EQ(Difference(expected, graph.Blit(whole), s.width), "") << "whole picture at " << x0 << "," << y0;
    }
    for (const GeglRectangle& r : OddRectangles(s.width, s.height)) {
      const StripeGraph graph(s, input);
      const GeglRectangle shifted{r.x + x0, r.y + y0, r.width, r.height};
      EXPECT_EQ(Difference(Crop(expected, s.width, r), graph.Blit(shifted), r.width), "")
          << "rectangle " << r.x << "," << r.y << " " << r.width << "x" << r.height << " with the box at " << x0 << ","
          << y0;
    }
    g_object_unref(input);
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, StripeArtOp,
                         testing::Combine(testing::ValuesIn(kSettings), testing::ValuesIn(kVariants)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A processor working in small chunks, as an interactive program does while
// it shows progress, writing into a buffer of its own.
TEST(StripeArtOpChunks, ProcessorInSmallChunksMatchesTheCli) {
  const Settings s = kSettings[3];
  g_object_set(gegl_config(), "tile-width", 64, "tile-height", 64, "threads", 2, "chunk-size", 3000, nullptr);
  const TempDir dir;
  const Bytes pixels = TestPicture(s.width, s.height, 3);
  SavePng(pixels, s.width, s.height, 3, dir / "in.png");
  const Bytes expected = CliResult(s, dir / "in.png", dir.path());

  GeglBuffer* input = BufferOf(pixels, s.width, s.height, 3);
  GeglBuffer* output = nullptr;
  {
    const StripeGraph graph(s, input);
    GeglNode* sink = gegl_node_new_child(graph.graph, "operation", "gegl:buffer-sink", "buffer", &output, nullptr);
    gegl_node_link(graph.stripes, sink);
    GeglProcessor* processor = gegl_node_new_processor(sink, nullptr);
    int chunks = 0;
    while (gegl_processor_work(processor, nullptr)) ++chunks;
    g_object_unref(processor);
    EXPECT_GT(chunks, 4);
  }
  ASSERT_NE(output, nullptr);
  const GeglRectangle whole{0, 0, s.width, s.height};
  Bytes actual(expected.size());
  gegl_buffer_get(output, &whole, 1.0, babl_format("R'G'B' u8"), actual.data(), s.width * 3, GEGL_ABYSS_NONE);
  EXPECT_EQ(Difference(expected, actual, s.width), "");
  g_object_unref(output);
  g_object_unref(input);
  g_object_set(gegl_config(), "chunk-size", 1 << 18, nullptr);
}

// Transparent pixels are laid over the background colour first: the result
// for a picture with alpha is the CLI's for the same picture made opaque on
// the background, (c*a + bg*(255-a)) / 255 rounded to the nearest.
TEST(StripeArtOpAlpha, TransparentPixelsAreLaidOverTheBackground) {
  for (const Settings& s : {kSettings[2], kSettings[3]}) {
    const TempDir dir;
    const Bytes rgba = TestPicture(s.width, s.height, 4);
    Bytes opaque;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      const unsigned a = rgba[i + 3];
      for (int c = 0; c < 3; ++c) {
        opaque.push_back(static_cast<std::uint8_t>((rgba[i + c] * a + s.background[c] * (255 - a) + 127) / 255));
      }
    }
    SavePng(opaque, s.width, s.height, 3, dir / "opaque.png");
    const Bytes expected = CliResult(s, dir / "opaque.png", dir.path());

    GeglBuffer* input = BufferOf(rgba, s.width, s.height, 4);
    const StripeGraph graph(s, input);
    EXPECT_EQ(Difference(expected, graph.Blit({0, 0, s.width, s.height}), s.width), "") << s.name;
    g_object_unref(input);

    // The command-line tool lays the same picture with alpha by the same rule.
    SavePng(rgba, s.width, s.height, 4, dir / "rgba.png");
    EXPECT_EQ(Difference(expected, CliResult(s, dir / "rgba.png", dir.path()), s.width), "") << s.name;
  }
}

// What a user types: the `gegl` tool reading and writing PNG files.
TEST(StripeArtOpGeglTool, CommandLineMatchesTheCli) {
  if (std::string(QUELLMARK_GEGL_TOOL).empty()) GTEST_SKIP() << "the gegl command-line tool is not installed";
#if defined(__SANITIZE_ADDRESS__)
  // The tool is not built with the sanitizer's runtime, which an instrumented
  // module needs loaded first; the tests above cover the module in-process.
  GTEST_SKIP() << "the gegl tool cannot load a module built with AddressSanitizer";
#endif
  struct ToolCase {
    Settings settings;
    std::vector<std::string> properties;
  };
  const ToolCase cases[] = {
      {{"tool_cmy_8_2", "cmy", 8, 2, 2, {255, 255, 255}, 301, 217}, {"mode=cmy", "period=8", "gap=2"}},
      {{"tool_defaults", "cmy", 6, 0, 2, {255, 255, 255}, 301, 217}, {}},
      {{"tool_rgb", "rgb", 7, 3, 3, {0x1e, 0xc8, 0x5a}, 299, 213},
       {"mode=rgb", "period=7", "gap=3", "color-width=3", "background=#1ec85a"}},
  };
  for (const auto& [s, properties] : cases) {
    const TempDir dir;
    SavePng(TestPicture(s.width, s.height, 3), s.width, s.height, 3, dir / "photo.png");
    const Bytes expected = CliResult(s, dir / "photo.png", dir.path());

    std::vector<std::string> args{QUELLMARK_GEGL_TOOL, (dir / "photo.png").string(), "--", kOp};
    args.insert(args.end(), properties.begin(), properties.end());
    // The tool takes everything after "--" as operations, so the output goes first.
    args.insert(args.begin() + 2, {"-o", (dir / "out.png").string()});
    std::string error;
    ASSERT_EQ(RunProgram(args, error), 0) << error;

    GeglNode* graph = gegl_node_new();
    GeglNode* load =
        gegl_node_new_child(graph, "operation", "gegl:png-load", "path", (dir / "out.png").c_str(), nullptr);
    const GeglRectangle box = gegl_node_get_bounding_box(load);
    ASSERT_EQ(box.width, s.width);
    ASSERT_EQ(box.height, s.height);
    Bytes actual(expected.size());
    gegl_node_blit(load, 1.0, &box, babl_format("R'G'B' u8"), actual.data(), s.width * 3, GEGL_BLIT_DEFAULT);
    g_object_unref(graph);
    EXPECT_EQ(Difference(expected, actual, s.width), "") << s.name;
  }
}

// The window's meanings and defaults, the CLI's ranges with sliders of a
// useful span, and the names, labels and metadata GEGL's own operations use.
TEST(StripeArtOpProperties, DefaultsRangesAndMetadataAreGeglsConventions) {
  ASSERT_TRUE(gegl_has_operation(kOp));
  struct IntProperty {
    const char* name;
    const char* label;
    int default_value, minimum, maximum, ui_maximum;
    const char* axis;
  };
  for (const auto& p :
       {IntProperty{"period", "Period", 6, 1, G_MAXINT, 64, "y"}, IntProperty{"gap", "Gap", 0, 0, G_MAXINT, 32, "y"},
        IntProperty{"color-width", "Color width", 2, 1, G_MAXINT / 3, 32, "x"}}) {
    SCOPED_TRACE(p.name);
    GParamSpec* spec = gegl_operation_find_property(kOp, p.name);
    ASSERT_NE(spec, nullptr);
    ASSERT_TRUE(G_IS_PARAM_SPEC_INT(spec));
    EXPECT_STREQ(g_param_spec_get_nick(spec), p.label);
    EXPECT_EQ(G_PARAM_SPEC_INT(spec)->default_value, p.default_value);
    EXPECT_EQ(G_PARAM_SPEC_INT(spec)->minimum, p.minimum);
    EXPECT_EQ(G_PARAM_SPEC_INT(spec)->maximum, p.maximum);
    ASSERT_TRUE(GEGL_IS_PARAM_SPEC_INT(spec));
    EXPECT_EQ(GEGL_PARAM_SPEC_INT(spec)->ui_maximum, p.ui_maximum);
    EXPECT_NE(g_param_spec_get_blurb(spec), nullptr);
    EXPECT_STREQ(gegl_param_spec_get_property_key(spec, "unit"), "pixel-distance");
    EXPECT_STREQ(gegl_param_spec_get_property_key(spec, "axis"), p.axis);
  }
  // GObject properties have no aliases: the British name is gone.
  EXPECT_EQ(gegl_operation_find_property(kOp, "colour-width"), nullptr);
  GParamSpec* colour = gegl_operation_find_property(kOp, "background");
  ASSERT_NE(colour, nullptr);
  EXPECT_STREQ(g_param_spec_get_nick(colour), "Background color");
  EXPECT_STREQ(gegl_param_spec_get_property_key(colour, "role"), "color-secondary");
  GParamSpec* clip = gegl_operation_find_property(kOp, "clip-cells");
  ASSERT_NE(clip, nullptr);
  ASSERT_TRUE(G_IS_PARAM_SPEC_BOOLEAN(clip));
  EXPECT_FALSE(G_PARAM_SPEC_BOOLEAN(clip)->default_value);
  EXPECT_STREQ(gegl_operation_get_key(kOp, "position-dependent"), "true");

  GParamSpec* mode = gegl_operation_find_property(kOp, "mode");
  ASSERT_NE(mode, nullptr);
  ASSERT_TRUE(G_IS_PARAM_SPEC_ENUM(mode));
  GEnumClass* modes = G_PARAM_SPEC_ENUM(mode)->enum_class;
  EXPECT_STREQ(g_enum_get_value(modes, G_PARAM_SPEC_ENUM(mode)->default_value)->value_nick, "cmy");
  EXPECT_NE(g_enum_get_value_by_nick(modes, "rgb"), nullptr);

  GeglNode* graph = gegl_node_new();
  GeglNode* node = gegl_node_new_child(graph, "operation", kOp, nullptr);
  GeglColor* background = nullptr;
  gegl_node_get(node, "background", &background, nullptr);
  std::uint8_t rgb[3] = {0, 0, 0};
  gegl_color_get_pixel(background, babl_format("R'G'B' u8"), rgb);
  EXPECT_EQ((std::vector<int>{rgb[0], rgb[1], rgb[2]}), (std::vector<int>{255, 255, 255}));
  g_object_unref(background);
  g_object_unref(graph);

  EXPECT_STREQ(gegl_operation_get_key(kOp, "title"), "Stripe Art");
  EXPECT_NE(gegl_operation_get_key(kOp, "description"), nullptr);
}

// ---- Pictures of every depth, layout and colour space ----------------------

// Interleaved samples, top-down: 1 to 4 bands (grey, grey+alpha, RGB, RGBA)
// of 8 or 16 bits; alpha takes 0, full and every value between.
struct Samples {
  int width = 0, height = 0, bands = 3;
  bool wide = false;
  std::vector<std::uint16_t> values;
};

Samples NoiseSamples(int width, int height, int bands, bool wide, std::uint32_t seed) {
  Samples s{width, height, bands, wide, {}};
  const std::uint32_t max = wide ? 65535 : 255;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int b = 0; b < bands; ++b) {
        seed = seed * 1664525u + 1013904223u;
        std::uint32_t v = (seed >> 8) % (max + 1);
        if (b == 0) v = (v + x * max / width) / 2;  // some smooth structure too
        if ((bands == 2 || bands == 4) && b == bands - 1) v = y % 4 == 0 ? 0 : y % 4 == 1 ? max : v;
        s.values.push_back(static_cast<std::uint16_t>(v));
      }
    }
  }
  return s;
}

void StartVips() {
  static const bool started = VIPS_INIT("gegl_op_tests") == 0;
  ASSERT_TRUE(started);
}

// Saves with libvips in the format the name's extension says; `options` as
// libvips takes them after the name; `icc`, when given, is embedded.
void SaveWithVips(const Samples& s, const fs::path& path, const std::string& options = "",
                  const std::string& icc = "") {
  StartVips();
  std::vector<std::uint8_t> memory;
  for (const std::uint16_t v : s.values) {
    if (s.wide)
      memory.insert(memory.end(), {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)});
    else
      memory.push_back(static_cast<std::uint8_t>(v));
  }
  VipsImage* image = vips_image_new_from_memory_copy(memory.data(), memory.size(), s.width, s.height, s.bands,
                                                     s.wide ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
  ASSERT_NE(image, nullptr);
  image->Type = s.bands <= 2 ? (s.wide ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                             : (s.wide ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
  if (!icc.empty()) vips_image_set_blob_copy(image, VIPS_META_ICC_NAME, icc.data(), icc.size());
  const int failed = vips_image_write_to_file(image, (path.string() + options).c_str(), nullptr);
  g_object_unref(image);
  ASSERT_EQ(failed, 0) << vips_error_buffer();
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG file given a gAMA chunk (gamma `gamma` / 100000) right after IHDR.
void AddPngGamma(const fs::path& path, std::uint32_t gamma) {
  std::ifstream in(path, std::ios::binary);
  Bytes png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  Bytes chunk{0,
              0,
              0,
              4,
              'g',
              'A',
              'M',
              'A',
              static_cast<std::uint8_t>(gamma >> 24),
              static_cast<std::uint8_t>(gamma >> 16),
              static_cast<std::uint8_t>(gamma >> 8),
              static_cast<std::uint8_t>(gamma)};
  const std::uint32_t crc = Crc32(chunk.data() + 4, 8);
  chunk.insert(chunk.end(), {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                             static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)});
  png.insert(png.begin() + 8 + 25, chunk.begin(), chunk.end());  // signature, IHDR
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

// The operation over a file as GEGL loads it: its pixels as the operation
// writes them (8-bit R'G'B' in the input's colour space) and that space.
struct FileResult {
  Bytes pixels;
  const Babl* space = nullptr;
};

FileResult OpOnFile(const Settings& s, const fs::path& path, GeglColor* background, bool clip_cells = false) {
  GeglNode* graph = gegl_node_new();
  GeglNode* load = gegl_node_new_child(graph, "operation", "gegl:load", "path", path.c_str(), nullptr);
  GeglNode* op = gegl_node_new_child(graph, "operation", kOp, "period", s.period, "gap", s.gap, "color-width",
                                     s.colour_width, "background", background, "clip-cells", clip_cells, nullptr);
  gegl_node_set(op, "mode", std::string(s.mode) == "rgb" ? 1 : 0, nullptr);
  gegl_node_link(load, op);
  const GeglRectangle box = gegl_node_get_bounding_box(op);
  EXPECT_EQ(box.width, s.width);
  EXPECT_EQ(box.height, s.height);
  // The bounding box has prepared the graph: the output's format is set. (A
  // first blit into another format used to settle it, and now and then
  // crashed inside babl converting that one pixel.)
  const Babl* format = gegl_operation_get_format(gegl_node_get_gegl_operation(op), "output");
  if (format == nullptr) {
    ADD_FAILURE() << "no output format";
    return {};
  }
  FileResult result;
  result.space = babl_format_get_space(format);
  EXPECT_EQ(format, babl_format_with_space("R'G'B' u8", result.space));
  result.pixels.resize(static_cast<std::size_t>(box.width) * box.height * 3);
  gegl_node_blit(op, 1.0, &box, format, result.pixels.data(), box.width * 3, GEGL_BLIT_DEFAULT);
  g_object_unref(graph);
  return result;
}

// Every format quellmark-cli reads, in every depth and layout, gives the
// CLI's pixels for the same file: 16-bit colour and alpha laid over the
// background and rounded once, grey spread into the three channels. A file
// with a colour profile (or only a gAMA chunk) is compared in its own space:
// the operation leaves its pixels there and converts the background into it;
// the CLI is given the same pixels without the profile and that background.
TEST(StripeArtOpFormats, EveryInputFormatGivesTheClisPixels) {
  const struct {
    const char* name;
    int bands;
    bool wide;
    const char* options;
    const char* colour_space;  // a babl space embedded as an ICC profile, or null
    std::uint32_t png_gamma;   // a gAMA chunk, or 0
  } cases[] = {
      {"rgb8.png", 3, false, "", nullptr, 0},
      {"rgba8.png", 4, false, "", nullptr, 0},
      {"rgb16.png", 3, true, "", nullptr, 0},
      {"rgba16.png", 4, true, "", nullptr, 0},
      {"grey8.png", 1, false, "", nullptr, 0},
      {"greya8.png", 2, false, "", nullptr, 0},
      {"grey16.png", 1, true, "", nullptr, 0},
      {"greya16.png", 2, true, "", nullptr, 0},
      {"grey16_gamma.png", 1, true, "", nullptr, 50000},
      {"rgba8_adobe.png", 4, false, "", "Adobish", 0},
      {"rgba16_adobe.png", 4, true, "", "Adobish", 0},
      {"rgb8_prophoto.tif", 3, false, "", "ProPhoto", 0},
      {"rgb8.tif", 3, false, "", nullptr, 0},
      {"rgba16.tif", 4, true, "", nullptr, 0},
      {"grey16.tif", 1, true, "", nullptr, 0},
      {"rgba8.webp", 4, false, "[lossless]", nullptr, 0},
      {"rgb8.gif", 3, false, "", nullptr, 0},
      {"rgb8.jpg", 3, false, "[Q=95]", nullptr, 0},
  };
  const std::uint8_t picked[3] = {30, 200, 90};
  GeglColor* background = ColourOf(picked);
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    Settings s{c.name, index % 2 ? "rgb" : "cmy", 5, 3, 2, {}, 97, 61};
    ++index;
    const Samples samples = NoiseSamples(s.width, s.height, c.bands, c.wide, 7u + index);
    std::string icc;
    const Babl* space = c.colour_space ? babl_space(c.colour_space) : nullptr;
    if (space) {
      int length = 0;
      const char* data = babl_space_get_icc(space, &length);
      icc.assign(data, static_cast<std::size_t>(length));
    }
    const fs::path file = dir / c.name;
    SaveWithVips(samples, file, c.options, icc);
    if (c.png_gamma) AddPngGamma(file, c.png_gamma);
    const FileResult result = OpOnFile(s, file, background);

    // The background as the operation must draw it: the picked colour in
    // the file's own space.
    gegl_color_get_pixel(background, babl_format_with_space("R'G'B' u8", result.space), s.background);
    if (space || c.png_gamma) {
      EXPECT_NE(result.space, babl_space("sRGB")) << "GEGL read no colour space from the file";
      EXPECT_NE((std::vector<int>{s.background[0], s.background[1], s.background[2]}),
                (std::vector<int>{picked[0], picked[1], picked[2]}));
    }
    fs::path plain = file;
    if (space) {  // the same pixels without the profile, for the CLI
      plain = dir / (std::string("plain_") + c.name);
      SaveWithVips(samples, plain, c.options);
    }
    if (std::string(c.name).ends_with(".jpg")) {
      // GEGL's JPEG loader and libvips decode the same file a level apart
      // here and there; the CLI is given GEGL's decode, losslessly.
      plain = dir / "gegl_decode.png";
      GeglNode* graph = gegl_node_new();
      GeglNode* load = gegl_node_new_child(graph, "operation", "gegl:load", "path", file.c_str(), nullptr);
      const GeglRectangle box = gegl_node_get_bounding_box(load);
      Bytes decoded(static_cast<std::size_t>(box.width) * box.height * 3);
      gegl_node_blit(load, 1.0, &box, babl_format("R'G'B' u8"), decoded.data(), box.width * 3, GEGL_BLIT_DEFAULT);
      g_object_unref(graph);
      SavePng(decoded, box.width, box.height, 3, plain);
    }
    EXPECT_EQ(Difference(CliResult(s, plain, dir.path()), result.pixels, s.width), "");
  }
  g_object_unref(background);
}

// Float pixels (a 32-bit float layer) are laid over the background and
// rounded once: values v / 255 with alpha a / 255 give the 8-bit picture's
// result, which the CLI gives for the same picture in a PNG.
TEST(StripeArtOpFormats, FloatPixelsRoundOnceAsEightBitOnes) {
  const Settings s = kSettings[4];
  const Bytes rgba = TestPicture(s.width, s.height, 4);
  std::vector<float> floats(rgba.begin(), rgba.end());
  for (float& f : floats) f /= 255.0f;
  const GeglRectangle extent{0, 0, s.width, s.height};
  GeglBuffer* input = gegl_buffer_new(&extent, babl_format("R'G'B'A float"));
  gegl_buffer_set(input, &extent, 0, babl_format("R'G'B'A float"), floats.data(), GEGL_AUTO_ROWSTRIDE);
  const TempDir dir;
  SavePng(rgba, s.width, s.height, 4, dir / "rgba.png");
  const StripeGraph graph(s, input);
  EXPECT_EQ(Difference(CliResult(s, dir / "rgba.png", dir.path()), graph.Blit(extent), s.width), "");
  g_object_unref(input);
}

// ---- Bounded work ------------------------------------------------------------

struct UnboundedGraph {
  GeglNode* graph = gegl_node_new();
  GeglNode* stripes;
  explicit UnboundedGraph(int period, int gap, int colour_width) {
    GeglNode* board = gegl_node_new_child(graph, "operation", "gegl:checkerboard", "x", 7, "y", 5, nullptr);
    stripes = gegl_node_new_child(graph, "operation", kOp, "period", period, "gap", gap, "color-width", colour_width,
                                  nullptr);
    gegl_node_link(board, stripes);
  }
  ~UnboundedGraph() { g_object_unref(graph); }
  Bytes Blit(const GeglRectangle& r, GeglNode* node = nullptr) const {
    Bytes out(static_cast<std::size_t>(r.width) * r.height * 3);
    gegl_node_blit(node ? node : stripes, 1.0, &r, babl_format("R'G'B' u8"), out.data(), r.width * 3,
                   GEGL_BLIT_DEFAULT);
    return out;
  }
};

// An input without bounds (a pattern over the whole plane): a small
// rectangle costs its own cells, and its bands are where a larger
// rectangle has them.
TEST(StripeArtOpBounded, UnboundedInputRendersSmallRectangles) {
  for (const int gap : {0, 2, 9}) {
    SCOPED_TRACE(gap);
    const UnboundedGraph g(6, gap, 2);
    const GeglRectangle small{0, 0, 64, 64}, large{-40, -30, 160, 150};
    const Bytes a = g.Blit(small);
    EXPECT_EQ(Difference(Crop(g.Blit(large), large.width, {40, 30, 64, 64}), a, 64), "");
    // Stripes (a black and white checkerboard averages to grey columns) and,
    // with a gap, whole rows of white bands; nothing left black.
    int band_rows = 0;
    for (int y = 0; y < 64; ++y) {
      const Bytes row = Crop(a, 64, {0, y, 64, 1});
      band_rows += std::all_of(row.begin(), row.end(), [](std::uint8_t v) { return v == 255; });
    }
    EXPECT_NE(std::count(a.begin(), a.end(), 0), static_cast<std::ptrdiff_t>(a.size()));
    if (gap == 0)
      EXPECT_EQ(band_rows, 0);
    else if (gap >= 6)
      EXPECT_EQ(band_rows, 64);  // bands wider than a cell cover every row
    else
      EXPECT_GE(band_rows, 64 / 6 * gap - gap);
  }
}

// Cells too large to be worked on at once (the whole plane's columns) are
// refused with a warning, and the rectangle keeps its input's pixels.
TEST(StripeArtOpBounded, RefusedCellsKeepTheInputsPixels) {
  const UnboundedGraph g(1 << 30, 2, 1 << 28);
  GeglNode* board = gegl_node_get_producer(g.stripes, "input", nullptr);
  const GeglRectangle r{3, 4, 50, 40};
  EXPECT_EQ(Difference(g.Blit(r, board), g.Blit(r), r.width), "");
}

// ---- Cells cut by the input's edge ------------------------------------------

// With clip-cells, a cell cut by the picture's right or bottom edge averages
// only its pixels inside: the result is the CLI's for the picture grown to
// whole cells, each cut cell filled with its own average, then cut back.
// Without it, and on a picture of whole cells, nothing changes. (The gap
// bands follow the picture's height, which the grown picture does not keep,
// and are left out here; they are laid alike with or without clip-cells.)
TEST(StripeArtOpClipCells, CutCellsAverageOnlyThePixelsInside) {
  for (Settings s : {kSettings[3], kSettings[7], Settings{"whole_cells", "cmy", 6, 0, 2, {255, 255, 255}, 300, 216}}) {
    SCOPED_TRACE(s.name);
    s.gap = 0;
    const TempDir dir;
    const Bytes pixels = TestPicture(s.width, s.height, 3);
    const int cell_w = 3 * s.colour_width;
    const int grown_w = (s.width + cell_w - 1) / cell_w * cell_w;
    const int grown_h = (s.height + s.period - 1) / s.period * s.period;
    Bytes grown(static_cast<std::size_t>(grown_w) * grown_h * 3);
    for (int top = 0; top < grown_h; top += s.period) {
      for (int left = 0; left < grown_w; left += cell_w) {
        const int x1 = std::min(left + cell_w, s.width), y1 = std::min(top + s.period, s.height);
        const bool cut = x1 - left < cell_w || y1 - top < s.period;
        std::uint64_t sum[3] = {0, 0, 0};
        for (int y = top; y < y1; ++y)
          for (int x = left; x < x1; ++x)
            for (int c = 0; c < 3; ++c) sum[c] += pixels[(static_cast<std::size_t>(y) * s.width + x) * 3 + c];
        const std::uint64_t n = static_cast<std::uint64_t>(x1 - left) * (y1 - top);
        for (int y = top; y < top + s.period; ++y) {
          for (int x = left; x < left + cell_w; ++x) {
            for (int c = 0; c < 3; ++c) {
              // Round(sum / n), ties to even.
              std::uint64_t q = sum[c] / n;
              const std::uint64_t r = sum[c] % n;
              if (2 * r > n || (2 * r == n && q % 2 == 1)) ++q;
              grown[(static_cast<std::size_t>(y) * grown_w + x) * 3 + c] =
                  cut ? static_cast<std::uint8_t>(q) : pixels[(static_cast<std::size_t>(y) * s.width + x) * 3 + c];
            }
          }
        }
      }
    }
    SavePng(grown, grown_w, grown_h, 3, dir / "grown.png");
    Settings grown_settings = s;
    grown_settings.width = grown_w;
    grown_settings.height = grown_h;
    const Bytes expected =
        Crop(CliResult(grown_settings, dir / "grown.png", dir.path()), grown_w, {0, 0, s.width, s.height});
    SavePng(pixels, s.width, s.height, 3, dir / "in.png");
    const Bytes unclipped = CliResult(s, dir / "in.png", dir.path());
    GeglBuffer* input = BufferOf(pixels, s.width, s.height, 3, -13, 29);
    const StripeGraph graph(s, input);
    const GeglRectangle whole{-13, 29, s.width, s.height};
    EXPECT_EQ(Difference(unclipped, graph.Blit(whole), s.width), "");
    gegl_node_set(graph.stripes, "clip-cells", TRUE, nullptr);
    EXPECT_EQ(Difference(expected, graph.Blit(whole), s.width), "");
    for (const GeglRectangle& r : OddRectangles(s.width, s.height)) {
      EXPECT_EQ(Difference(Crop(expected, s.width, r), graph.Blit({r.x - 13, r.y + 29, r.width, r.height}), r.width),
                "")
          << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }
    if (s.width % cell_w == 0 && s.height % s.period == 0) {
      EXPECT_EQ(Difference(unclipped, expected, s.width), "");
    }
    g_object_unref(input);
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing needs no GEGL (and so none of what its start-up leaves behind).
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // GEGL finds the module in the build, beside its own operations.
  g_setenv("GEGL_PATH", QUELLMARK_GEGL_PATH, TRUE);
  gegl_init(nullptr, nullptr);
  const int result = RUN_ALL_TESTS();
  gegl_exit();
  return result;
}
