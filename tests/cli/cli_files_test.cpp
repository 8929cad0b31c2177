// Where results go: no input replaced without --in-place, standard input and
// output, a single input into a folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "cli_test_support.h"
#include "files/bmp_files.h"
#include "picture/bmp_reader.h"
#include "picture/bmp_writer.h"

namespace cli_test {
namespace {

using picture::Picture;

Bytes CmyBytes(const Picture& picture) { return picture::EncodeBmp(Transformed(picture, {}, true)); }

// Each way of naming an input as the output: refused, the input untouched.
TEST(CliSameFile, AnOutputThatIsAnInputIsRefused) {
  TempDir dir;
  const Picture picture = Gradient(7, 5);
  files::SaveBmpFile(picture, (dir / "a.bmp").string());
  const Bytes original = ReadBytes(dir / "a.bmp");
  fs::create_symlink("a.bmp", dir / "link.bmp");
  fs::create_hard_link(dir / "a.bmp", dir / "hard.bmp");
  fs::create_directory(dir / "sub");
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"same name", {"cmy", "a.bmp", "-o", "a.bmp"}},
      {"another spelling", {"cmy", "a.bmp", "-o", "./sub/../a.bmp"}},
      {"symbolic link", {"rgb", "a.bmp", "-o", "link.bmp"}},
      {"hard link", {"copy", "hard.bmp", "-o", "a.bmp"}},
      {"folder of the input", {"cmy", "a.bmp", "-o", "."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunCli(c.args, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("is this input; nothing was written. --in-place allows replacing it."), std::string::npos)
        << r.err;
    EXPECT_EQ(ReadBytes(dir / "a.bmp"), original);
    EXPECT_EQ(FolderListing(dir.path()), (std::set<std::string>{"a.bmp", "hard.bmp", "link.bmp", "sub"}));
  }
}

TEST(CliSameFile, InPlaceReplacesItsOwnInputOnly) {
  TempDir dir;
  const Picture first = Gradient(7, 5), second = Gradient(4, 9);
  fs::create_directory(dir / "in");
  files::SaveBmpFile(first, (dir / "in" / "a.bmp").string());
  files::SaveBmpFile(second, (dir / "b.bmp").string());

  RunResult r = RunCli({"cmy", "--in-place", "in/a.bmp", "-o", "in"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadBytes(dir / "in" / "a.bmp"), CmyBytes(first));

  // b.bmp's result would land on in/b.bmp, an input too: never, even with --in-place.
  fs::copy_file(dir / "b.bmp", dir / "in" / "b.bmp");
  const Bytes kept = ReadBytes(dir / "in" / "b.bmp");
  r = RunCli({"rgb", "--in-place", "b.bmp", "in/b.bmp", "-o", "in"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.empty(), false);
  EXPECT_EQ(ReadBytes(dir / "in" / "b.bmp"), kept);
}

TEST(CliStreams, StandardInputAndOutput) {
  TempDir dir;
  const Picture picture = Gradient(9, 6);
  files::SaveBmpFile(picture, (dir / "in.bmp").string());
  SaveWithVips({3, 2, 3, false, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180}},
               dir / "in.png");

  // BMP in, BMP out by default.
  RunResult r = RunCli({"cmy", "-", "-o", "-"}, dir.path(), FromStdin(dir / "in.bmp"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Bytes(r.out.begin(), r.out.end()) == CmyBytes(picture));

  // PNG in (by content), PNG out by --format, as a pipe would carry them.
  r = RunCli({"copy", "-", "-o", "-", "--format", "png"}, dir.path(), FromStdin(dir / "in.png"));
  ASSERT_EQ(r.status, 0) << r.err;
  WriteBytes(dir / "out.png", r.out);
  EXPECT_EQ(Colours(LoadWithVips(dir / "out.png")), Colours(LoadWithVips(dir / "in.png")));

  // Nothing on standard input is no picture.
  r = RunCli({"copy", "-", "-o", "out.bmp"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "(standard input): Bitmap image is not valid.\n");
}

// Endless inputs end in an error after their first bytes, both as a named
// device and as standard input, instead of being read until memory runs out.
struct EndlessInput {
  const char* name;
  const char* device;
  bool as_standard_input;
};

class CliEndlessInputs : public testing::TestWithParam<EndlessInput> {};

TEST_P(CliEndlessInputs, AreRefusedFromTheirHead) {
  TempDir dir;
  const EndlessInput& input = GetParam();
  const RunResult r = input.as_standard_input
                          ? RunCli({"copy", "-", "-o", "out.bmp"}, dir.path(), FromStdin(input.device))
                          : RunCli({"copy", input.device, "-o", "out.bmp"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(": Not a picture in a format this tool reads"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "out.bmp"));
}

INSTANTIATE_TEST_SUITE_P(Devices, CliEndlessInputs,
                         testing::Values(EndlessInput{"Zeros", "/dev/zero", false},
                                         EndlessInput{"RandomBytes", "/dev/urandom", false},
                                         EndlessInput{"ZerosOnStandardInput", "/dev/zero", true},
                                         EndlessInput{"RandomBytesOnStandardInput", "/dev/urandom", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A named pipe as INPUT is read as a stream, whichever command: the paths
// for large files look at what the name is without opening it, as a second
// open of a pipe may find its writer gone.
TEST(CliStreams, ANamedPipeIsReadOnce) {
  TempDir dir;
  const Picture picture = Gradient(230, 190);  // more than a pipe holds
  const Bytes bmp = picture::EncodeBmp(picture);
  const fs::path fifo = dir / "named";
  for (const char* command : {"copy", "cmy"}) {
    SCOPED_TRACE(command);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      for (std::size_t at = 0; at < bmp.size();) {
        const ssize_t n = ::write(fd, bmp.data() + at, bmp.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
    const auto old_handler = std::signal(SIGPIPE, SIG_IGN);
    const RunResult r = RunCli({command, "named", "-o", "out.bmp"}, dir.path());
    writer.join();
    std::signal(SIGPIPE, old_handler);
    fs::remove(fifo);
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes expected = std::string(command) == "copy" ? bmp : CmyBytes(picture);
    EXPECT_TRUE(ReadBytes(dir / "out.bmp") == expected);
  }
}

// A BMP on a pipe, alone or followed by endless other bytes, is read as far
// as its headers say the picture reaches.
TEST(CliStreams, ABmpStreamIsReadToItsEndAndNoFurther) {
  TempDir dir;
  const Bytes bmp = picture::EncodeBmp(Gradient(16, 16));
  const fs::path fifo = dir / "stream";
  for (const bool endless : {true, false}) {
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      // A write into a pipe the tool has closed fails with EPIPE, as
      // SIGPIPE is ignored below: that ends the endless stream.
      bool written = ::write(fd, bmp.data(), bmp.size()) == static_cast<ssize_t>(bmp.size());
      const std::vector<std::uint8_t> zeros(1 << 16);
      while (written && endless) written = ::write(fd, zeros.data(), zeros.size()) > 0;
      ::close(fd);
    });
    const auto old_handler = std::signal(SIGPIPE, SIG_IGN);
    const RunResult r = RunCli({"copy", "-", "-o", "out.bmp"}, dir.path(), FromStdin(fifo));
    writer.join();
    std::signal(SIGPIPE, old_handler);
    fs::remove(fifo);
    // Followed by other bytes or not, the picture is read to its end, as
    // every other format is, and what follows is left unread.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadBytes(dir / "out.bmp") == bmp);
  }
}

// A large BMP's pixel array is read in parts on several threads: every part
// lands where it belongs, whatever the count.
TEST(CliLargeFiles, APixelArrayReadInPartsIsWhole) {
  TempDir dir;
  // 27 MB of pixels (up to three parts), rows of 9003 bytes padded to 9004:
  // parts end mid-row.
  const Picture picture = Gradient(3001, 3000);
  files::SaveBmpFile(picture, (dir / "in.bmp").string());
  const Bytes expected = ReadBytes(dir / "in.bmp");
  for (const char* jobs : {"1", "2", "3"}) {
    SCOPED_TRACE(jobs);
    const RunResult r = RunCli({"copy", "-j", jobs, "in.bmp", "-o", "out.bmp"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadBytes(dir / "out.bmp") == expected);
  }
}

TEST(CliFolders, OneInputIntoAFolderKeepsItsName) {
  TempDir dir;
  const Picture picture = Gradient(6, 4);
  fs::create_directories(dir / "pics");
  fs::create_directories(dir / "out");
  files::SaveBmpFile(picture, (dir / "pics" / "a.bmp").string());
  RunResult r = RunCli({"cmy", "pics/a.bmp", "-o", "out"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadBytes(dir / "out" / "a.bmp"), CmyBytes(picture));
  // --format names the results after their inputs with its own extension.
  r = RunCli({"cmy", "pics/a.bmp", "-o", "out/", "--format", "png"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FolderListing(dir / "out"), (std::set<std::string>{"a.bmp", "a.png"}));
  EXPECT_EQ(Colours(LoadWithVips(dir / "out" / "a.png")), Colours(Transformed(picture, {}, true)));
}

}  // namespace
}  // namespace cli_test
