// The tool as a filter and in batches, as shell users write it: data on
// standard input is the picture when no INPUT is named, '--' ends the
// options, and -o takes a name template with %s; -n keeps what exists.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli_test_support.h"
#include "files/bmp_files.h"
#include "picture/bmp_reader.h"
#include "picture/bmp_writer.h"

namespace cli_test {
namespace {

// Runs the tool with `feed` (a shell command) piped into its standard input.
RunOptions PipedFrom(const std::string& feed) {
  RunOptions options;
  options.wrapper = {"/bin/sh", "-c", feed + " | exec \"$0\" \"$@\""};
  return options;
}

class CliStandardInput : public testing::Test {
 protected:
  void SetUp() override {
    files::SaveBmpFile(picture_, (dir_ / "photo.bmp").string());
    Pixels photo{12, 9, 3, false, {}};
    for (int i = 0; i < 12 * 9 * 3; ++i) photo.values.push_back(static_cast<std::uint16_t>(i * 37 % 256));
    SaveWithVips(photo, dir_ / "photo.png");
    SaveWithVips(photo, dir_ / "photo.jpg");
  }
  TempDir dir_;
  const picture::Picture picture_ = Gradient(23, 17);
  const Bytes stripes_ = picture::EncodeBmp(Transformed(picture_, {}, true));
};

// No INPUT and a pipe or a file on standard input: that is the picture,
// whichever way the result goes; never the built-in one.
TEST_F(CliStandardInput, DataOnStandardInputIsThePictureWithoutInput) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    RunOptions options;
    const char* written;  // "" for standard output
  } cases[] = {
      {"PipeToStandardOutput", {"cmy", "-o", "-"}, PipedFrom("cat photo.bmp"), ""},
      {"PipeToAFile", {"cmy", "-o", "out.bmp"}, PipedFrom("cat photo.bmp"), "out.bmp"},
      {"RedirectedFile", {"cmy", "-o", "out.bmp"}, FromStdin(dir_ / "photo.bmp"), "out.bmp"},
      {"NamedDash", {"cmy", "-", "-o", "out.bmp"}, PipedFrom("cat photo.bmp"), "out.bmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "out.bmp");
    const RunResult r = RunCli(c.args, dir_.path(), c.options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Bytes got = *c.written ? ReadBytes(dir_ / c.written) : Bytes(r.out.begin(), r.out.end());
    EXPECT_TRUE(got == stripes_);
  }
  // A PNG and a JPEG through a pipe: the picture's stripes, not the built-in one's.
  for (const std::string name : {"photo.png", "photo.jpg"}) {
    SCOPED_TRACE(name);
    const RunResult direct = RunCli({"cmy", name, "-o", "-"}, dir_.path());
    const RunResult piped = RunCli({"cmy", "-o", "-"}, dir_.path(), PipedFrom("cat " + name));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, direct.out);
    EXPECT_EQ(picture::ReadBmp(Bytes(piped.out.begin(), piped.out.end())).Width(), 12);
  }
}

// Standard input that holds nothing: /dev/null is no data (the built-in
// picture, as daemons, cron and "< /dev/null" have it); an empty pipe is
// the empty stream it is, refused as such; a named INPUT leaves standard
// input alone.
TEST_F(CliStandardInput, NothingOnStandardInputAndNamedInputs) {
  RunResult r = RunCli({"rgb", "-o", "builtin.bmp"}, dir_.path(), FromStdin("/dev/null"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadBytes(dir_ / "builtin.bmp") == picture::EncodeBmp(Transformed(Builtin(), {}, false)));

  r = RunCli({"cmy", "-o", "empty.bmp"}, dir_.path(), PipedFrom("true"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "(standard input): Bitmap image is not valid.\n");
  EXPECT_FALSE(fs::exists(dir_ / "empty.bmp"));

  r = RunCli({"cmy", "photo.bmp", "-o", "named.bmp"}, dir_.path(), PipedFrom("echo not a picture"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadBytes(dir_ / "named.bmp") == stripes_);

  // Standard input has no name to put into a folder or a template.
  fs::create_directory(dir_ / "out");
  for (const char* output : {"out", "out/%s.bmp"}) {
    r = RunCli({"cmy", "-o", output}, dir_.path(), PipedFrom("cat photo.bmp"));
    EXPECT_EQ(r.status, 2) << output;
    EXPECT_TRUE(r.err.starts_with("quellmark-cli: standard input has no name ")) << r.err;
  }
  EXPECT_EQ(FolderListing(dir_ / "out"), std::set<std::string>{});
}

// "--" ends the options wherever it stands; an option's value may still be
// "--" itself.
TEST_F(CliStandardInput, DoubleDashEndsTheOptions) {
  fs::copy_file(dir_ / "photo.bmp", dir_ / "-weird.bmp");
  fs::copy_file(dir_ / "photo.bmp", dir_ / "--period");
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {"InputThatLooksLikeAnOption", {"cmy", "-o", "out.bmp", "--", "-weird.bmp"}, 0, ""},
      {"InputNamedAsAnOption", {"cmy", "-o", "out.bmp", "--", "--period"}, 0, ""},
      {"BeforeTheCommand",
       {"--", "cmy", "photo.bmp"},
       2,
       "quellmark-cli: missing -o OUTPUT (every argument after '--' is an INPUT); see 'quellmark-cli --help'\n"},
      {"OutputAfterItIsAnInput",
       {"cmy", "--", "-weird.bmp", "-o", "out.bmp"},
       2,
       "quellmark-cli: missing -o OUTPUT (every argument after '--' is an INPUT); see 'quellmark-cli --help'\n"},
      {"OnlyTheFirstEnds", {"cmy", "-o", "out", "--", "photo.bmp", "--"}, 1, ""},
  };
  fs::create_directory(dir_ / "out");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "out.bmp");
    const RunResult r = RunCli(c.args, dir_.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 1) {
      EXPECT_EQ(r.err, c.err);
    }
    if (c.status == 0) {
      EXPECT_TRUE(ReadBytes(dir_ / "out.bmp") == stripes_);
    }
    if (c.status == 2) {
      EXPECT_FALSE(fs::exists(dir_ / "out.bmp"));
    }
  }
  // The second "--" was an input too: photo.bmp written, "--" not found.
  EXPECT_TRUE(fs::exists(dir_ / "out" / "photo.bmp"));
}

// -o with %s: each input's result under its own name, in the format the
// template's extension names; -n keeps what exists and says so, file by file.
TEST(CliNameTemplate, BatchWithATemplateAndNoClobber) {
  TempDir dir;
  fs::create_directories(dir / "in");
  fs::create_directory(dir / "out");
  const picture::Picture a = Gradient(9, 7), b = Gradient(14, 5), c = Gradient(6, 6);
  files::SaveBmpFile(a, (dir / "in" / "a.bmp").string());
  files::SaveBmpFile(b, (dir / "in" / "b.x.bmp").string());
  files::SaveBmpFile(c, (dir / "c.bmp").string());
  WriteBytes(dir / "out" / "a-stripes.bmp", "was here first");
  const std::vector<std::string> args{"cmy", "in/a.bmp", "in/b.x.bmp", "c.bmp", "-n", "-o", "out/%s-stripes.bmp"};

  RunResult r = RunCli(args, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "in/a.bmp: out/a-stripes.bmp exists: kept, as --no-clobber asks.\n");
  EXPECT_EQ(ReadText(dir / "out" / "a-stripes.bmp"), "was here first");
  EXPECT_TRUE(ReadBytes(dir / "out" / "b.x-stripes.bmp") == picture::EncodeBmp(Transformed(b, {}, true)));
  EXPECT_TRUE(ReadBytes(dir / "out" / "c-stripes.bmp") == picture::EncodeBmp(Transformed(c, {}, true)));
  EXPECT_EQ(FolderListing(dir / "out"), (std::set<std::string>{"a-stripes.bmp", "b.x-stripes.bmp", "c-stripes.bmp"}));

  // Again: every output exists now, and each is kept with a line of its own.
  const auto before = ReadBytes(dir / "out" / "c-stripes.bmp");
  r = RunCli(args, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.err), (std::set<std::string>{
                              "in/a.bmp: out/a-stripes.bmp exists: kept, as --no-clobber asks.",
                              "in/b.x.bmp: out/b.x-stripes.bmp exists: kept, as --no-clobber asks.",
                              "c.bmp: out/c-stripes.bmp exists: kept, as --no-clobber asks.",
                          }));
  EXPECT_TRUE(ReadBytes(dir / "out" / "c-stripes.bmp") == before);

  // A link to a file is that file; a device holds nothing to keep.
  fs::create_symlink("out/c-stripes.bmp", dir / "link.bmp");
  r = RunCli({"cmy", "c.bmp", "-n", "-o", "link.bmp"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "c.bmp: link.bmp exists: kept, as --no-clobber asks.\n");
  r = RunCli({"cmy", "c.bmp", "-n", "-o", "/dev/null"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;

  // Without -n the template replaces, and its extension picks the format.
  r = RunCli({"copy", "in/a.bmp", "c.bmp", "-o", "out/%s.png"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(LoadWithVips(dir / "out" / "c.png").width, 6);
  EXPECT_EQ(LoadWithVips(dir / "out" / "a.png").width, 9);
}

// Templates that cannot name every result apart are refused before any
// file is read.
TEST(CliNameTemplate, TemplatesThatCannotWorkAreUsageErrors) {
  TempDir dir;
  fs::create_directories(dir / "x");
  files::SaveBmpFile(Gradient(3, 3), (dir / "a.bmp").string());
  files::SaveBmpFile(Gradient(3, 3), (dir / "x" / "a.bmp").string());
  SaveWithVips(Pixels{3, 3, 3, false, std::vector<std::uint16_t>(27, 9)}, dir / "a.png");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"cmy", "a.bmp", "a.png", "-o", "%s.jpg"}, "two inputs would be written to 'a.jpg'"},
      {{"cmy", "a.bmp", "x/a.bmp", "-o", "s-%s.bmp"}, "two inputs would be written to 's-a.bmp'"},
      {{"cmy", "-o", "%s.bmp"}, "the built-in picture has no name for %s in OUTPUT: give -o FILE"},
      {{"cmy", "a.bmp", "-o", "%s.pcx"},
       "cannot write 'a.pcx': its extension names no format written (.bmp, .png, .jpg, .jpeg, .tif, .tiff, .webp, "
       ".gif, .heic, .heif, .avif, "
       "or none for BMP)"},
      {{"cmy", "a.bmp", "-o", "%s.png", "--format", "jpeg"}, "--format JPEG and the extension of 'a.png' disagree"},
  };
  const auto before = FolderListing(dir.path());
  for (const auto& c : cases) {
    const RunResult r = RunCli(c.args, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "quellmark-cli: " + c.err + "; see 'quellmark-cli --help'\n");
    EXPECT_EQ(FolderListing(dir.path()), before);
  }
  // A template that names an input is that input's own output.
  const RunResult r = RunCli({"copy", "a.png", "-o", "%s.png"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "a.png: The output a.png is this input; nothing was written. --in-place allows replacing it.\n");
}

}  // namespace
}  // namespace cli_test
