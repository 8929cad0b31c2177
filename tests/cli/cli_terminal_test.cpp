// Standard output that is a terminal takes no picture: the run is refused
// with a hint, as gzip refuses, and the terminal gets nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cli_test_support.h"

namespace cli_test {
namespace {

// Runs the tool with standard output on a fresh pseudo-terminal; returns
// its exit status and whatever reached the terminal.
std::pair<int, std::string> RunOnTerminal(const std::vector<std::string>& args, const fs::path& cwd,
                                          const fs::path& err) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return {-2, ""};
  const std::string terminal = ::ptsname(master);
  std::vector<std::string> all{QUELLMARK_CLI_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, terminal.c_str(), O_WRONLY | O_NOCTTY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  char* envp[] = {nullptr};
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-3, ""};
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::string seen;
  pollfd ready{master, POLLIN, 0};
  char buffer[4096];
  while (::poll(&ready, 1, 100) > 0 && (ready.revents & POLLIN)) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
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

}  // namespace
}  // namespace cli_test
