// The command line: help, version, field options converted as a click
// converts them, and usage errors that write nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli_test_support.h"
#include "files/bmp_files.h"
#include "picture/bmp_writer.h"

namespace cli_test {
namespace {

using line_art::SettingTexts;

// Help and version are answers and not errors: status 0, text on standard output, nothing on
// standard error. The help is checked by a few phrases, the version in full.
TEST(CliInfo, HelpAndVersionGoToStandardOutput) {
  TempDir dir;
  for (const char* help : {"--help", "-h"}) {
    const RunResult r = RunCli({help}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("quellmark-cli copy [--bpp 24] [INPUT...] -o OUTPUT"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Exit status:"), std::string::npos);
    EXPECT_NE(r.out.find("number after $, x, X, 0x or 0X"), std::string::npos) << "how field texts are converted";
    EXPECT_EQ(r.err, "");
  }
  // Asking for help after a command gives the general text, not one for that command.
  EXPECT_EQ(RunCli({"cmy", "--help"}, dir.path()).out, RunCli({"--help"}, dir.path()).out);
  const RunResult version = RunCli({"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quellmark-cli 1.0.0.0\n");
  EXPECT_EQ(version.err, "");
}

TEST(CliBuiltin, EachCommandWithDefaultsMatchesTheLibrary) {
  const struct {
    const char* command;
    Bytes expected;
  } cases[] = {
      {"cmy", picture::EncodeBmp(Transformed(Builtin(), {}, true))},
      {"rgb", picture::EncodeBmp(Transformed(Builtin(), {}, false))},
      {"copy", BuiltinBytes()},  // loading then saving gives the stored file back
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const RunResult r = RunCli({c.command, "-o", "out.bmp"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(ReadBytes(dir / "out.bmp") == c.expected);
  }
  EXPECT_NE(cases[0].expected, cases[1].expected);
}

// Field options: any text is handed to the conversion as it stands, and a
// failing conversion is reported once, before any file, in the click's order
// (background first), naming the option.
struct OptionCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::vector<std::string> args;  // after the command
  // Chooses both the command to run and the transform to compare with.
  bool cmy;
  // Texts and not numbers: " 6" stays " 6" until the library converts it. Rows that end in an
  // error leave this at its defaults, as it is not read there.
  SettingTexts fields;  // what the options amount to
  // A text that starts with the warning prefix belongs to a run that succeeds, and its picture is
  // compared as well.
  std::string error;    // the whole standard error; empty when the run succeeds
};

// GoogleTest uses this to print the parameter of a failing case; without it, it would dump the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const OptionCase& c) { return os << c.name; }

class CliFieldOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(CliFieldOptions, ConvertAsAClickDoes) {
  const OptionCase& c = GetParam();
  TempDir dir;
  std::vector<std::string> args{c.cmy ? "cmy" : "rgb"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  if (std::find(c.args.begin(), c.args.end(), "-o") == c.args.end()) args.insert(args.end(), {"-o", "out.bmp"});
  const RunResult r = RunCli(args, dir.path());
  EXPECT_EQ(r.out, "");
  if (c.error.empty() || c.error.starts_with("quellmark-cli: warning: ")) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.error);
    EXPECT_TRUE(ReadBytes(dir / "out.bmp") == picture::EncodeBmp(Transformed(Builtin(), c.fields, c.cmy)));
  } else {
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(FolderListing(dir.path()), std::set<std::string>{}) << "nothing written, no temporary left";
  }
}

// Both spellings of the option, "--period -5" and "--period=-5", must give this same line.
constexpr char kSamplesNothing[] =
    "quellmark-cli: warning: --period -5: no pixel is sampled, so every result is drawn from the settings alone, as "
    "the window draws it.\n";

// Starts from the default texts and lets the row change what its options change. The parameter is
// a plain function pointer, so the lambdas passed in cannot capture anything.
SettingTexts With(void (*set)(SettingTexts&)) {
  SettingTexts f;
  set(f);
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliFieldOptions,
    testing::Values(
        OptionCase{"PeriodNegativeAsNextArgument",
                   {"--period", "-5"},
                   true,
                   With([](SettingTexts& f) { f.period = "-5"; }),
                   kSamplesNothing},
        OptionCase{"PeriodNegativeAfterEquals",
                   {"--period=-5"},
                   true,
                   With([](SettingTexts& f) { f.period = "-5"; }),
                   kSamplesNothing},
        OptionCase{
            "PeriodWithLeadingBlank", {"--period", " 6"}, true, With([](SettingTexts& f) { f.period = " 6"; }), ""},
        OptionCase{"GapNegativeHex", {"--gap", "-$10"}, false, With([](SettingTexts& f) { f.gap = "-$10"; }), ""},
        OptionCase{"EveryField",
                   {"--period=7", "--gap", "3", "--colour-width=1", "--red", "$A", "--green=0x14", "--blue", "30"},
                   false,
                   With([](SettingTexts& f) { f = {"7", "3", "32", "$A", "0x14", "30", "1"}; }),
                   ""},
        OptionCase{"LastOfARepeatedOptionCounts",
                   {"--gap", "x", "--gap=2"},
                   true,
                   With([](SettingTexts& f) { f.gap = "2"; }),
                   ""},
        OptionCase{"OptionsAfterTheOutput",
                   {"-o", "out.bmp", "--period", "5"},
                   true,
                   With([](SettingTexts& f) { f.period = "5"; }),
                   ""},
        OptionCase{"RedEmpty", {"--red", ""}, true, {}, "quellmark-cli: --red: '' is not an integer.\n"},
        OptionCase{"RedEmptyAfterEquals", {"--red="}, false, {}, "quellmark-cli: --red: '' is not an integer.\n"},
        OptionCase{"ValueThatLooksLikeAnOption",
                   {"--red", "-abc"},
                   false,
                   {},
                   "quellmark-cli: --red: '-abc' is not an integer.\n"},
        OptionCase{
            "ValueThatIsTheSeparator", {"--blue", "--"}, true, {}, "quellmark-cli: --blue: '--' is not an integer.\n"},
        OptionCase{"PeriodWithTrailingBlank",
                   {"--period", "6 "},
                   true,
                   {},
                   "quellmark-cli: --period: '6 ' is not an integer.\n"},
        OptionCase{"BackgroundFailsBeforePeriod",
                   {"--period", "abc", "--green", "x y"},
                   true,
                   {},
                   "quellmark-cli: --green: 'x y' is not an integer.\n"},
        OptionCase{"GapFailsBeforeColourWidth",
                   {"--colour-width", "w", "--gap", "-"},
                   false,
                   {},
                   "quellmark-cli: --gap: '-' is not an integer.\n"},
        OptionCase{"ZeroPeriod", {"--period=0"}, false, {}, "quellmark-cli: --period 0: Division by zero.\n"},
        OptionCase{"ZeroColourWidth",
                   {"--colour-width", "0"},
                   true,
                   {},
                   "quellmark-cli: --colour-width 0: Division by zero.\n"},
        OptionCase{"ColourWidthConvertedBeforeTheDivision",
                   {"--period", "0", "--colour-width", "w"},
                   true,
                   {},
                   "quellmark-cli: --colour-width: 'w' is not an integer.\n"},
        OptionCase{"SameTextNamesTheFirstField",
                   {"--gap", "q", "--blue", "q"},
                   true,
                   {},
                   "quellmark-cli: --blue: 'q' is not an integer.\n"},
        OptionCase{"ColorWidthAsGeglSpellsIt",
                   {"--color-width", "1"},
                   true,
                   With([](SettingTexts& f) { f.colour_width = "1"; }),
                   ""},
        OptionCase{"BackgroundAsHex",
                   {"--background", "#1ec85a", "--gap", "2"},
                   true,
                   With([](SettingTexts& f) { f.red = "30", f.green = "200", f.blue = "90", f.gap = "2"; }),
                   ""},
        OptionCase{"BackgroundAsFieldsGivesTheSame",
                   {"--red", "30", "--green", "200", "--blue", "90", "--gap", "2"},
                   true,
                   With([](SettingTexts& f) { f.red = "30", f.green = "200", f.blue = "90", f.gap = "2"; }),
                   ""},
        OptionCase{"BackgroundAsName",
                   {"--background=Teal", "--gap=3"},
                   false,
                   With([](SettingTexts& f) { f.red = "0", f.green = "128", f.blue = "128", f.gap = "3"; }),
                   ""},
        OptionCase{"RedAboveRangeCarriesWithAWarning",
                   {"--red", "300", "--gap", "2"},
                   true,
                   With([](SettingTexts& f) { f.red = "300", f.gap = "2"; }),
                   "quellmark-cli: warning: --red 300: outside 0 to 255, so the background is (44, 0, 0): red + 256 × "
                   "green + 65536 × blue, as the window makes it.\n"},
        OptionCase{"ChannelsBelowAndAboveInOneWarning",
                   {"--red", "-1", "--blue", "$3E7", "--gap", "2"},
                   false,
                   With([](SettingTexts& f) { f.red = "-1", f.blue = "$3E7", f.gap = "2"; }),
                   "quellmark-cli: warning: --red -1 and --blue $3E7: outside 0 to 255, so the background is (255, "
                   "254, 231): red + 256 × green + 65536 × blue, as the window makes it.\n"},
        OptionCase{"TextWithANewlineStaysOneLine",
                   {"--period", "6\n7"},
                   true,
                   {},
                   "quellmark-cli: --period: '$'6\\n7'' is not an integer.\n"}),
    [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

class CliUsageErrors : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(CliUsageErrors, ExitTwoInOneLineAndWriteNothing) {
  TempDir dir;
  files::SaveBmpFile(Gradient(2, 2), (dir / "a.bmp").string());
  files::SaveBmpFile(Gradient(2, 2), (dir / "b.bmp").string());
  fs::create_directory(dir / "sub");
  files::SaveBmpFile(Gradient(2, 2), (dir / "sub" / "a.bmp").string());
  const auto before = FolderListing(dir.path());
  const RunResult r = RunCli(GetParam(), dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("quellmark-cli: ")) << r.err;
  EXPECT_TRUE(r.err.ends_with("; see 'quellmark-cli --help'\n")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(FolderListing(dir.path()), before);
  EXPECT_EQ(FolderListing(dir / "sub"), std::set<std::string>{"a.bmp"});
}

using Args = std::vector<std::string>;
INSTANTIATE_TEST_SUITE_P(
    Table, CliUsageErrors,
    testing::Values(
        Args{}, Args{"paint", "-o", "out.bmp"}, Args{"cmy"}, Args{"cmy", "a.bmp"}, Args{"rgb", "-o"},
        Args{"cmy", "-o", "out.bmp", "--period"}, Args{"cmy", "--bogus", "-o", "out.bmp"},
        Args{"cmy", "-x", "-o", "out.bmp"}, Args{"copy", "--period", "6", "-o", "out.bmp"},
        Args{"rgb", "--bpp", "24", "-o", "out.bmp"}, Args{"copy", "--bpp", "8", "-o", "out.bmp"},
        Args{"cmy", "a.bmp", "b.bmp", "-o", "out.bmp"}, Args{"cmy", "a.bmp", "b.bmp", "-o", "a.bmp"},
        Args{"copy", "a.bmp", "sub/a.bmp", "-o", "sub"}, Args{"cmy", "-j", "0", "-o", "out.bmp"},
        Args{"cmy", "--jobs=many", "-o", "out.bmp"}, Args{"cmy", "--quiet=yes", "-o", "out.bmp"},
        Args{"cmy", "-o", "out.bmp", "--bo\ngus"}, Args{"pai\nnt", "-o", "out.bmp"},
        // Outputs in a format nothing writes, or asked for twice differently.
        Args{"cmy", "a.bmp", "-o", "out.pcx"}, Args{"copy", "a.bmp", "-o", "out."},
        Args{"copy", "a.bmp", "-o", "out.png", "--format", "jpeg"}, Args{"copy", "a.bmp", "-o", "-", "--format", "pcx"},
        Args{"copy", "a.bmp", "-o", "out.jpg", "--quality", "0"},
        Args{"copy", "a.bmp", "-o", "out.jpg", "--quality", "101"},
        // Standard streams used where they cannot be.
        Args{"copy", "-", "-", "-o", "sub"}, Args{"copy", "-", "-o", "sub"}, Args{"copy", "a.bmp", "b.bmp", "-o", "-"},
        Args{"cmy", "-o", "sub"}, Args{"copy", "a.bmp", "-o", "nowhere/"},
        // An output given twice, colours that are none or given twice.
        Args{"cmy", "a.bmp", "-o", "x.bmp", "-o", "y.bmp"}, Args{"cmy", "a.bmp", "--output=x.bmp", "-o", "x.bmp"},
        Args{"cmy", "--background", "#12345", "-o", "out.bmp"},
        Args{"copy", "--background", "rgb(256, 0, 0)", "-o", "out.bmp"},
        Args{"cmy", "--background", "", "-o", "out.bmp"},
        Args{"rgb", "--background", "red", "--blue", "0", "-o", "out.bmp"}, Args{"copy", "--red", "0", "-o", "out.bmp"},
        Args{"cmy", "-n=yes", "-o", "out.bmp"}));

// An unknown option is named with the nearest known one where one is near;
// an option of the other command says whose it is.
TEST(CliUnknownOptions, SuggestTheNearestKnownOne) {
  const struct {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"cmy", "--perod", "3"}, "unknown option '--perod' (did you mean --period?)"},
      {{"rgb", "--colour-widht=3"}, "unknown option '--colour-widht' (did you mean --colour-width?)"},
      {{"cmy", "--colr-width", "3"}, "unknown option '--colr-width' (did you mean --colour-width?)"},
      {{"copy", "--qualty", "3"}, "unknown option '--qualty' (did you mean --quality?)"},
      {{"copy", "--max", "3"}, "unknown option '--max' (did you mean --max-pixels?)"},
      {{"cmy", "-period", "3"}, "unknown option '-period' (did you mean --period?)"},
      {{"cmy", "--noclobber"}, "unknown option '--noclobber' (did you mean --no-clobber?)"},
      {{"--verison"}, "unknown option '--verison' (did you mean --version?)"},
      {{"cmy", "--resize", "50%"}, "unknown option '--resize'"},
      {{"cmy", "-x"}, "unknown option '-x'"},
      {{"copy", "--gap", "2"}, "--gap is an option of cmy and rgb, not of copy"},
      {{"cmy", "--bpp", "24"}, "--bpp is an option of copy only"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "out.bmp"});
    const RunResult r = RunCli(args, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "quellmark-cli: " + c.said + "; see 'quellmark-cli --help'\n");
  }
  EXPECT_EQ(FolderListing(dir.path()), std::set<std::string>{});
}

// --quality where an output is lossless does nothing: one warning, and the
// file is written as without it.
TEST(CliIgnoredOptions, QualityWithALosslessOutputWarnsOnce) {
  TempDir dir;
  files::SaveBmpFile(Gradient(6, 4), (dir / "a.bmp").string());
  SaveWithVips(Pixels{6, 4, 3, false, std::vector<std::uint16_t>(6 * 4 * 3, 90)}, dir / "b.tif");
  fs::create_directory(dir / "out");
  const struct {
    std::vector<std::string> args;
    std::string warning;
  } cases[] = {
      {{"cmy", "a.bmp", "-o", "x.png", "--quality", "50"}, "PNG"},
      {{"cmy", "a.bmp", "-o", "x.bmp", "--quality", "50"}, "BMP"},
      {{"copy", "a.bmp", "b.tif", "-o", "out", "--quality=70"}, "TIFF and BMP"},
      {{"copy", "a.bmp", "b.tif", "-o", "out/%s.jpg", "--quality=70"}, ""},
      {{"copy", "a.bmp", "-o", "x.webp", "--quality", "95"}, ""},
      {{"copy", "a.bmp", "-o", "x.gif", "--quality", "95"}, "GIF"},
      {{"copy", "a.bmp", "-o", "x.heic", "--quality", "95"}, ""},
  };
  for (const auto& c : cases) {
    const RunResult r = RunCli(c.args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.warning.empty()
                         ? ""
                         : "quellmark-cli: warning: --quality applies to JPEG, WebP, HEIF and AVIF only, and is "
                           "ignored for " +
                               c.warning + ".\n");
  }
  EXPECT_TRUE(ReadBytes(dir / "x.bmp") == picture::EncodeBmp(Transformed(Gradient(6, 4), {}, true)));
}

}  // namespace
}  // namespace cli_test
