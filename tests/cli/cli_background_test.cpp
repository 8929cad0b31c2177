// --background: colours as people write them, the same as the window's three
// fields, and copy's colour under transparent pixels.
#include <gtest/gtest.h>

#include "cli/colour_text.h"
#include "cli_test_support.h"
#include "picture/bmp_reader.h"

namespace cli_test {
namespace {

using cli::ParseColour;
using cli::Rgb;

TEST(CliColourText, EveryFormAndItsRefusals) {
  const struct {
    const char* text;
    std::optional<Rgb> colour;
  } cases[] = {
      {"#1ec85a", Rgb{30, 200, 90}},
      {"#1EC85A", Rgb{30, 200, 90}},
      {"#fff", Rgb{255, 255, 255}},
      {"#0a8", Rgb{0, 170, 136}},
      {"rgb(30,200,90)", Rgb{30, 200, 90}},
      {"RGB( 30 , 200 ,\t90 )", Rgb{30, 200, 90}},
      {"rgb(0, 0, 255)", Rgb{0, 0, 255}},
      {"white", Rgb{255, 255, 255}},
      {"Black", Rgb{0, 0, 0}},
      {"teal", Rgb{0, 128, 128}},
      {"RebeccaPurple", Rgb{102, 51, 153}},
      {"lightgoldenrodyellow", Rgb{250, 250, 210}},
      {"grey", Rgb{128, 128, 128}},
      {"gray", Rgb{128, 128, 128}},
      {"aliceblue", Rgb{240, 248, 255}},
      {"yellowgreen", Rgb{154, 205, 50}},
      // Refused: no colour, or one this tool cannot draw (no alpha).
      {"", std::nullopt},
      {"#", std::nullopt},
      {"#12345", std::nullopt},
      {"#1234567", std::nullopt},
      {"#ggg", std::nullopt},
      {"#+12345", std::nullopt},
      {"1ec85a", std::nullopt},
      {"rgb(256, 0, 0)", std::nullopt},
      {"rgb(-1, 0, 0)", std::nullopt},
      {"rgb(1, 2)", std::nullopt},
      {"rgb(1, 2, 3, 4)", std::nullopt},
      {"rgb(1 2 3)", std::nullopt},
      {"rgb(1, 2, 3", std::nullopt},
      {"rgb(1.5, 2, 3)", std::nullopt},
      {"transparent", std::nullopt},
      {" white", std::nullopt},
      {"whitesmok", std::nullopt},
      {"aaa", std::nullopt},
      {"zzz", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseColour(c.text), c.colour) << c.text;
}

// The 148 CSS names, each once, every one found (a name out of order would
// be lost to the binary search).
TEST(CliColourText, EveryCssNameIsFound) {
  const char* names[] = {"aliceblue",
                         "antiquewhite",
                         "aqua",
                         "aquamarine",
                         "azure",
                         "beige",
                         "bisque",
                         "black",
                         "blanchedalmond",
                         "blue",
                         "blueviolet",
                         "brown",
                         "burlywood",
                         "cadetblue",
                         "chartreuse",
                         "chocolate",
                         "coral",
                         "cornflowerblue",
                         "cornsilk",
                         "crimson",
                         "cyan",
                         "darkblue",
                         "darkcyan",
                         "darkgoldenrod",
                         "darkgray",
                         "darkgreen",
                         "darkgrey",
                         "darkkhaki",
                         "darkmagenta",
                         "darkolivegreen",
                         "darkorange",
                         "darkorchid",
                         "darkred",
                         "darksalmon",
                         "darkseagreen",
                         "darkslateblue",
                         "darkslategray",
                         "darkslategrey",
                         "darkturquoise",
                         "darkviolet",
                         "deeppink",
                         "deepskyblue",
                         "dimgray",
                         "dimgrey",
                         "dodgerblue",
                         "firebrick",
                         "floralwhite",
                         "forestgreen",
                         "fuchsia",
                         "gainsboro",
                         "ghostwhite",
                         "gold",
                         "goldenrod",
                         "gray",
                         "green",
                         "greenyellow",
                         "grey",
                         "honeydew",
                         "hotpink",
                         "indianred",
                         "indigo",
                         "ivory",
                         "khaki",
                         "lavender",
                         "lavenderblush",
                         "lawngreen",
                         "lemonchiffon",
                         "lightblue",
                         "lightcoral",
                         "lightcyan",
                         "lightgoldenrodyellow",
                         "lightgray",
                         "lightgreen",
                         "lightgrey",
                         "lightpink",
                         "lightsalmon",
                         "lightseagreen",
                         "lightskyblue",
                         "lightslategray",
                         "lightslategrey",
                         "lightsteelblue",
                         "lightyellow",
                         "lime",
                         "limegreen",
                         "linen",
                         "magenta",
                         "maroon",
                         "mediumaquamarine",
                         "mediumblue",
                         "mediumorchid",
                         "mediumpurple",
                         "mediumseagreen",
                         "mediumslateblue",
                         "mediumspringgreen",
                         "mediumturquoise",
                         "mediumvioletred",
                         "midnightblue",
                         "mintcream",
                         "mistyrose",
                         "moccasin",
                         "navajowhite",
                         "navy",
                         "oldlace",
                         "olive",
                         "olivedrab",
                         "orange",
                         "orangered",
                         "orchid",
                         "palegoldenrod",
                         "palegreen",
                         "paleturquoise",
                         "palevioletred",
                         "papayawhip",
                         "peachpuff",
                         "peru",
                         "pink",
                         "plum",
                         "powderblue",
                         "purple",
                         "rebeccapurple",
                         "red",
                         "rosybrown",
                         "royalblue",
                         "saddlebrown",
                         "salmon",
                         "sandybrown",
                         "seagreen",
                         "seashell",
                         "sienna",
                         "silver",
                         "skyblue",
                         "slateblue",
                         "slategray",
                         "slategrey",
                         "snow",
                         "springgreen",
                         "steelblue",
                         "tan",
                         "teal",
                         "thistle",
                         "tomato",
                         "turquoise",
                         "violet",
                         "wheat",
                         "white",
                         "whitesmoke",
                         "yellow",
                         "yellowgreen"};
  EXPECT_EQ(std::size(names), 148u);
  for (const char* name : names) EXPECT_TRUE(ParseColour(name)) << name;
}

// Two pixels, half and fully transparent, over a colour given both ways:
// the same bytes, the window's colour under the fully transparent one.
TEST(CliBackground, SameAsTheThreeFieldsAndUnderTransparentPixels) {
  TempDir dir;
  SaveWithVips(Pixels{2, 1, 4, false, {200, 100, 50, 128, 7, 8, 9, 0}}, dir / "half.png");
  const struct {
    const char* command;
    std::vector<std::string> as_fields;
  } cases[] = {
      {"cmy", {"--red", "30", "--green", "200", "--blue", "90"}},
      {"rgb", {"--red=30", "--green=200", "--blue=90"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::vector<std::string> fields{c.command, "--gap", "1", "--period", "2", "--colour-width", "1", "half.png"};
    fields.insert(fields.end(), c.as_fields.begin(), c.as_fields.end());
    fields.insert(fields.end(), {"-o", std::string(c.command) + "-fields.bmp"});
    ASSERT_EQ(RunCli(fields, dir.path()).status, 0);
    const RunResult r = RunCli({c.command, "--gap", "1", "--period", "2", "--colour-width", "1", "half.png",
                                "--background", "#1ec85a", "-o", std::string(c.command) + "-hex.bmp"},
                               dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadBytes(dir / (std::string(c.command) + "-hex.bmp")) ==
                ReadBytes(dir / (std::string(c.command) + "-fields.bmp")));
  }
  // copy lays the picture over the colour: c·a + bg·(255 − a) over 255, rounded.
  const RunResult r = RunCli({"copy", "--background", "rgb(30, 200, 90)", "half.png", "-o", "flat.bmp"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Colours(picture::ReadBmp(ReadBytes(dir / "flat.bmp"))),
            (std::vector<platform::TColor>{115 + 256 * 150 + 65536 * 70, 30 + 256 * 200 + 65536 * 90}));
  ASSERT_EQ(RunCli({"copy", "half.png", "-o", "white.bmp"}, dir.path()).status, 0);
  EXPECT_EQ(Colours(picture::ReadBmp(ReadBytes(dir / "white.bmp")))[1], platform::TColor{0xFFFFFF});
}

}  // namespace
}  // namespace cli_test
