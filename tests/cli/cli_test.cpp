// quellmark-cli run as a process, its results checked against the library
// functions that the window calls.
#include <QColor>
#include <QImage>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "line_art/stripe_transform.h"
#include "main_window/picture/bmp_reader.h"
#include "main_window/picture/bmp_writer.h"
#include "platform/exceptions.h"
#include "platform/system_text.h"
#include "resources/builtin_picture.h"
#include "tests/support/test_pictures.h"

// Starts the command-line tool as a child process in a fresh temporary folder, then compares exit
// status, captured output and written files with what the library functions give for the same
// picture and field texts. Inputs are made by small generators or taken from the built-in picture
// and, where present, a public BMP suite. Each check follows one path: build inputs in the folder,
// run the tool and wait for its end, read the results back. The captured streams lie in that same
// folder while the tool runs and are removed before a result is returned, so folder listings show
// just what the test and the tool left.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using line_art::FieldTexts;
using pictures::Picture;

// When the process cannot be started, status keeps its -1 and err holds the reason, so a
// comparison with 0, 1 or 2 fails and its message can show why.
struct RunResult {
  int status = -1;  // exit status, or -1 when the tool did not exit normally
  std::string out, err;
};

// A file that cannot be opened reads as empty text, so comparing with "" does not tell a missing
// file from an empty one; where that matters the tests also ask whether the file exists or list
// the folder.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes ReadBytes(const fs::path& path) {
  const std::string text = ReadText(path);
  return {text.begin(), text.end()};
}

// Opening for output replaces the whole file. Binary mode keeps the bytes as given, and the view's
// length sets the size, so zero bytes inside picture data are written like others.
void WriteBytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
void WriteBytes(const fs::path& path, const Bytes& bytes) {
  WriteBytes(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A fresh folder per test, removed afterwards.
class TempDir {
 public:
  // mkdtemp replaces the six X characters in place, so it needs a writable string; the name is
  // copied to path_ after the call, once it is final.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quellmark-cli-test.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // The overload with an error code reports failure instead of throwing, which matters because an
  // exception leaving a destructor ends the process. Since destruction removes the folder, each
  // folder should have one owning object.
  ~TempDir() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Runs the tool in `cwd` with standard output and error caught in files there.
RunResult RunCli(const std::vector<std::string>& args, const fs::path& cwd) {
  // Files rather than pipes catch the output: nobody has to read while the tool runs, so a long
  // message cannot fill a pipe and block it, and waiting first and reading afterwards works.
  const fs::path out = cwd / ".stdout", err = cwd / ".stderr";
  std::vector<std::string> all{QUELLMARK_CLI_PATH};
  all.insert(all.end(), args.begin(), args.end());
  // posix_spawn takes an array of writable C strings ended by a null pointer. The pointers lead
  // into the strings of `all`, so that vector must be complete before this loop and stay unchanged
  // until the spawn.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order they are added, and before the program starts. The
  // test process keeps its own folder, while relative names in args are resolved from cwd.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  RunResult result;
  // No PATH search is made: argv[0] is the path of the program itself. The child inherits the
  // environment of the test process, so language settings there reach the tool, and standard input
  // is passed on unchanged.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself instead of setting errno, hence strerror on the
  // return value.
  if (spawned != 0) {
    result.err = std::string("posix_spawn: ") + std::strerror(spawned);
    return result;
  }
  int status = 0;
  // A signal handled by the test process can interrupt the wait; it is then repeated, since the
  // captured files are complete only after the child has ended.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A tool killed by a signal has no exit status and leaves -1 here, so a crash cannot pass for
  // one of the expected failures with status 1 or 2.
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  result.out = ReadText(out);
  result.err = ReadText(err);
  // Both captures go before the return because several tests compare the full folder listing with
  // an exact set of names; a leftover .stdout would make them fail.
  fs::remove(out);
  fs::remove(err);
  return result;
}

Picture Builtin() { return test_support::BuiltinPicture(); }
// The stored file's bytes, as opposed to the decoded picture that Builtin gives. Tests that
// compare files use these, and tests that compute an expected transform use the picture.
Bytes BuiltinBytes() {
  const auto file = resources::BuiltinPictureFile();
  return {file.begin(), file.end()};
}

// What the window's handler and its save give for `source` and `fields`.
Picture Transformed(const Picture& source, const FieldTexts& fields, bool cmy) {
  return test_support::Transformed(cmy ? line_art::TransformToCmy : line_art::TransformToRgb, source, fields);
}

using test_support::Colours;
// Lists the pixels row by row from the top, left to right, to be compared element by element with
// the list the overload for a Picture gives. pixelColor hides the image's storage format, and
// alpha is dropped, so images of different depth can be compared.
std::vector<platform::TColor> Colours(const QImage& image) {
  std::vector<platform::TColor> colours;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      colours.push_back(platform::RgbColor(c.red(), c.green(), c.blue()));
    }
  return colours;
}

// Gives the lines as a set because parallel jobs may report their failures in any order. Order and
// repeats are lost: the same line written twice counts once.
std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

// Names only, one level deep: the content of a subfolder does not show, but hidden files and
// leftover temporaries do.
std::set<std::string> FolderListing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

using test_support::U16At;
using test_support::U32At;

// An uncompressed 24-bit file: info header, no table, bottom-up, positive height.
void ExpectPlain24BitHeader(const Bytes& file, std::int32_t width, std::int32_t height) {
  ASSERT_GE(file.size(), 54u);
  EXPECT_EQ(U32At(file, 10), 54u) << "pixel offset";
  EXPECT_EQ(U32At(file, 14), 40u) << "header size";
  EXPECT_EQ(static_cast<std::int32_t>(U32At(file, 18)), width);
  EXPECT_EQ(static_cast<std::int32_t>(U32At(file, 22)), height) << "positive: bottom-up";
  EXPECT_EQ(U16At(file, 28), 24u) << "bits per pixel";
  EXPECT_EQ(U32At(file, 30), 0u) << "compression";
}

// ---------------------------------------------------------------------------

TEST(CliInfo, HelpAndVersionGoToStandardOutput) {
  TempDir dir;
  // Help that was asked for is a success on standard output with nothing on standard error; the
  // usage text after a wrong command line goes to standard error with status 2, as CliUsageErrors
  // checks.
  const RunResult help = RunCli({"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("quellmark-cli copy [--bpp 24] [INPUT...] -o OUTPUT"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--colour-width"), std::string::npos);
  EXPECT_EQ(help.err, "");

  const RunResult version = RunCli({"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quellmark-cli 1.0.0.0\n");
  EXPECT_EQ(version.err, "");
}

// No INPUT is given, so the tool falls back to the built-in picture, and empty field texts in the
// initialiser stand for the defaults of FieldTexts.
TEST(CliBuiltin, EachCommandWithDefaultsMatchesTheLibrary) {
  const struct {
    const char* command;
    Bytes expected;
  } cases[] = {
      {"cmy", pictures::EncodeBmp(Transformed(Builtin(), {}, true))},
      {"rgb", pictures::EncodeBmp(Transformed(Builtin(), {}, false))},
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
  // Guards the table itself: if both transforms gave the same file, a tool that mixed up the two
  // commands would pass the loop above.
  EXPECT_NE(cases[0].expected, cases[1].expected);
}

// Field options: any text is handed to the conversion as it stands, and a
// failing conversion is reported in the click's order (background first).
struct OptionCase {
  const char* name;
  std::vector<std::string> args;  // after the command
  bool cmy;
  FieldTexts fields;         // what the options amount to
  std::string error;         // the whole standard error; empty when the run succeeds
};

// GoogleTest prints a parameter through this operator when a test fails; without it the message
// would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const OptionCase& c) { return os << c.name; }

class CliFieldOptions : public testing::TestWithParam<OptionCase> {};

// Runs each row of the table on the built-in picture. A success must give the library's file byte
// for byte with both streams silent; a failure must give status 1, exactly the expected message
// and an empty folder.
TEST_P(CliFieldOptions, ConvertAsAClickDoes) {
  const OptionCase& c = GetParam();
  TempDir dir;
  std::vector<std::string> args{c.cmy ? "cmy" : "rgb"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.insert(args.end(), {"-o", "out.bmp"});
  const RunResult r = RunCli(args, dir.path());
  EXPECT_EQ(r.out, "");
  if (c.error.empty()) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ReadBytes(dir / "out.bmp") == pictures::EncodeBmp(Transformed(Builtin(), c.fields, c.cmy)));
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error);
    EXPECT_FALSE(fs::exists(dir / "out.bmp"));
    EXPECT_EQ(FolderListing(dir.path()), std::set<std::string>{}) << "no temporary left behind";
  }
}

// Begins with a default FieldTexts and lets the function change single fields, so a row names only
// what its options alter. The parameter is a plain function pointer, so the lambdas passed in
// cannot capture.
FieldTexts With(void (*set)(FieldTexts&)) {
  FieldTexts f;
  set(f);
  return f;
}

// Errors put two quote marks on each side of the rejected text, so an empty text shows as four.
// The order rows give two bad values at once and expect the one converted first: period "abc" with
// green "x y" reports "x y". In the row with a repeated option the earlier value "x" would not
// convert, so its success shows that the replaced text is dropped unread.
INSTANTIATE_TEST_SUITE_P(
    Table, CliFieldOptions,
    testing::Values(
        OptionCase{"PeriodNegativeAsNextArgument", {"--period", "-5"}, true, With([](FieldTexts& f) { f.Edit1 = "-5"; }), ""},
        OptionCase{"PeriodNegativeAfterEquals", {"--period=-5"}, true, With([](FieldTexts& f) { f.Edit1 = "-5"; }), ""},
        OptionCase{"PeriodWithLeadingBlank", {"--period", " 6"}, true, With([](FieldTexts& f) { f.Edit1 = " 6"; }), ""},
        OptionCase{"GapNegativeHex", {"--gap", "-$10"}, false, With([](FieldTexts& f) { f.Edit2 = "-$10"; }), ""},
        OptionCase{"EveryField", {"--period=7", "--gap", "3", "--colour-width=1", "--red", "$A", "--green=0x14", "--blue", "30"},
                   false,
                   With([](FieldTexts& f) {
                     // Filled by position: period 7, gap 3, a field that this command line does
                     // not set, then red, green, blue, and the colour width last. A change to the
                     // order of members in FieldTexts would shift these values.
                     f = {"7", "3", "32", "$A", "0x14", "30", "1"};
                   }),
                   ""},
        OptionCase{"LastOfARepeatedOptionCounts", {"--gap", "x", "--gap=2"}, true, With([](FieldTexts& f) { f.Edit2 = "2"; }), ""},
        OptionCase{"RedEmpty", {"--red", ""}, true, {}, "(built-in): '''' は整数ではありません.\n"},
        OptionCase{"RedEmptyAfterEquals", {"--red="}, false, {}, "(built-in): '''' は整数ではありません.\n"},
        OptionCase{"PeriodWithTrailingBlank", {"--period", "6 "}, true, {}, "(built-in): ''6 '' は整数ではありません.\n"},
        OptionCase{"BackgroundFailsBeforePeriod", {"--period", "abc", "--green", "x y"}, true, {},
                   "(built-in): ''x y'' は整数ではありません.\n"},
        OptionCase{"GapFailsBeforeColourWidth", {"--colour-width", "w", "--gap", "-"}, false, {},
                   "(built-in): ''-'' は整数ではありません.\n"},
        OptionCase{"ZeroPeriod", {"--period=0"}, false, {}, "(built-in): ゼロによる除算.\n"},
        OptionCase{"ZeroColourWidth", {"--colour-width", "0"}, true, {}, "(built-in): ゼロによる除算.\n"}),
    [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

// A small 24-bit picture with every pixel different.
Picture Gradient(std::int32_t w, std::int32_t h) {
  pictures::PictureFormat format;
  format.width = w;
  format.height = h;
  Picture picture = Picture::Create(format);
  auto bytes = picture.PixelArrayForWriting();
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + i / 7);
  return picture;
}

// Runs the same batch with one, three and two jobs and expects the same files and messages,
// whatever order the jobs finish in. The bad and missing inputs stand between the good ones, so
// good2.bmp shows that work goes on after a failure.
TEST(CliBatch, OneBadFileAmongGoodOnesIsReportedAndLeftUnwritten) {
  TempDir dir;
  const Picture small = Gradient(41, 29);
  WriteBytes(dir / "good1.bmp", BuiltinBytes());
  pictures::SaveBmpFile(small, (dir / "good2.bmp").string());
  WriteBytes(dir / "bad.bmp", "a text file, long enough for a file header");
  // The message begins with the input as typed but names the full path inside, so the expected
  // text needs both forms.
  const std::string missing_path = (dir / "missing.bmp").string();

  for (const char* jobs : {"-j1", "--jobs=3", "-j"}) {
    SCOPED_TRACE(jobs);
    // Each pass begins with an empty output folder; otherwise files from the pass before could
    // hide one that was not written this time.
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    // An output of the same name is already there, so the test can tell an untouched file from one
    // that was emptied or deleted when the input failed.
    WriteBytes(dir / "out" / "bad.bmp", "kept as it was");
    std::vector<std::string> args{"cmy", "good1.bmp", "bad.bmp", "missing.bmp", "good2.bmp", "-o", "out"};
    // The short option takes its value as a separate argument here, while the other two forms
    // carry it in the same one; all go in directly after the command.
    if (std::string(jobs) == "-j") args.insert(args.begin() + 1, {"-j", "2"});
    else args.insert(args.begin() + 1, jobs);

    const RunResult r = RunCli(args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Lines(r.err), (std::set<std::string>{
                                "bad.bmp: ビットマップ画像が無効です.",
                                "missing.bmp: ファイル " + missing_path + " は開けません。 " + platform::SystemText(ENOENT) + " ",
                            }))
        << r.err;
    EXPECT_TRUE(ReadBytes(dir / "out" / "good1.bmp") == pictures::EncodeBmp(Transformed(Builtin(), {}, true)));
    EXPECT_TRUE(ReadBytes(dir / "out" / "good2.bmp") == pictures::EncodeBmp(Transformed(small, {}, true)));
    EXPECT_EQ(ReadText(dir / "out" / "bad.bmp"), "kept as it was");
    EXPECT_EQ(FolderListing(dir / "out"), (std::set<std::string>{"bad.bmp", "good1.bmp", "good2.bmp"}));
  }
}

TEST(CliBatch, AllGoodFilesExitZero) {
  TempDir dir;
  pictures::SaveBmpFile(Gradient(5, 3), (dir / "a.bmp").string());
  pictures::SaveBmpFile(Gradient(3, 5), (dir / "b.bmp").string());
  fs::create_directory(dir / "out");
  // One input is relative and one absolute, and the output folder ends in a slash: results are
  // named by the last part of each input path, so both land directly in out.
  const RunResult r = RunCli({"copy", "a.bmp", (dir / "b.bmp").string(), "-o", "out/"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(ReadBytes(dir / "out" / "a.bmp"), ReadBytes(dir / "a.bmp"));
  EXPECT_EQ(ReadBytes(dir / "out" / "b.bmp"), ReadBytes(dir / "b.bmp"));
}

// Covers two failures at different stages: a field text that does not convert, and an output that
// cannot be created. Both messages begin with the input's name, even when the output is at fault.
TEST(CliErrors, FailedSaveKeepsAnExistingOutputAndNamesTheInput) {
  TempDir dir;
  pictures::SaveBmpFile(Gradient(5, 3), (dir / "in.bmp").string());
  fs::create_directory(dir / "folder");
  // A conversion failure after an earlier successful run: the old result stays.
  WriteBytes(dir / "out.bmp", "earlier result");
  RunResult r = RunCli({"cmy", "--blue", "abc", "in.bmp", "-o", "out.bmp"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "in.bmp: ''abc'' は整数ではありません.\n");
  EXPECT_EQ(ReadText(dir / "out.bmp"), "earlier result");
  // An output in a folder that does not exist.
  const std::string target = (dir / "nowhere" / "out.bmp").string();
  r = RunCli({"copy", "in.bmp", "-o", "nowhere/out.bmp"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "in.bmp: ファイル \"" + target + "\" を作成できません。" + platform::SystemText(ENOENT) + ".\n");
}

// ---------------------------------------------------------------------------

class CliUsageErrors : public testing::TestWithParam<std::vector<std::string>> {};

// The files a.bmp, b.bmp and sub/a.bmp really exist, so a refusal comes from the command line and
// not from a missing input. The listing is taken before the run and must be the same afterwards.
TEST_P(CliUsageErrors, ExitTwoWithUsageAndWriteNothing) {
  TempDir dir;
  pictures::SaveBmpFile(Gradient(2, 2), (dir / "a.bmp").string());
  pictures::SaveBmpFile(Gradient(2, 2), (dir / "b.bmp").string());
  fs::create_directory(dir / "sub");
  pictures::SaveBmpFile(Gradient(2, 2), (dir / "sub" / "a.bmp").string());
  const auto before = FolderListing(dir.path());
  const RunResult r = RunCli(GetParam(), dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("quellmark-cli: ")) << r.err;
  EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;
  EXPECT_EQ(FolderListing(dir.path()), before);
}

// Among the less obvious rows, two inputs need a folder as output, so neither a new name nor the
// existing a.bmp will do, and a.bmp with sub/a.bmp into sub would give two results one name.
// Without a name function the tests are numbered by position, so a row put in the middle renumbers
// those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, CliUsageErrors,
    testing::Values(std::vector<std::string>{}, std::vector<std::string>{"paint", "-o", "out.bmp"},
                    std::vector<std::string>{"cmy"}, std::vector<std::string>{"cmy", "a.bmp"},
                    std::vector<std::string>{"rgb", "-o"}, std::vector<std::string>{"cmy", "-o", "out.bmp", "--period"},
                    std::vector<std::string>{"cmy", "--bogus", "-o", "out.bmp"},
                    std::vector<std::string>{"cmy", "-x", "-o", "out.bmp"},
                    std::vector<std::string>{"copy", "--period", "6", "-o", "out.bmp"},
                    std::vector<std::string>{"rgb", "--bpp", "24", "-o", "out.bmp"},
                    std::vector<std::string>{"copy", "--bpp", "8", "-o", "out.bmp"},
                    std::vector<std::string>{"cmy", "a.bmp", "b.bmp", "-o", "out.bmp"},
                    std::vector<std::string>{"cmy", "a.bmp", "b.bmp", "-o", "a.bmp"},
                    std::vector<std::string>{"copy", "a.bmp", "sub/a.bmp", "-o", "sub"},
                    std::vector<std::string>{"cmy", "-j", "0", "-o", "out.bmp"},
                    std::vector<std::string>{"cmy", "--jobs=many", "-o", "out.bmp"}));

// ---------------------------------------------------------------------------

QImage TestImage(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb((x * 13 + y) & 0xFF, (y * 29) & 0xFF, (x * y) & 0xFF));
  return image;
}

// The steps build on each other: the BMP made from the PNG is checked first, then serves as input
// for the way back and as source for the expected transform. PNG results are compared as pixels,
// since the same picture can be compressed into different bytes.
TEST(CliPng, PngInputAndOutput) {
  TempDir dir;
  const QImage source = TestImage(37, 23);
  ASSERT_TRUE(source.save(QString::fromStdString((dir / "in.png").string())));

  // In: a 24-bit BMP of the PNG's pixels.
  RunResult r = RunCli({"copy", "in.png", "-o", "from_png.bmp"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes bmp = ReadBytes(dir / "from_png.bmp");
  ExpectPlain24BitHeader(bmp, 37, 23);
  const Picture read = pictures::ReadBmp(bmp);
  EXPECT_EQ(Colours(read), Colours(source));

  // Out: the same pixels back as PNG, the extension's case ignored.
  r = RunCli({"copy", "from_png.bmp", "-o", "back.PNG"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const QImage back(QString::fromStdString((dir / "back.PNG").string()), "PNG");
  EXPECT_EQ(Colours(back), Colours(source));

  // Through a transform, PNG to PNG.
  r = RunCli({"cmy", "--period", "4", "in.png", "-o", "stripes.png"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const QImage stripes(QString::fromStdString((dir / "stripes.png").string()));
  FieldTexts fields;
  fields.Edit1 = "4";
  EXPECT_EQ(Colours(stripes), Colours(Transformed(read, fields, true)));
  // An exact listing, so a temporary file left by one of the three runs would fail the test.
  EXPECT_EQ(FolderListing(dir.path()), (std::set<std::string>{"back.PNG", "from_png.bmp", "in.png", "stripes.png"}));
}

// JPEG is lossy, so the expected pixels come from decoding the saved file, not from the image
// drawn. Both names hold the same bytes, so a difference between the two runs could come only from
// the spelling of the extension.
TEST(CliPng, JpegInputGivesQtsDecode) {
  TempDir dir;
  ASSERT_TRUE(TestImage(40, 30).save(QString::fromStdString((dir / "photo.JPEG").string()), "JPEG"));
  fs::copy_file(dir / "photo.JPEG", dir / "photo.jpg");
  const QImage decoded(QString::fromStdString((dir / "photo.JPEG").string()));
  for (const char* name : {"photo.JPEG", "photo.jpg"}) {
    SCOPED_TRACE(name);
    const RunResult r = RunCli({"copy", name, "-o", "photo.bmp"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Colours(pictures::ReadBmp(ReadBytes(dir / "photo.bmp"))), Colours(decoded));
  }
}

// The output folder is the working folder itself, which already holds an unrelated out.png; that
// file must survive. Text under a .png name gives the same message as a broken BMP.
TEST(CliPng, UnreadableInputsGiveThePictureErrors) {
  TempDir dir;
  WriteBytes(dir / "text.png", "a text file, long enough for a file header");
  WriteBytes(dir / "out.png", "kept");
  const std::string missing = (dir / "gone.jpg").string();
  const RunResult r = RunCli({"rgb", "text.png", "gone.jpg", "-o", "."}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.err), (std::set<std::string>{
                              "text.png: ビットマップ画像が無効です.",
                              "gone.jpg: ファイル " + missing + " は開けません。 " + platform::SystemText(ENOENT) + " ",
                          }));
  EXPECT_EQ(ReadText(dir / "out.png"), "kept");
}

// ---------------------------------------------------------------------------

TEST(CliCopy24, PaletteFileGivesTheColoursTheTransformsRead) {
  TempDir dir;
  // 8 bits, top-down, a table of 20 colours, a resolution to keep.
  pictures::PictureFormat format;
  // At 8 bits a row of 13 pixels takes 13 bytes, padded to 16; at 24 bits it takes 39, padded to
  // 40. The odd width thus makes both row sizes depend on correct padding.
  format.width = 13;
  format.height = 7;
  format.bits_per_pixel = 8;
  format.row_order = pictures::RowOrder::TopDown;
  // The first component rises by 12 and ends at 19 * 12 = 228 without wrapping, so the 20 entries
  // all differ and a wrong index shows as a wrong colour. The third wraps: 19 * 19 = 361 is stored
  // as 105.
  for (int i = 0; i < 20; ++i)
    format.colour_table.push_back({static_cast<std::uint8_t>(i * 12), static_cast<std::uint8_t>(255 - i * 9),
                                   static_cast<std::uint8_t>(i * i), 0});
  format.x_pixels_per_metre = 1000;
  format.y_pixels_per_metre = 2000;
  Picture palette = Picture::Create(format);
  const auto bytes = palette.PixelArrayForWriting();
  // The remainder keeps each index in 0 to 19, inside the table of 20 colours.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 20);
  pictures::SaveBmpFile(palette, (dir / "pal.bmp").string());
  const Picture source = pictures::LoadBmpFile((dir / "pal.bmp").string());

  const RunResult r = RunCli({"copy", "--bpp", "24", "pal.bmp", "-o", "out.bmp"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes file = ReadBytes(dir / "out.bmp");
  ExpectPlain24BitHeader(file, 13, 7);
  // Offsets 38 and 42 hold the horizontal and vertical resolution. Using two different values
  // shows up a swap of the two.
  EXPECT_EQ(U32At(file, 38), 1000u);
  EXPECT_EQ(U32At(file, 42), 2000u);
  // Seven rows of 40 bytes after 54 bytes of headers make 334; a leftover colour table or missing
  // row padding would change the sum.
  EXPECT_EQ(file.size(), 54u + 7 * 40);
  EXPECT_EQ(Colours(pictures::ReadBmp(file)), Colours(source));

  // Without --bpp the file comes back as it was.
  ASSERT_EQ(RunCli({"copy", "pal.bmp", "-o", "same.bmp"}, dir.path()).status, 0);
  EXPECT_EQ(ReadBytes(dir / "same.bmp"), ReadBytes(dir / "pal.bmp"));
}

// ---------------------------------------------------------------------------
// copy --bpp 24 of the public BMP suite's good files against the reference
// decodes (two independent decoders). The references of the 16-bit files
// scale 5- and 6-bit channels by bit replication, our reader by rounding: up
// to 1 apart there.

const fs::path kSuite = QUELLMARK_BMPSUITE_DIR;

// With an error code a missing folder gives an empty list instead of an exception. The names are
// sorted because a directory is read in no fixed order, and the list is built anew by the presence
// test, the batch run and the instantiation, which should agree.
std::vector<std::string> GoodSuiteFiles() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& e : fs::directory_iterator(kSuite / "g", error))
    if (e.path().extension() == ".bmp") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// GoogleTest makes a new fixture object for each file, so the batch's folder and result are
// static: created before the first test of the suite and deleted after the last. The tests only
// read them. There is one exit status for the batch, so a single failed input fails the test of
// each file.
class CliBmpSuite : public testing::TestWithParam<std::string> {
 protected:
  // One batch run over the whole folder, as a user would run it.
  static void SetUpTestSuite() {
    output_ = new TempDir;
    std::vector<std::string> args{"copy", "--bpp", "24"};
    for (const auto& name : GoodSuiteFiles()) args.push_back((kSuite / "g" / (name + ".bmp")).string());
    args.insert(args.end(), {"-o", output_->path().string()});
    run_ = new RunResult(RunCli(args, output_->path()));
  }
  static void TearDownTestSuite() {
    delete run_;
    delete output_;
  }
  static TempDir* output_;
  static RunResult* run_;
};
TempDir* CliBmpSuite::output_ = nullptr;
RunResult* CliBmpSuite::run_ = nullptr;

// With no files the parameterised suite has no tests and would vanish from the report; the skip
// here makes that visible.
TEST(CliBmpSuitePresence, SuiteIsAvailable) {
  if (GoodSuiteFiles().empty()) GTEST_SKIP() << "BMP suite not found at " << kSuite << ": its files are not checked";
}

// Looks up this file's result in the shared batch output and compares it pixel by pixel with the
// reference PNG, reporting the largest channel difference instead of stopping at the first.
TEST_P(CliBmpSuite, Copy24GivesTheReferencePixels) {
  const std::string& name = GetParam();
  ASSERT_EQ(run_->status, 0) << run_->err;
  const Bytes file = ReadBytes(output_->path() / (name + ".bmp"));
  const QImage reference = QImage(QString::fromStdString((kSuite / "reference" / (name + ".png")).string()))
                               .convertToFormat(QImage::Format_RGB32);
  // Converting an image that failed to load gives a null image again, so checking after the
  // conversion also catches a missing or unreadable reference.
  ASSERT_FALSE(reference.isNull()) << "no reference decode for " << name;
  ExpectPlain24BitHeader(file, reference.width(), reference.height());
  const auto got = Colours(pictures::ReadBmp(file));
  const auto want = Colours(reference);
  ASSERT_EQ(got.size(), want.size());
  // For a 5-bit value of 3, bit replication gives 24, while rounding 3 * 255 / 31 = 24.7 gives 25.
  // Files of other depths must match exactly.
  const int tolerance = name.starts_with("rgb16") ? 1 : 0;
  int worst = 0;
  for (std::size_t i = 0; i < got.size(); ++i)
    for (const auto channel : {platform::RedOf, platform::GreenOf, platform::BlueOf})
      worst = std::max(worst, std::abs(channel(got[i]) - channel(want[i])));
  EXPECT_LE(worst, tolerance) << name;
}

// GoogleTest reports a parameterised suite without any tests as a failure; this permits the empty
// list that results when the BMP suite is not there.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CliBmpSuite);
INSTANTIATE_TEST_SUITE_P(Good, CliBmpSuite, testing::ValuesIn(GoodSuiteFiles()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           // GoogleTest accepts only letters, digits and underscores in test
                           // names, so a hyphen in a file name becomes an underscore. The results
                           // must stay distinct: two files that differ only in that character
                           // would clash.
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
