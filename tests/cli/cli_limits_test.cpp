// quellmark-cli under the machine's limits: no thread can be started, the
// address space is capped, files may not grow past a size. Each ends in the
// same files (threads), a picture streamed in its bands (memory), or one line
// per failed file with exit status 1 and the old files kept; never a crash.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string_view>

#include "bmp_test_support.h"
#include "cli_test_support.h"
#include "file_test_support.h"

namespace cli_test {
namespace {

constexpr uid_t kNobody = 65534;

// quellmark-cli (or `tool`) run with `limit` applied in the child before it starts.
RunResult RunLimited(const std::vector<std::string>& args, const fs::path& cwd, const std::function<bool()>& limit,
                     const fs::path& tool = QUELLMARK_CLI_PATH) {
  const fs::path out = cwd / ".stdout", err = cwd / ".stderr";
  std::vector<std::string> all{tool.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(120);
    if (::chdir(cwd.c_str()) != 0 || ::setenv("LANG", "C", 1) != 0 || ::unsetenv("LC_ALL") != 0 || !limit())
      ::_exit(121);
    ::execv(argv[0], argv.data());
    ::_exit(122);
  }
  RunResult result;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (WIFSIGNALED(status)) result.err = "signal " + std::to_string(WTERMSIG(status)) + "\n";
  result.out = ReadText(out);
  result.err += ReadText(err);
  fs::remove(out);
  fs::remove(err);
  return result;
}

// A BMP file whose pixel array is a hole of zeros, of any size on no disk.
void WriteSparseBmp(const fs::path& path, std::int32_t width, std::int32_t height) {
  test_support::BmpBuilder bmp;
  bmp.width = width;
  bmp.height = height;
  bmp.pixels.resize(1);
  Bytes bytes = bmp.Bytes();
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  const std::uint64_t size = 54 + stride * static_cast<std::uint64_t>(height);
  for (int i = 0; i < 4; ++i) bytes[2 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  for (int i = 0; i < 4; ++i) bytes[34 + i] = static_cast<std::uint8_t>((size - 54) >> (8 * i));
  bytes.resize(54);
  WriteBytes(path, bytes);
  fs::resize_file(path, size);
}

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

// No thread can be started (the user's process limit reached, as root as
// the user nobody): a batch, a large file read in parts, the band job and
// the transform all run on the threads they have, and write the same files.
TEST(CliLimits, ThreadsThatCannotStartMeanFewerWorkers) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  WriteBytes(dir / "a.bmp", RandomBmp(201, 151));
  WriteBytes(dir / "b.bmp", RandomBmp(99, 300));
  WriteBytes(dir / "wide32.bmp", RandomBmp(2050, 2050, 32));  // read whole, in parts
  WriteBytes(dir / "band.bmp", RandomBmp(1500, 900));         // the band job
  for (const char* out : {"free", "limited"}) {
    fs::create_directory(dir / out);
    fs::permissions(dir / out, fs::perms::all);
  }
  const std::vector<std::string> inputs = {"a.bmp", "b.bmp", "wide32.bmp", "band.bmp"};
  const fs::path tool = CopyOfToolIn(dir.path());
  // A batch takes a thread per file; a single file gives them all to its
  // reading, bands and transform.
  const std::vector<std::vector<std::string>> runs = {{"cmy", "-j", "1"},
                                                      {"cmy", "-j", "4"},
                                                      {"copy", "-j", "4"},
                                                      {"cmy", "-j", "4", "wide32.bmp"},
                                                      {"rgb", "-j", "4", "band.bmp"},
                                                      {"copy", "-j", "3", "wide32.bmp"}};
  for (const auto& run : runs) {
    std::vector<std::string> args = run;
    SCOPED_TRACE(testing::PrintToString(args));
    if (args.size() == 3) args.insert(args.end(), inputs.begin(), inputs.end());
    args.insert(args.end(), {"-o", "free"});
    const RunResult free = RunLimited(
        args, dir.path(), [] { return true; }, tool);
    ASSERT_EQ(free.status, 0) << free.err;
    args.back() = "limited";
    const RunResult limited = RunLimited(
        args, dir.path(),
        [] {
          if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            return false;
          // This process is the user's first: no other can start. (The leak
          // checker needs a thread of its own at the end.)
          const struct rlimit one = {1, 1};
          const char* asan = std::getenv("ASAN_OPTIONS");
          const std::string options = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
          return ::setenv("ASAN_OPTIONS", options.c_str(), 1) == 0 && ::setrlimit(RLIMIT_NPROC, &one) == 0;
        },
        tool);
    EXPECT_EQ(limited.status, 0) << limited.err;
    EXPECT_EQ(limited.err, "");
    for (const auto& name : inputs) {
      if (!fs::exists(dir / "free" / name)) continue;
      EXPECT_EQ(ReadBytes(dir / "limited" / name), ReadBytes(dir / "free" / name)) << name;
    }
    fs::remove_all(dir / "free");
    fs::remove_all(dir / "limited");
    for (const char* out : {"free", "limited"}) {
      fs::create_directory(dir / out);
      fs::permissions(dir / out, fs::perms::all);
    }
  }
}

// A large BMP goes a band at a time in a few MB: a 120 MB picture under a
// 64 MB address space. A band that cannot be had is out of memory, for that
// file alone.
TEST(CliLimits, TheBandJobNeedsOnlyItsBands) {
  if (Sanitized()) GTEST_SKIP() << "the sanitizers reserve more address space than any cap";
  TempDir dir;
  WriteSparseBmp(dir / "big.bmp", 10000, 4000);
  WriteSparseBmp(dir / "wide.bmp", 40000000, 2);  // one row is 120 MB
  WriteBytes(dir / "small.bmp", RandomBmp(30, 20));
  const auto cap = [] {
    const struct rlimit as = {64 << 20, 64 << 20};
    return ::setrlimit(RLIMIT_AS, &as) == 0;
  };
  for (const char* jobs : {"1", "2"}) {
    const RunResult big = RunLimited({"cmy", "-j", jobs, "big.bmp", "-o", "big-out.bmp"}, dir.path(), cap);
    EXPECT_EQ(big.status, 0) << big.err;
    EXPECT_EQ(fs::file_size(dir / "big-out.bmp"), fs::file_size(dir / "big.bmp"));

    const RunResult wide = RunLimited({"cmy", "-j", jobs, "wide.bmp", "small.bmp", "-o", "out"}, dir.path(), [&] {
      fs::create_directories(dir / "out");
      return cap();
    });
    EXPECT_EQ(wide.status, 1);
    EXPECT_EQ(wide.err, "wide.bmp: Out of memory.\n");
    EXPECT_EQ(FolderListing(dir / "out"), std::set<std::string>{"small.bmp"});
  }
}

// Files may not grow past a size (RLIMIT_FSIZE, SIGXFSZ ignored: the writes
// fail with EFBIG): every path that writes a BMP file reports a write error
// for that file, keeps the old file and leaves nothing else.
TEST(CliLimits, AFileThatCannotGrowIsAWriteErrorAndTheOldFileStays) {
  TempDir dir;
  WriteBytes(dir / "band.bmp", RandomBmp(1500, 900));         // the band job
  WriteBytes(dir / "wide32.bmp", RandomBmp(1200, 1000, 32));  // the whole picture
  WriteBytes(dir / "small.bmp", RandomBmp(2, 2));             // 70 bytes
  const Bytes old = {'o', 'l', 'd'};
  for (const char* input : {"band.bmp", "wide32.bmp"})
    for (const char* command : {"cmy", "copy"})
      for (const char* jobs : {"1", "3"})
        for (rlim_t limit : {rlim_t{100}, rlim_t{1} << 20, rlim_t{3000000}}) {
          SCOPED_TRACE(std::string(command) + " " + input + " -j " + jobs + ", files up to " + std::to_string(limit));
          fs::remove_all(dir / "out");
          fs::create_directory(dir / "out");
          WriteBytes(dir / "out" / input, old);
          const RunResult run = RunLimited({command, "-j", jobs, input, "small.bmp", "-o", "out"}, dir.path(), [&] {
            const struct rlimit size = {limit, limit};
            return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &size) == 0;
          });
          // One line for the file that failed, whatever its wording, and not
          // one that blames memory.
          EXPECT_EQ(run.status, 1);
          EXPECT_TRUE(run.err.starts_with(std::string(input) + ": ")) << run.err;
          EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
          EXPECT_EQ(run.err.find("memory"), std::string::npos) << run.err;
          EXPECT_EQ(ReadBytes(dir / "out" / input), old);
          EXPECT_EQ(FolderListing(dir / "out"), (std::set<std::string>{input, "small.bmp"}));
        }
}

// The same limit with SIGXFSZ left to its default, as a shell's `ulimit -f`
// leaves it: the signal the kernel sends at the limit ends no run; the file
// that cannot grow fails with the system's reason, the others are written.
TEST(CliLimits, AFileSizeLimitEndsOneFileNotTheBatch) {
  TempDir dir;
  WriteBytes(dir / "band.bmp", RandomBmp(1500, 900));         // the band job
  WriteBytes(dir / "wide32.bmp", RandomBmp(1200, 1000, 32));  // the whole picture
  WriteBytes(dir / "small.bmp", RandomBmp(2, 2));
  for (const char* input : {"band.bmp", "wide32.bmp"})
    for (const char* jobs : {"1", "3"}) {
      SCOPED_TRACE(std::string(input) + " -j " + jobs);
      fs::remove_all(dir / "out");
      fs::create_directory(dir / "out");
      const RunResult run = RunLimited({"cmy", "-j", jobs, input, "small.bmp", "-o", "out"}, dir.path(), [] {
        const struct rlimit size = {1 << 20, 1 << 20};
        return ::signal(SIGXFSZ, SIG_DFL) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &size) == 0;
      });
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_TRUE(run.err.starts_with(std::string(input) + ": ")) << run.err;
      EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_EQ(FolderListing(dir / "out"), std::set<std::string>{"small.bmp"});
    }
}

// `check` run in a child process that has a 1 MiB file system of its own
// mounted at `at` (a private tmpfs: needs root); its answer, or nullopt when
// no such mount can be had here.
std::optional<std::string> WithFullFileSystem(const fs::path& at, const std::function<std::string()>& check) {
  return test_support::InChildProcess(
      [&] {
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") == 0;
      },
      check);
}

// A file system that fills up (ENOSPC): the files that do not fit fail as
// write errors with their old bytes kept and nothing left beside them; a
// hard-linked file, written in place, finds no room before its old bytes are
// touched. The small file's name is a link to a folder with room: on the full
// one, at -j 3, it would find no room either while the large temporaries
// still hold it all.
TEST(CliLimits, AFullFileSystemIsAWriteErrorAndTheOldFilesStay) {
  TempDir dir;
  WriteBytes(dir / "band.bmp", RandomBmp(1500, 900));       // the band job, 4 MB
  WriteBytes(dir / "wide32.bmp", RandomBmp(700, 500, 32));  // the whole picture, 1.4 MB
  WriteBytes(dir / "small.bmp", RandomBmp(2, 2));
  fs::create_directory(dir / "full");
  fs::create_directory(dir / "roomy");
  for (const char* jobs : {"1", "3"}) {
    const auto outcome = WithFullFileSystem(dir / "full", [&] {
      std::string text;
      const auto write = [&](const fs::path& path, std::string_view bytes) {
        WriteBytes(path, bytes);
        return fs::exists(path);
      };
      if (!write(dir / "full" / "band.bmp", "old") || !write(dir / "full" / "linked.bmp", "old")) return text + "setup";
      fs::create_hard_link(dir / "full" / "linked.bmp", dir / "full" / "other.bmp");
      fs::remove(dir / "roomy" / "small.bmp");
      fs::create_symlink("../roomy/small.bmp", dir / "full" / "small.bmp");
      ::setenv("TMPDIR", dir.path().c_str(), 1);
      const RunResult batch = RunLimited({"cmy", "-j", jobs, "band.bmp", "wide32.bmp", "small.bmp", "-o", "full"},
                                         dir.path(), [] { return true; });
      const RunResult linked =
          RunLimited({"cmy", "-j", jobs, "band.bmp", "-o", "full/linked.bmp"}, dir.path(), [] { return true; });
      text += "batch " + std::to_string(batch.status) + ", " + std::to_string(Lines(batch.err).size()) + " lines; ";
      text += "linked " + std::to_string(linked.status) + "; ";
      for (const auto& name : FolderListing(dir / "full"))
        text += name + "=" + ReadText(dir / "full" / name).substr(0, 3) + " ";
      return text;
    });
    if (!outcome) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
    // The small file's first three bytes: "BM" and its size, 70 ('F').
    EXPECT_EQ(*outcome, "batch 1, 2 lines; linked 1; band.bmp=old linked.bmp=old other.bmp=old small.bmp=BMF ")
        << "-j " << jobs;
  }
}

// $TMPDIR on a full file system: a picture that libvips must decode into a
// temporary to turn it fails with that reason, naming the folder, not as
// damaged data; a small one, decoded in memory, is written.
TEST(CliLimits, AFullTemporaryFolderIsNamedAsSuch) {
  TempDir dir;
  Pixels big{600, 400, 3, false, std::vector<std::uint16_t>(600 * 400 * 3, 70)};
  SaveWithVips(big, dir / "turned.jpg", "", 6);
  SaveWithVips({4, 3, 3, false, std::vector<std::uint16_t>(4 * 3 * 3, 70)}, dir / "small.jpg", "", 6);
  fs::create_directory(dir / "full");
  fs::create_directory(dir / "out");
  const auto outcome = WithFullFileSystem(dir / "full", [&] {
    ::setenv("TMPDIR", (dir / "full").c_str(), 1);
    ::setenv("VIPS_DISC_THRESHOLD", "100k", 1);
    WriteBytes(dir / "full" / "filler", std::string(1000000, 'f'));
    const RunResult r = RunLimited({"cmy", "turned.jpg", "small.jpg", "-o", "out"}, dir.path(), [] { return true; });
    std::string text = std::to_string(r.status) + " " + r.err;
    // The folder of the run's own in TMPDIR has a name of its own.
    const std::string prefix = (dir / "full").string() + "/quellmark-";
    if (const auto at = text.find(prefix); at != std::string::npos) text.replace(at + prefix.size(), 6, "XXXXXX");
    fs::remove(dir / "full" / "filler");
    for (const auto& name : FolderListing(dir / "full")) text += " left " + name;
    for (const auto& name : FolderListing(dir / "out")) text += " wrote " + name;
    return text;
  });
  if (!outcome) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
  EXPECT_EQ(*outcome, "1 turned.jpg: Cannot write libvips' temporary file in " + (dir / "full").string() +
                          "/quellmark-XXXXXX: No space left on device.\n wrote small.jpg");
}

// The run's error text with its folder in TMPDIR named alike, "quellmark-XXXXXX".
std::string WithRunFolderNamed(std::string text, const fs::path& tmpdir) {
  const std::string prefix = tmpdir.string() + "/quellmark-";
  for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
    text.replace(at + prefix.size(), 6, "XXXXXX");
  return text;
}

// Where the temporary folder had room for the picture, its temporary file
// can still fail part way: the file cannot grow past the size limit, or
// pictures that each fit fill the folder together. libvips says only "write
// failed" and the system's reason then, without its file's name, and another
// thread's failure may clear that: never damaged data.
TEST(CliLimits, ATemporaryFileThatFailsPartWayIsNamedAsSuch) {
  TempDir dir;
  SaveWithVips({400, 300, 3, false, std::vector<std::uint16_t>(400 * 300 * 3, 70)}, dir / "t1.jpg", "", 6);
  fs::copy_file(dir / "t1.jpg", dir / "t2.jpg");
  fs::copy_file(dir / "t1.jpg", dir / "t3.jpg");
  SaveWithVips({4, 3, 3, false, std::vector<std::uint16_t>(4 * 3 * 3, 70)}, dir / "small.jpg", "", 6);
  fs::create_directory(dir / "tmp");
  fs::create_directory(dir / "out");
  const RunResult grown = RunLimited({"cmy", "t1.jpg", "small.jpg", "-o", "out"}, dir.path(), [&] {
    const struct rlimit size = {200000, 200000};  // the picture's 360000 bytes do not fit
    return ::setenv("TMPDIR", (dir / "tmp").c_str(), 1) == 0 && ::setenv("VIPS_DISC_THRESHOLD", "100k", 1) == 0 &&
           ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &size) == 0;
  });
  EXPECT_EQ(grown.status, 1);
  EXPECT_EQ(WithRunFolderNamed(grown.err, dir / "tmp"), "t1.jpg: Cannot write libvips' temporary file in " +
                                                            (dir / "tmp").string() +
                                                            "/quellmark-XXXXXX: File too large.\n");
  EXPECT_EQ(FolderListing(dir / "out"), std::set<std::string>{"small.jpg"});
  EXPECT_TRUE(FolderListing(dir / "tmp").empty());

  fs::create_directory(dir / "full");
  fs::remove_all(dir / "out");
  fs::create_directory(dir / "out");
  const auto outcome = WithFullFileSystem(dir / "full", [&] {
    ::setenv("TMPDIR", (dir / "full").c_str(), 1);
    ::setenv("VIPS_DISC_THRESHOLD", "100k", 1);
    WriteBytes(dir / "full" / "filler", std::string(500000, 'f'));  // room for one picture, not two
    const RunResult r =
        RunLimited({"cmy", "-j", "3", "t1.jpg", "t2.jpg", "t3.jpg", "-o", "out"}, dir.path(), [] { return true; });
    fs::remove(dir / "full" / "filler");
    std::string text = WithRunFolderNamed(r.err, dir / "full");
    for (const auto& name : FolderListing(dir / "full")) text += "left " + name + "\n";
    const std::set<std::string> written = FolderListing(dir / "out");
    // Which of them fail depends on how their writing overlaps; each one
    // fails as this, or is written.
    const std::string line = ".jpg: Cannot write libvips' temporary file in " + (dir / "full").string() +
                             "/quellmark-XXXXXX: No space left on device.\n";
    for (const char* name : {"t1", "t2", "t3"}) {
      const std::string failed = name + line;
      if (const auto at = text.find(failed); at != std::string::npos)
        text.erase(at, failed.size());
      else if (written.count(std::string(name) + ".jpg"))
        continue;
      else
        text += std::string(name) + ".jpg neither written nor said\n";
    }
    return std::to_string(r.status == (written.size() == 3 ? 0 : 1)) + " " + text;
  });
  if (!outcome) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
  EXPECT_EQ(*outcome, "1 ");
}

}  // namespace
}  // namespace cli_test
