// The failure paths of saving and of BMP to BMP in bands, driven by faults
// injected under the system calls: this program is linked with the calls
// below wrapped (see CMakeLists.txt), and a test arms a fault for one action.
// Writes that take a few bytes at a time, a file system that fills up at any
// byte, a flush or a file creation that fails: every save ends with the old
// file as it was and no temporary, or with the exact new bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bmp_test_support.h"
#include "cli/file_job.h"
#include "cli/settings_check.h"
#include "cli_test_support.h"
#include "file_test_support.h"
#include "files/bmp_files.h"
#include "files/file_io.h"
#include "line_art/stripe_transform.h"
#include "picture/bmp_reader.h"
#include "picture/bmp_writer.h"
#include "platform/exceptions.h"
#include "platform/system_text.h"

// Faults are given as designated initialisers naming only what they change.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// The replaced operator new takes its memory from malloc, so free is right.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

extern "C" {
ssize_t __real_write(int fd, const void* bytes, size_t n);
ssize_t __real_pwrite(int fd, const void* bytes, size_t n, off_t offset);
int __real_fsync(int fd);
int __real_renameat(int from_dir, const char* from, int to_dir, const char* to);
int __real_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags);
int __real_openat(int dir, const char* path, int flags, ...);
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// What the wrapped calls do while a fault is armed; the calls pass through
// unchanged otherwise, and for standard streams always.
struct Faults {
  std::size_t most_per_write = 0;         // a write takes at most this many bytes (0: all)
  std::optional<std::uint64_t> room;      // bytes that writes may still take, in all files
  int full_error = ENOSPC;                // what a write fails with once there is no room
  int fsync_error = 0;                    // what every flush fails with
  int create_error = 0;                   // what creating a file fails with
  std::size_t fail_allocations_from = 0;  // operator new fails for this many bytes or more
  std::vector<std::string> calls;         // "flush file", "flush folder", "rename", "link"
  // Called after each positioned write that took bytes, with their count so far.
  std::function<void(int)> after_pwrite;
};

std::mutex g_mutex;
std::optional<Faults> g_faults;
// Read by operator new without the lock, which noting a call takes while allocating.
std::atomic<std::size_t> g_fail_allocations_from{0};

// Arms `faults` for the life of the object.
class Armed {
 public:
  explicit Armed(Faults faults) {
    g_fail_allocations_from = faults.fail_allocations_from;
    const std::lock_guard lock(g_mutex);
    g_faults = std::move(faults);
  }
  ~Armed() {
    g_fail_allocations_from = 0;
    const std::lock_guard lock(g_mutex);
    g_faults.reset();
  }
  std::vector<std::string> Calls() const {
    const std::lock_guard lock(g_mutex);
    return g_faults->calls;
  }
};

// How many of `n` bytes a write to `fd` takes; -1 with errno set for none.
ssize_t Allowed(int fd, size_t n) {
  const std::lock_guard lock(g_mutex);
  if (!g_faults || fd <= STDERR_FILENO || n == 0) return static_cast<ssize_t>(n);
  std::uint64_t take = n;
  if (g_faults->most_per_write != 0) take = std::min<std::uint64_t>(take, g_faults->most_per_write);
  if (g_faults->room) {
    take = std::min(take, *g_faults->room);
    if (take == 0) {
      errno = g_faults->full_error;
      return -1;
    }
    *g_faults->room -= take;
  }
  return static_cast<ssize_t>(take);
}

void Note(const char* call) {
  const std::lock_guard lock(g_mutex);
  if (g_faults) g_faults->calls.emplace_back(call);
}

}  // namespace

extern "C" ssize_t __wrap_write(int fd, const void* bytes, size_t n) {
  const ssize_t take = Allowed(fd, n);
  return take < 0 ? -1 : __real_write(fd, bytes, static_cast<size_t>(take));
}

extern "C" ssize_t __wrap_pwrite(int fd, const void* bytes, size_t n, off_t offset) {
  const ssize_t take = Allowed(fd, n);
  if (take < 0) return -1;
  const ssize_t written = __real_pwrite(fd, bytes, static_cast<size_t>(take), offset);
  std::function<void(int)> after;
  int count = 0;
  {
    const std::lock_guard lock(g_mutex);
    static int pwrites = 0;
    if (g_faults && g_faults->after_pwrite && written > 0) {
      after = g_faults->after_pwrite;
      count = ++pwrites;
    }
  }
  if (after) after(count);
  return written;
}

extern "C" int __wrap_fsync(int fd) {
  struct stat info {};
  Note(::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) ? "flush folder" : "flush file");
  {
    const std::lock_guard lock(g_mutex);
    if (g_faults && g_faults->fsync_error != 0) {
      errno = g_faults->fsync_error;
      return -1;
    }
    // Noted is enough: the device's own flush would only slow the tests.
    if (g_faults) return 0;
  }
  return __real_fsync(fd);
}

extern "C" int __wrap_renameat(int from_dir, const char* from, int to_dir, const char* to) {
  Note("rename");
  return __real_renameat(from_dir, from, to_dir, to);
}

extern "C" int __wrap_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  Note("link");
  return __real_linkat(from_dir, from, to_dir, to, flags);
}

extern "C" int __wrap_openat(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  if (creates) {
    va_list rest;
    va_start(rest, flags);
    mode = va_arg(rest, mode_t);
    va_end(rest);
    const std::lock_guard lock(g_mutex);
    if (g_faults && g_faults->create_error != 0) {
      errno = g_faults->create_error;
      return -1;
    }
  }
  return __real_openat(dir, path, flags, mode);
}

// Large allocations fail while armed to, as they would with the memory gone.
// Every plain form is replaced, so that no memory is given by one allocator
// and taken back by another.
namespace {
void* Allocate(std::size_t size) noexcept {
  const std::size_t from = g_fail_allocations_from.load();
  if (from != 0 && size >= from) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void* AllocateOrThrow(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
}  // namespace
void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using files::TemporaryKind;
using test_support::FileBytes;

const Bytes kOld = {'o', 'l', 'd'};

// The outcome of an action: "ok", the platform error's message, or the kind
// of any other exception.
std::string Outcome(const std::function<void()>& action) {
  try {
    action();
  } catch (const platform::Exception& e) {
    return e.Message();
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "ok";
}

std::string WriteErrorText() { return platform::EWriteError().Message(); }
std::string CreateErrorText(const fs::path& path, int error) {
  return platform::EFCreateError(files::FullPath(path.string()), platform::SystemText(error)).Message();
}

// Random bytes of `size`, in parts, so that a save writes more than one
// buffer: larger than the 1 MiB steps of the writes.
Bytes RandomBytes(std::size_t size, unsigned seed) {
  Bytes bytes(size);
  std::mt19937 random(seed);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// The target as it is before a save: absent, a file, or a file with a second
// hard link (written in place through a staging file in TMPDIR).
enum class Target { New, Replaced, HardLinked };
const char* NameOf(Target t) {
  switch (t) {
    case Target::New:
      return "new";
    case Target::Replaced:
      return "replaced";
    case Target::HardLinked:
      return "hard-linked";
  }
  return "";
}

class SaveFailures : public test_support::TemporaryFolder {
 protected:
  void SetUp() override {
    TemporaryFolder::SetUp();
    fs::create_directory(dir_ / "folder");
    fs::create_directory(dir_ / "staging");
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) old_tmpdir_ = old;
    ::setenv("TMPDIR", (dir_ / "staging").c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_)
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    TemporaryFolder::TearDown();
  }

  fs::path Prepare(Target target) {
    const fs::path folder = dir_ / "folder";
    fs::remove_all(folder);
    fs::create_directory(folder);
    if (target != Target::New) WriteFile(folder / "out.bmp", kOld);
    if (target == Target::HardLinked) fs::create_hard_link(folder / "out.bmp", folder / "other.bmp");
    return folder / "out.bmp";
  }

  // The folder holds what it held before the save, with `content` (nullopt:
  // no file) under every name of the target, and the staging folder nothing.
  void ExpectLeft(Target target, const std::optional<Bytes>& content, const std::string& context) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "folder")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    if (content) expected.push_back("other.bmp");
    if (content) expected.push_back("out.bmp");
    if (target != Target::HardLinked) std::erase(expected, "other.bmp");
    EXPECT_EQ(names, expected) << context;
    if (content) {
      EXPECT_EQ(FileBytes(dir_ / "folder" / "out.bmp"), *content) << context;
      if (target == Target::HardLinked) {
        EXPECT_EQ(FileBytes(dir_ / "folder" / "other.bmp"), *content) << context;
        EXPECT_EQ(fs::hard_link_count(dir_ / "folder" / "out.bmp"), 2u) << context;
      }
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "staging")) << context << ": a staging file was left";
  }

  std::optional<std::string> old_tmpdir_;
};

constexpr Target kTargets[] = {Target::New, Target::Replaced, Target::HardLinked};
constexpr TemporaryKind kKinds[] = {TemporaryKind::UnnamedWherePossible, TemporaryKind::Named};

// A file system that fills up at any byte (failing with ENOSPC, EFBIG or
// EDQUOT, after a short write), with writes of any size: the save fails as a
// write error and leaves the old file and no temporary; with room enough the
// file holds exactly the new bytes.
TEST_F(SaveFailures, AFileSystemFillingUpAtAnyByte) {
  const Bytes content = RandomBytes((std::size_t{5} << 20) / 2 + 12345, 7);
  const std::optional<std::uint64_t> rooms[] = {
      0, 1, (1 << 20) - 1, (1 << 20) + 1, content.size() / 2 + 3, content.size() - 1, std::nullopt};
  for (Target target : kTargets)
    for (TemporaryKind kind : kKinds)
      for (std::size_t most : {std::size_t{0}, std::size_t{65537}, std::size_t{3}})
        for (const auto& room : rooms)
          for (int error : {ENOSPC, EFBIG, EDQUOT}) {
            if (most == 3 && (!room || *room > 100000)) continue;  // a few slow cases suffice
            if (error != ENOSPC && room != std::uint64_t{1}) continue;
            const std::string context = std::string(NameOf(target)) + (kind == TemporaryKind::Named ? " named" : "") +
                                        ", writes of at most " + std::to_string(most) + ", room " +
                                        (room ? std::to_string(*room) : "enough") + ", error " + std::to_string(error);
            const fs::path path = Prepare(target);
            std::string outcome;
            {
              const Armed armed({.most_per_write = most, .room = room, .full_error = error});
              outcome = Outcome([&] {
                files::ReplaceFileWith(
                    path.string(), [&](int fd) { return files::WriteAllOf(fd, {content}); }, kind);
              });
            }
            if (room) {
              EXPECT_EQ(outcome, WriteErrorText()) << context;
              ExpectLeft(target, target == Target::New ? std::nullopt : std::optional(kOld), context);
            } else {
              EXPECT_EQ(outcome, "ok") << context;
              ExpectLeft(target, content, context);
            }
          }
}

// A writer that fails or throws leaves the old file and no temporary.
TEST_F(SaveFailures, AWriterThatFailsLeavesTheOldFile) {
  const Bytes content = RandomBytes(300000, 8);
  for (Target target : kTargets)
    for (TemporaryKind kind : kKinds)
      for (bool throws : {false, true}) {
        const std::string context = std::string(NameOf(target)) + (kind == TemporaryKind::Named ? " named" : "") +
                                    (throws ? ", throws" : ", returns false");
        const fs::path path = Prepare(target);
        const std::string outcome = Outcome([&] {
          files::ReplaceFileWith(
              path.string(),
              [&](int fd) {
                if (!files::WriteAllOf(fd, {content})) return false;
                if (throws) throw std::bad_alloc();
                return false;
              },
              kind);
        });
        EXPECT_EQ(outcome, throws ? "out of memory" : WriteErrorText()) << context;
        ExpectLeft(target, target == Target::New ? std::nullopt : std::optional(kOld), context);
      }
}

// A replaced file's bytes reach the device before the rename gives it the
// name, and the folder's entry after; a failing flush is a write error that
// leaves the old file.
TEST_F(SaveFailures, TheNewFileIsFlushedBeforeTheRename) {
  const Bytes content = RandomBytes(5000, 9);
  for (TemporaryKind kind : kKinds) {
    const fs::path path = Prepare(Target::Replaced);
    std::vector<std::string> calls;
    {
      const Armed armed({});
      files::ReplaceFileWith(
          path.string(), [&](int fd) { return files::WriteAllOf(fd, {content}); }, kind);
      calls = armed.Calls();
    }
    const auto rename = std::find(calls.begin(), calls.end(), "rename");
    ASSERT_NE(rename, calls.end());
    EXPECT_NE(std::find(calls.begin(), rename, "flush file"), rename) << testing::PrintToString(calls);
    EXPECT_NE(std::find(rename, calls.end(), "flush folder"), calls.end()) << testing::PrintToString(calls);
    ExpectLeft(Target::Replaced, content, "flushed");

    for (Target target : {Target::Replaced, Target::HardLinked}) {
      const fs::path again = Prepare(target);
      const Armed armed({.fsync_error = EIO});
      EXPECT_EQ(Outcome([&] {
                  files::ReplaceFileWith(
                      again.string(), [&](int fd) { return files::WriteAllOf(fd, {content}); }, kind);
                }),
                WriteErrorText())
          << NameOf(target);
      if (target == Target::Replaced) ExpectLeft(target, kOld, "failed flush");
    }
  }
}

// Creating the temporary fails with the system's own reason; a file that
// exists and may be written is then written in place where the folder
// refuses new files (EACCES, EROFS, EPERM), and refused otherwise.
TEST_F(SaveFailures, CreatingTheTemporaryKeepsTheSystemsReason) {
  const Bytes content = RandomBytes(4000, 10);
  for (TemporaryKind kind : kKinds)
    for (int error : {EACCES, EROFS, EPERM, ENOSPC, EDQUOT, EMFILE, ENAMETOOLONG}) {
      for (Target target : {Target::New, Target::Replaced}) {
        const std::string context = std::string(NameOf(target)) + (kind == TemporaryKind::Named ? " named" : "") +
                                    ", error " + std::to_string(error);
        const fs::path path = Prepare(target);
        // The staging folder is refused too: memory takes the content.
        const Armed armed({.create_error = error});
        const std::string outcome = Outcome([&] {
          files::ReplaceFileWith(
              path.string(), [&](int fd) { return files::WriteAllOf(fd, {content}); }, kind);
        });
        const bool in_place = target == Target::Replaced && (error == EACCES || error == EROFS || error == EPERM);
        EXPECT_EQ(outcome, in_place ? "ok" : CreateErrorText(path, error)) << context;
        ExpectLeft(target,
                   in_place                ? std::optional(content)
                   : target == Target::New ? std::nullopt
                                           : std::optional(kOld),
                   context);
      }
    }
}

// Written in place, the target keeps its inode, so every name sees the new
// bytes; a longer old file is cut to the new length; without TMPDIR the
// content is put together in memory.
TEST_F(SaveFailures, AHardLinkedFileIsOverwrittenOnceComplete) {
  for (const char* tmpdir : {"staging", "missing", ""})
    for (std::size_t size : {std::size_t{0}, std::size_t{2}, std::size_t{3} << 20}) {
      const std::string context = std::string("TMPDIR ") + tmpdir + ", " + std::to_string(size) + " bytes";
      const fs::path path = Prepare(Target::HardLinked);
      WriteFile(path, RandomBytes(1 << 20, 11));
      const auto permissions = fs::status(path).permissions();
      struct stat before {};
      ::stat(path.c_str(), &before);
      if (*tmpdir != '\0')
        ::setenv("TMPDIR", (dir_ / tmpdir).c_str(), 1);
      else
        ::unsetenv("TMPDIR");
      const Bytes content = RandomBytes(size, 12);
      EXPECT_EQ(Outcome([&] { files::ReplaceFileContents(path.string(), content); }), "ok") << context;
      ::setenv("TMPDIR", (dir_ / "staging").c_str(), 1);
      struct stat after {};
      ::stat(path.c_str(), &after);
      EXPECT_EQ(after.st_ino, before.st_ino) << context;
      EXPECT_EQ(fs::status(path).permissions(), permissions) << context;
      ExpectLeft(Target::HardLinked, content, context);
    }
}

// A signal sent to end the process while a file is copied over in place (a
// hard-linked one, one named through /proc) ends it only once the copy is
// whole and flushed: every name then holds the new bytes, never a mix of old
// and new, and the staging file is gone. While the copy runs, the complete
// new bytes are on the device under a name in TMPDIR, which is what a SIGKILL
// or a power cut there would leave to recover from.
TEST_F(SaveFailures, ASignalDuringTheCopyInPlaceEndsTheProcessAfterIt) {
  const Bytes content = RandomBytes((std::size_t{3} << 20) + 5, 13);
  for (const bool through_proc : {false, true})
    for (TemporaryKind kind : kKinds)
      for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE, SIGRTMIN}) {
        const std::string context = std::string(through_proc ? "through /proc" : "hard-linked") +
                                    (kind == TemporaryKind::Named ? " named" : "") + ", signal " +
                                    std::to_string(signal);
        const Target target = through_proc ? Target::Replaced : Target::HardLinked;
        const fs::path path = Prepare(target);
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          ::close(report[0]);
          const struct rlimit no_core = {0, 0};
          ::setrlimit(RLIMIT_CORE, &no_core);
          const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
          const std::string name = through_proc ? "/proc/self/fd/" + std::to_string(fd) : path.string();
          const Armed armed({.after_pwrite = [&](int count) {
            if (count != 1) return;
            bool staged = false;
            for (const auto& e : fs::directory_iterator(dir_ / "staging")) staged |= FileBytes(e.path()) == content;
            (void)!::write(report[1], staged ? "s" : "-", 1);
            ::kill(::getpid(), signal);
          }});
          const std::string outcome = Outcome([&] {
            files::ReplaceFileWith(
                name, [&](int out) { return files::WriteAllOf(out, {content}); }, kind);
          });
          (void)!::write(report[1], outcome.data(), outcome.size());
          ::_exit(0);
        }
        ::close(report[1]);
        std::string said;
        char buffer[256];
        for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
          said.append(buffer, static_cast<std::size_t>(n));
        ::close(report[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << context << ": status " << status;
        EXPECT_EQ(said, "s") << context << ": the new bytes were not staged under a name, or the save went on";
        ExpectLeft(target, content, context);
      }
}

// ---------------------------------------------------------------------------
// BMP to BMP in bands: every band written whatever the writes take, and a failed
// write anywhere a write error with the old file kept.

struct BandCase {
  std::int32_t width, height;
  std::size_t band_bytes;
  cli::Action action;
};

Bytes MakeBmp(std::int32_t width, std::int32_t height) {
  test_support::BmpBuilder bmp;
  bmp.width = width;
  bmp.height = height;
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  bmp.pixels = RandomBytes(stride * static_cast<std::size_t>(height), static_cast<unsigned>(width + height));
  return bmp.Bytes();
}

cli::Arguments Command(cli::Action action) {
  cli::Arguments arguments;
  arguments.action = action;
  arguments.settings.period = "5";
  arguments.settings.gap = "1";
  return arguments;
}

Bytes WholePicture(const cli::Arguments& arguments, const fs::path& input) {
  picture::Picture picture = files::LoadBmpFile(input.string());
  if (arguments.action != cli::Action::Copy) {
    picture::PictureCanvas canvas(picture);
    const auto kind = arguments.action == cli::Action::Cmy ? line_art::StripeKind::Cmy : line_art::StripeKind::Rgb;
    line_art::RunStripeTransform(kind, arguments.settings, picture.Width(), picture.Height(), canvas, canvas, {});
  }
  return picture::EncodeBmp(picture);
}

using cli_test::FileJob;

// Rows wider than any write step (400000 pixels: 1.2 MB a row), bands of
// several MiB, and narrow rows in small bands.
constexpr BandCase kBandCases[] = {
    {400000, 7, std::size_t{3} << 20, cli::Action::Cmy},
    {400000, 5, 1, cli::Action::Copy},
    {1001, 900, std::size_t{3} << 20, cli::Action::Rgb},
    {333, 700, 20000, cli::Action::Cmy},
};

class BandJobFailures : public SaveFailures {};

TEST_F(BandJobFailures, WritesOfAnySizeGiveTheWholePicturesBytes) {
  for (const BandCase& c : kBandCases) {
    WriteFile(dir_ / "in.bmp", MakeBmp(c.width, c.height));
    const cli::Arguments arguments = Command(c.action);
    const Bytes expected = WholePicture(arguments, dir_ / "in.bmp");
    for (int threads : {1, 3})
      for (std::size_t most : {std::size_t{0}, std::size_t{4093}}) {
        const std::string context = std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                                    std::to_string(threads) + " threads, writes of " + std::to_string(most);
        const fs::path out = Prepare(Target::Replaced);
        {
          const Armed armed({.most_per_write = most});
          cli::RunFileJob(arguments, cli::CheckSettings(arguments), FileJob(dir_ / "in.bmp", out), threads,
                          [](cli::Stage) {}, {}, {c.band_bytes});
        }
        ExpectLeft(Target::Replaced, expected, context);
      }
  }
}

TEST_F(BandJobFailures, AFailedWriteAnywhereLeavesTheOldFile) {
  for (const BandCase& c : kBandCases) {
    WriteFile(dir_ / "in.bmp", MakeBmp(c.width, c.height));
    const cli::Arguments arguments = Command(c.action);
    const std::uint64_t size = WholePicture(arguments, dir_ / "in.bmp").size();
    for (int threads : {1, 2, 3})
      for (std::uint64_t room :
           {std::uint64_t{0}, std::uint64_t{54}, std::uint64_t{55}, size / 3, size / 2 + 1, size - 1}) {
        const std::string context = std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                                    std::to_string(threads) + " threads, room " + std::to_string(room);
        const fs::path out = Prepare(Target::Replaced);
        const Armed armed({.most_per_write = 1 << 19, .room = room});
        EXPECT_EQ(Outcome([&] {
                    cli::RunFileJob(arguments, cli::CheckSettings(arguments), FileJob(dir_ / "in.bmp", out), threads,
                                    [](cli::Stage) {}, {}, {c.band_bytes});
                  }),
                  WriteErrorText())
            << context;
        ExpectLeft(Target::Replaced, kOld, context);
      }
  }
}

// A band that cannot be had is out of memory, not a write error.
TEST_F(BandJobFailures, ABandThatCannotBeHadIsOutOfMemory) {
  WriteFile(dir_ / "in.bmp", MakeBmp(400000, 5));
  for (int threads : {1, 2}) {
    const fs::path out = Prepare(Target::Replaced);
    const Armed armed({.fail_allocations_from = 1 << 20});
    EXPECT_EQ(Outcome([&] {
                cli::RunFileJob(Command(cli::Action::Cmy), {}, FileJob(dir_ / "in.bmp", out), threads,
                                [](cli::Stage) {}, {}, {std::size_t{3} << 20});
              }),
              "out of memory")
        << threads;
    ExpectLeft(Target::Replaced, kOld, "out of memory");
  }
}

}  // namespace
