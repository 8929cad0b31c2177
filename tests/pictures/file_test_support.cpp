#include "file_test_support.h"

#include <grp.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <string>

namespace test_support {

namespace fs = std::filesystem;

namespace {

// A test binary started in a shell's background inherits SIGINT and SIGQUIT
// ignored, and so would every process it starts, which keeps them ignored,
// as programs do under nohup: the tests that send those signals need them
// as a terminal gives them.
[[maybe_unused]] const bool kSignalsAsFromATerminal = [] {
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGQUIT, SIG_DFL);
  return true;
}();
constexpr uid_t kNobody = 65534;
}  // namespace

void TemporaryFolder::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "quellmark-files.XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
}

void TemporaryFolder::TearDown() { fs::remove_all(dir_); }

std::vector<std::string> TemporaryFolder::Names() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

void TemporaryFolder::WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uid_t OrdinaryUser() { return ::geteuid() == 0 ? kNobody : ::geteuid(); }
gid_t OrdinaryGroup() { return ::geteuid() == 0 ? kNobody : ::getegid(); }

std::optional<std::string> InChildProcess(const std::function<bool()>& set_up,
                                          const std::function<std::string()>& action) {
  int answer[2];
  if (::pipe(answer) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(answer[0]);
    // 77 is kept for a failed set-up; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    if (!set_up()) ::_exit(77);
    const std::string text = action();
    const bool sent = ::write(answer[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(answer[1]);
  // Read to the end before waiting: a child with more text than the pipe holds would block, and
  // waitpid with it.
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(answer[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(answer[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  // The raw wait status is shown, so exit code 1 reads as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "(the child failed: status " + std::to_string(status) + ")";
  return text;
}

std::optional<std::string> AsOrdinaryUser(const std::function<std::string()>& action) {
  if (::geteuid() != 0) return action();
  // Groups go first, since after setuid the process may no longer change them.
  return InChildProcess([] { return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0; },
                        action);
}

}  // namespace test_support
