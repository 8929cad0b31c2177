// A terminal is never read or written for a picture: standard output that is
// one is refused with a hint, as gzip refuses, and gets nothing; '-' with a
// terminal on standard input is refused as promptly, where it would wait for
// a picture to be typed, and no INPUT with a terminal there is the built-in
// picture.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cli_test_support.h"
#include "files/bmp_files.h"
#include "picture/bmp_writer.h"

namespace cli_test {
namespace {

// Runs the tool with standard output on a fresh pseudo-terminal; returns
// its exit status and whatever reached the terminal.
std::pair<int, std::string> RunOnTerminal(const std::vector<std::string>& args, const fs::path& cwd,
                                          const fs::path& err, int terminal_fd = 1) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return {-2, ""};
  // A tool that read the terminal would wait for a line typed there: here a
  // read of it returns at once with nothing, so that such a tool ends with
  // another outcome rather than by a time limit that a busy machine could
  // reach.
  termios mode{};
  if (::tcgetattr(master, &mode) != 0) return {-2, ""};
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  if (::tcsetattr(master, TCSANOW, &mode) != 0) return {-2, ""};
  const std::string terminal = ::ptsname(master);
  std::vector<std::string> all{QUELLMARK_CLI_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  const bool in = terminal_fd == 0;
  posix_spawn_file_actions_addopen(&actions, 0, in ? terminal.c_str() : "/dev/null", O_RDONLY | O_NOCTTY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, in ? (cwd / ".stdout").c_str() : terminal.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  char* envp[] = {nullptr};
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-3, ""};
  // Whatever reaches the terminal is read as it comes, so that no write
  // waits for room, until the tool's end closes the terminal.
  std::string seen;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      seen.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;  // EIO: no process holds the terminal any longer
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(master);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, seen};
}

TEST(CliTerminal, PictureDataIsNotWrittenToATerminal) {
  TempDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"cmy", "-o", "-"}, std::vector<std::string>{"copy", "-o", "-", "--format", "png"}}) {
    const auto [status, seen] = RunOnTerminal(args, dir.path(), dir / "err");
    ASSERT_NE(status, -2) << "no pseudo-terminal";
    EXPECT_EQ(status, 2);
    EXPECT_EQ(seen, "");
    EXPECT_EQ(ReadText(dir / "err"),
              "quellmark-cli: picture data not written to a terminal: send standard output to a file or a pipe "
              "(> FILE, | COMMAND), or give -o FILE; see 'quellmark-cli --help'\n");
  }
  // A file named -o FILE is written as ever with a terminal on standard output.
  const auto [status, seen] = RunOnTerminal({"copy", "-o", "out.bmp"}, dir.path(), dir / "err");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(seen, "");
  EXPECT_TRUE(fs::exists(dir / "out.bmp"));
}

TEST(CliTerminal, PictureIsNotReadFromATerminal) {
  TempDir dir;
  files::SaveBmpFile(Gradient(4, 4), (dir / "a.bmp").string());
  for (const std::vector<std::string>& args : {std::vector<std::string>{"cmy", "-", "-o", "out.bmp"},
                                               std::vector<std::string>{"copy", "a.bmp", "-", "-o", "."}}) {
    const auto [status, seen] = RunOnTerminal(args, dir.path(), dir / "err", 0);
    ASSERT_NE(status, -2) << "no pseudo-terminal";
    EXPECT_EQ(status, 2);
    EXPECT_EQ(ReadText(dir / "err"),
              "quellmark-cli: no picture read from a terminal: send a file or a pipe to standard input "
              "(< FILE, COMMAND |), or give INPUT; see 'quellmark-cli --help'\n");
    EXPECT_FALSE(fs::exists(dir / "out.bmp"));
  }
  // No INPUT with a terminal there: the built-in picture, the terminal unread.
  const auto [status, seen] = RunOnTerminal({"cmy", "-o", "out.bmp"}, dir.path(), dir / "err", 0);
  EXPECT_EQ(status, 0) << ReadText(dir / "err");
  EXPECT_TRUE(ReadBytes(dir / "out.bmp") == picture::EncodeBmp(Transformed(Builtin(), {}, true)));
}

}  // namespace
}  // namespace cli_test
