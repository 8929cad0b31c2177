// Batches: every good file written, each bad one reported on one line and
// left unwritten; progress and summary only where asked for.
#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

#include "cli_test_support.h"
#include "files/bmp_files.h"
#include "picture/bmp_writer.h"
#include "platform/system_text.h"

namespace cli_test {
namespace {

TEST(CliBatch, OneBadFileAmongGoodOnesIsReportedAndLeftUnwritten) {
  TempDir dir;
  const picture::Picture small = Gradient(41, 29);
  WriteBytes(dir / "good1.bmp", BuiltinBytes());
  files::SaveBmpFile(small, (dir / "good2.bmp").string());
  WriteBytes(dir / "bad.bmp", "a text file, long enough for a file header");
  WriteBytes(dir / "empty.bmp", "");
  const std::string missing_path = (dir / "missing.bmp").string();

  for (const char* jobs : {"-j1", "--jobs=3", "-j"}) {
    SCOPED_TRACE(jobs);
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    WriteBytes(dir / "out" / "bad.bmp", "kept as it was");
    std::vector<std::string> args{"cmy", "good1.bmp", "bad.bmp", "missing.bmp", "empty.bmp", "good2.bmp", "-o", "out"};
    if (std::string(jobs) == "-j")
      args.insert(args.begin() + 1, {"-j", "2"});
    else
      args.insert(args.begin() + 1, jobs);

    const RunResult r = RunCli(args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Lines(r.err),
              (std::set<std::string>{
                  "bad.bmp: Not a picture in a format this tool reads: BMP, PNG, JPEG, TIFF, WebP, GIF or HEIF.",
                  "empty.bmp: Bitmap image is not valid.",
                  "missing.bmp: Cannot open file " + missing_path + ". " + platform::SystemText(ENOENT) + ".",
              }))
        << r.err;
    EXPECT_TRUE(ReadBytes(dir / "out" / "good1.bmp") == picture::EncodeBmp(Transformed(Builtin(), {}, true)));
    EXPECT_TRUE(ReadBytes(dir / "out" / "good2.bmp") == picture::EncodeBmp(Transformed(small, {}, true)));
    EXPECT_EQ(ReadText(dir / "out" / "bad.bmp"), "kept as it was");
    EXPECT_EQ(FolderListing(dir / "out"), (std::set<std::string>{"bad.bmp", "good1.bmp", "good2.bmp"}));
  }
}

TEST(CliBatch, ProgressAndSummaryOnlyWhereAskedFor) {
  TempDir dir;
  files::SaveBmpFile(Gradient(5, 3), (dir / "a.bmp").string());
  WriteBytes(dir / "b.bmp", "no picture");
  fs::create_directory(dir / "out");
  const std::string failure =
      "b.bmp: Not a picture in a format this tool reads: BMP, PNG, JPEG, TIFF, WebP, GIF or HEIF.";

  // Standard error is a file here, not a terminal: errors only.
  RunResult r = RunCli({"copy", "-j1", "a.bmp", "b.bmp", "-o", "out"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, failure + "\n");
  r = RunCli({"copy", "-q", "-j1", "a.bmp", "b.bmp", "-o", "out", "--progress"}, dir.path());
  EXPECT_EQ(r.err, failure + "\n") << "-q wins";

  r = RunCli({"copy", "-j1", "a.bmp", "b.bmp", "-o", "out", "--progress"}, dir.path());
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lines;
  std::istringstream in(r.err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << r.err;
  EXPECT_EQ(lines[0], "[1/2] a.bmp");
  EXPECT_EQ(lines[1], failure);
  EXPECT_TRUE(lines[2].starts_with("2 files: 1 done, 1 failed, ")) << lines[2];
  EXPECT_TRUE(lines[2].ends_with(" s")) << lines[2];
}

TEST(CliErrors, FailedSaveKeepsAnExistingOutputAndNamesTheInput) {
  TempDir dir;
  files::SaveBmpFile(Gradient(5, 3), (dir / "in.bmp").string());
  // A setting that cannot convert after an earlier successful run: the
  // command line stops before any file, and the old result stays.
  WriteBytes(dir / "out.bmp", "earlier result");
  RunResult r = RunCli({"cmy", "--blue", "abc", "in.bmp", "-o", "out.bmp"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quellmark-cli: --blue: 'abc' is not an integer.\n");
  EXPECT_EQ(ReadText(dir / "out.bmp"), "earlier result");
  // An output in a folder that does not exist.
  const std::string target = (dir / "nowhere" / "out.bmp").string();
  r = RunCli({"copy", "in.bmp", "-o", "nowhere/out.bmp"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "in.bmp: Cannot create file \"" + target + "\". " + platform::SystemText(ENOENT) + ".\n");
}

}  // namespace
}  // namespace cli_test
