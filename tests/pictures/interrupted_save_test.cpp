// A save ended by a signal, at any stage of its writing, leaves the old file
// as it was and nothing else: the unnamed temporary vanishes with the
// process, and the named one (file systems without unnamed files) is removed
// by every signal that ends the process, those of a crash included. SIGKILL
// can be caught by nobody, so only the unnamed form is safe from it. A file
// with other hard links is put together in a staging file first (here in the
// same folder, through TMPDIR), which goes the same way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "bmp_test_support.h"
#include "file_test_support.h"
#include "files/file_io.h"

namespace {

namespace fs = std::filesystem;
using files::TemporaryKind;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kChunk = 1 << 20;
constexpr int kChunks = 8;
const Bytes kOld = {'o', 'l', 'd'};

struct Interruption {
  std::string name;
  TemporaryKind kind;
  int signal;
  bool hard_linked = false;
};

class InterruptedSave : public test_support::TemporaryFolder, public testing::WithParamInterface<Interruption> {};

// A child saves kChunks chunks and stops after `stop_after` of them, saying so
// on `progress`; the parent then sends the signal.
pid_t StartSave(const fs::path& target, TemporaryKind kind, int stop_after, int progress) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  // The signals that dump core would leave a core file beside the target.
  const struct rlimit no_core = {0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::setenv("TMPDIR", target.parent_path().c_str(), 1);
  const Bytes chunk(kChunk, 0xAB);
  try {
    files::ReplaceFileWith(
        target.string(),
        [&](int fd) {
          for (int i = 0;; ++i) {
            if (i == stop_after) {
              (void)!::write(progress, "s", 1);
              for (;;) ::pause();
            }
            if (i == kChunks) return true;
            if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) return false;
          }
        },
        kind);
  } catch (...) {
    ::_exit(3);
  }
  ::_exit(0);
}

TEST_P(InterruptedSave, LeavesTheOldFileAndNothingElse) {
  const Interruption c = GetParam();
  const fs::path target = dir_ / "old.bmp";
  std::vector<std::string> before = {"old.bmp"};
  if (c.hard_linked) before.insert(before.begin(), "link.bmp");
  for (int stop_after : {0, 1, kChunks / 2, kChunks}) {
    fs::remove(target);
    fs::remove(dir_ / "link.bmp");
    WriteFile(target, kOld);
    if (c.hard_linked) fs::create_hard_link(target, dir_ / "link.bmp");
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    const pid_t child = StartSave(target, c.kind, stop_after, progress[1]);
    ASSERT_GT(child, 0);
    ::close(progress[1]);
    char said = 0;
    ASSERT_EQ(::read(progress[0], &said, 1), 1) << "the save ended before it was stopped";
    ::close(progress[0]);
    // Named while it is written only where it must be.
    EXPECT_EQ(Names().size(), before.size() + (c.kind == TemporaryKind::Named ? 1 : 0)) << stop_after;

    ASSERT_EQ(::kill(child, c.signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
    EXPECT_EQ(Names(), before) << "stopped after " << stop_after << " chunks";
    EXPECT_EQ(test_support::FileBytes(target), kOld) << stop_after;
    if (c.hard_linked) {
      EXPECT_EQ(test_support::FileBytes(dir_ / "link.bmp"), kOld) << stop_after;
    }
  }
}

// Every signal whose default action ends the process. The sanitizers take
// the crash signals themselves, so there those are left out.
std::vector<std::pair<std::string, int>> FatalSignals() {
  std::vector<std::pair<std::string, int>> signals = {
      {"Sighup", SIGHUP},    {"Sigint", SIGINT},       {"Sigquit", SIGQUIT},     {"Sigtrap", SIGTRAP},
      {"Sigabrt", SIGABRT},  {"Sigusr1", SIGUSR1},     {"Sigusr2", SIGUSR2},     {"Sigpipe", SIGPIPE},
      {"Sigalrm", SIGALRM},  {"Sigterm", SIGTERM},     {"Sigstkflt", SIGSTKFLT}, {"Sigxcpu", SIGXCPU},
      {"Sigxfsz", SIGXFSZ},  {"Sigvtalrm", SIGVTALRM}, {"Sigprof", SIGPROF},     {"Sigio", SIGIO},
      {"Sigpwr", SIGPWR},    {"Sigsys", SIGSYS},       {"Sigill", SIGILL},       {"Sigrtmin", SIGRTMIN},
      {"Sigrtmax", SIGRTMAX}};
#if !defined(__SANITIZE_ADDRESS__)
  for (const auto& crash : {std::pair<std::string, int>{"Sigsegv", SIGSEGV}, {"Sigbus", SIGBUS}, {"Sigfpe", SIGFPE}})
    signals.push_back(crash);
#endif
  return signals;
}

std::vector<Interruption> Interruptions() {
  std::vector<Interruption> all;
  for (const auto& [name, signal] : FatalSignals()) {
    all.push_back({"Named" + name, TemporaryKind::Named, signal});
    all.push_back({"NamedHardLinked" + name, TemporaryKind::Named, signal, true});
  }
  for (const auto& [name, signal] :
       {std::pair<std::string, int>{"Sigint", SIGINT}, {"Sigterm", SIGTERM}, {"Sighup", SIGHUP}, {"Sigkill", SIGKILL}})
    all.push_back({"Unnamed" + name, TemporaryKind::UnnamedWherePossible, signal});
  all.push_back({"UnnamedHardLinkedSigkill", TemporaryKind::UnnamedWherePossible, SIGKILL, true});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedSave, testing::ValuesIn(Interruptions()),
                         [](const testing::TestParamInfo<Interruption>& info) { return info.param.name; });

// Saves of one byte in a row, so that the moments where a temporary's name
// appears or goes are a large share of the time and signals land on them: the
// named temporary, and the hidden name an unnamed one takes to replace a
// file. A second thread takes the signals that the saving thread holds off.
class SignalsAmidSmallSaves : public test_support::TemporaryFolder,
                              public testing::WithParamInterface<TemporaryKind> {};

TEST_P(SignalsAmidSmallSaves, LeaveNoTemporaryName) {
  const fs::path target = dir_ / "old.bmp";
  std::minstd_rand random(20261215);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGXFSZ};
  for (int round = 0; round < 300; ++round) {
    WriteFile(target, kOld);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const struct rlimit no_core = {0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      std::thread([] {
        for (;;) ::pause();
      }).detach();
      for (;;) {
        try {
          files::ReplaceFileWith(
              target.string(), [](int fd) { return ::write(fd, "n", 1) == 1; }, GetParam());
        } catch (...) {
          ::_exit(3);
        }
      }
    }
    ::usleep(500 + random() % 2000);
    const int signal = signals[round % std::size(signals)];
    ASSERT_EQ(::kill(child, signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    ASSERT_EQ(Names(), std::vector<std::string>{"old.bmp"}) << "round " << round;
    const Bytes left = test_support::FileBytes(target);
    ASSERT_TRUE(left == kOld || left == Bytes{'n'}) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SignalsAmidSmallSaves,
                         testing::Values(TemporaryKind::UnnamedWherePossible, TemporaryKind::Named),
                         [](const testing::TestParamInfo<TemporaryKind>& info) {
                           return info.param == TemporaryKind::Named ? "Named" : "Unnamed";
                         });

// Once a named save is over, the signals have their default action again,
// and one the program ignores stays ignored.
TEST(NamedTemporary, SignalActionsAreAsTheyWereAfterASave) {
  const fs::path dir = fs::temp_directory_path();
  const fs::path target = dir / ("quellmark-signals-" + std::to_string(::getpid()) + ".bmp");
  const auto old_hup = ::signal(SIGHUP, SIG_IGN);
  files::ReplaceFileWith(
      target.string(), [](int fd) { return ::write(fd, "x", 1) == 1; }, TemporaryKind::Named);
  struct sigaction now {};
  for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGPIPE, SIGXFSZ, SIGABRT, SIGRTMIN, SIGRTMAX}) {
    ::sigaction(s, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << s;
  }
  ::sigaction(SIGHUP, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  ::signal(SIGHUP, old_hup);
  EXPECT_EQ(test_support::FileBytes(target), Bytes{'x'});
  fs::remove(target);
}

}  // namespace
