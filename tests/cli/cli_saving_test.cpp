// Where a result goes and what saving leaves: one file for each result
// whatever links join the names, standard output named as a file written on
// where it stands, and the libraries' temporaries gone with the process,
// however it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "cli_test_support.h"
#include "files/bmp_files.h"
#include "picture/bmp_writer.h"

extern char** environ;

namespace cli_test {
namespace {

using picture::Picture;

Bytes CmyBytes(const Picture& picture) { return picture::EncodeBmp(Transformed(picture, {}, true)); }

// Two inputs whose results would be one file, through a link at the output's
// name (to a file there or not yet there) or through a linked folder: refused
// before anything is written, as the same names without a link are.
TEST(CliOneResultOneFile, OutputsJoinedByALinkAreRefused) {
  const struct {
    const char* name;
    std::function<void(const fs::path& out)> make;
  } cases[] = {
      {"a link to a file not yet made", [](const fs::path& out) { fs::create_symlink("b.bmp", out / "a.bmp"); }},
      {"a link to a file there",
       [](const fs::path& out) {
         WriteBytes(out / "b.bmp", std::string_view("old"));
         fs::create_symlink("b.bmp", out / "a.bmp");
       }},
      {"a link through a linked folder",
       [](const fs::path& out) {
         fs::create_directory_symlink(".", out / "here");
         fs::create_symlink("here/./b.bmp", out / "a.bmp");
       }},
      {"a hard link", [](const fs::path& out) {
         WriteBytes(out / "b.bmp", std::string_view("old"));
         fs::create_hard_link(out / "b.bmp", out / "a.bmp");
       }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "out");
    files::SaveBmpFile(Gradient(6, 4), (dir / "in" / "a.bmp").string());
    files::SaveBmpFile(Gradient(9, 3), (dir / "in" / "b.bmp").string());
    c.make(dir / "out");
    const auto before = FolderListing(dir / "out");
    const Bytes old_b = fs::exists(dir / "out" / "b.bmp") ? ReadBytes(dir / "out" / "b.bmp") : Bytes{};
    const RunResult r = RunCli({"cmy", "in/a.bmp", "in/b.bmp", "-o", "out"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("two inputs would be written to"), std::string::npos) << r.err;
    EXPECT_EQ(FolderListing(dir / "out"), before);
    if (!old_b.empty()) {
      EXPECT_EQ(ReadBytes(dir / "out" / "b.bmp"), old_b);
    }
  }
}

// `-o /dev/stdout` (or /proc/self/fd/1) is standard output as it stands: a
// log opened for appending, or already written to, keeps what it held and
// gets the picture after it, as `-o -` gives it; a file at its start holds
// the picture alone. Every format, the band job's BMP among them.
TEST(CliOneResultOneFile, StandardOutputByNameIsWrittenOnWhereItStands) {
  TempDir dir;
  const Picture picture = Gradient(31, 17);
  files::SaveBmpFile(picture, (dir / "in.bmp").string());
  const std::string tool = std::string("'") + QUELLMARK_CLI_PATH + "'";
  const auto shell = [&](const std::string& command) {
    return std::system(("cd '" + dir.path().string() + "' && " + command).c_str());
  };
  for (const char* format : {"bmp", "png", "tif"}) {
    SCOPED_TRACE(format);
    ASSERT_EQ(shell(tool + " cmy in.bmp --format " + format + " -o - > alone"), 0);
    const std::string picture_bytes = ReadText(dir / "alone");
    ASSERT_FALSE(picture_bytes.empty());
    if (std::string_view(format) == "bmp") {
      EXPECT_TRUE(ReadBytes(dir / "alone") == CmyBytes(picture));
    }
    for (const char* name : {"/dev/stdout", "/proc/self/fd/1"}) {
      SCOPED_TRACE(name);
      const std::string run = tool + " cmy in.bmp --format " + format + " -o " + name;
      ASSERT_EQ(shell("printf 'earlier lines\\n' > log && " + run + " >> log"), 0);
      EXPECT_TRUE(ReadText(dir / "log") == "earlier lines\n" + picture_bytes) << "appended";
      ASSERT_EQ(shell("{ printf 'earlier lines\\n'; " + run + "; } > log"), 0);
      EXPECT_TRUE(ReadText(dir / "log") == "earlier lines\n" + picture_bytes) << "written to before";
      ASSERT_EQ(shell("printf 'a longer file than the picture%0400d' 0 > log && " + run + " 1<> log"), 0);
      EXPECT_TRUE(ReadText(dir / "log") == picture_bytes) << "at its start";
    }
  }
}

// Runs the tool with `env` added, in the background.
pid_t StartCli(const std::vector<std::string>& args, const fs::path& cwd,
               const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> all{QUELLMARK_CLI_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The test's variables replace the inherited ones, as in RunCli.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const auto& set : env) replaced |= entry.starts_with(set.first + "=");
    if (!replaced) env_text.emplace_back(entry);
  }
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Every signal as the tool would meet it from a terminal: a test started
  // in a shell's background inherits SIGINT and SIGQUIT ignored, which the
  // tool keeps, as programs do under nohup.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all_signals, none;
  sigfillset(&all_signals);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all_signals);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Every file under `folder`, at any depth.
std::vector<std::string> FilesUnder(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    if (!it->is_directory(error)) names.push_back(it->path().filename().string());
  return names;
}

// A picture turned upright by its EXIF orientation is decoded whole, into
// a temporary file in $TMPDIR once it is larger than libvips' threshold
// (lowered here from 100 MB). However the run ends,
// normally or by a signal amid that decode, nothing is left in $TMPDIR.
TEST(CliTemporaries, TheLibrariesTemporariesGoWithTheProcess) {
  TempDir dir;
  fs::create_directory(dir / "tmp");
  Pixels pixels{3000, 2000, 3, false, {}};
  pixels.values.resize(std::size_t{3000} * 2000 * 3);
  for (std::size_t i = 0; i < pixels.values.size(); ++i) pixels.values[i] = static_cast<std::uint16_t>(i * 7 % 251);
  SaveWithVips(pixels, dir / "turned.jpg", "", 6);
  const std::vector<std::pair<std::string, std::string>> env = {{"TMPDIR", (dir / "tmp").string()},
                                                                {"VIPS_DISC_THRESHOLD", "100k"}};
  const std::vector<std::string> args = {"cmy", "-j", "1", "turned.jpg", "-o", "out.png"};

  const RunResult whole = RunCli(args, dir.path(), WithEnv(env));
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(FolderListing(dir / "tmp"), std::set<std::string>{});

  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    const pid_t child = StartCli(args, dir.path(), env);
    ASSERT_GT(child, 0);
    // Sent once libvips' temporary is there: the decode is under way.
    bool seen = false;
    int status = 0;
    bool ended = false;
    while (!seen && !ended) {
      for (const auto& name : FilesUnder(dir / "tmp")) seen |= name.starts_with("vips-");
      if (!seen) {
        ended = ::waitpid(child, &status, WNOHANG) == child;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    ASSERT_TRUE(seen) << "the run ended before libvips made its temporary";
    ASSERT_EQ(::kill(child, signal), 0);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    EXPECT_EQ(FolderListing(dir / "tmp"), std::set<std::string>{});
    std::error_code error;
    for (const auto& e : fs::directory_iterator(dir / "tmp", error)) fs::remove_all(e.path(), error);
  }
}

// Where libvips' temporary cannot be made ($TMPDIR names no folder), the
// sound picture is not called damaged: the line names the folder and the
// system's reason, and the other files of the batch are written.
TEST(CliTemporaries, AMissingTemporaryFolderIsNamedAsSuch) {
  TempDir dir;
  SaveWithVips({40, 30, 3, false, std::vector<std::uint16_t>(40 * 30 * 3, 90)}, dir / "turned.jpg", "", 6);
  files::SaveBmpFile(Gradient(5, 4), (dir / "plain.bmp").string());
  fs::create_directory(dir / "out");
  const std::string missing = (dir / "no such folder").string();
  const RunResult r = RunCli({"cmy", "turned.jpg", "plain.bmp", "-o", "out"}, dir.path(),
                             WithEnv({{"TMPDIR", missing}, {"VIPS_DISC_THRESHOLD", "1k"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "turned.jpg: Cannot write libvips' temporary file in " + missing + ": No such file or directory.\n");
  EXPECT_EQ(FolderListing(dir / "out"), std::set<std::string>{"plain.bmp"});
}

}  // namespace
}  // namespace cli_test
