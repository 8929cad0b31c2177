// Where a save goes and what it refuses: names resolved as the kernel
// resolves them, targets the user could not write refused with the system's
// reason and left as they were, and pipes, devices and /proc links written
// in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <thread>

#include "bmp_test_support.h"
#include "file_test_support.h"
#include "files/bmp_files.h"
#include "files/file_io.h"
#include "picture/bmp_reader.h"
#include "picture/bmp_writer.h"
#include "platform/exceptions.h"
#include "platform/system_text.h"
#include "resources/builtin_picture.h"

namespace {

namespace fs = std::filesystem;
using files::SaveBmpFile;
using picture::Picture;
using test_support::FileBytes;
using test_support::MessageOf;
using Bytes = std::vector<std::uint8_t>;

Picture Builtin() { return picture::ReadBmp(resources::BuiltinPictureFile()); }
Bytes BuiltinBytes() {
  const auto f = resources::BuiltinPictureFile();
  return {f.begin(), f.end()};
}
const Bytes kOld = {'o', 'l', 'd'};

std::string CreateErrorFor(const std::string& path, int error) {
  return platform::EFCreateError(files::FullPath(path), platform::SystemText(error)).Message();
}

// Every file and link under a folder with what it holds, to show that a
// refused save changed nothing.
void AddToTree(const fs::path& root, const fs::path& dir, std::map<std::string, std::string>& tree) {
  for (const auto& e : fs::directory_iterator(dir)) {
    const auto name = e.path().lexically_relative(root).string();
    const auto type = fs::symlink_status(e.path()).type();
    if (type == fs::file_type::symlink) {
      tree[name] = "-> " + fs::read_symlink(e.path()).string();
    } else if (type == fs::file_type::directory) {
      tree[name] = "folder";
      AddToTree(root, e.path(), tree);
    } else {
      const Bytes b = FileBytes(e.path());
      tree[name] = std::string(b.begin(), b.end());
    }
  }
}

std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> tree;
  AddToTree(dir, dir, tree);
  return tree;
}

class SaveTargets : public test_support::TemporaryFolder {};

// `dirlink` is a link to `elsewhere/deep`: "dirlink/.." is `elsewhere`, as
// the kernel resolves it, not the folder that holds the link.
TEST_F(SaveTargets, NamesResolveAsTheKernelResolvesThem) {
  fs::create_directories(dir_ / "elsewhere" / "deep");
  fs::create_directory(dir_ / "real");
  fs::create_directory(dir_ / "sub");
  fs::create_directory_symlink("elsewhere/deep", dir_ / "dirlink");
  WriteFile(dir_ / "real" / "target.bmp", kOld);
  fs::create_symlink("real/target.bmp", dir_ / "link.bmp");
  fs::create_symlink("link.bmp", dir_ / "chain.bmp");
  fs::create_symlink("../real/up.bmp", dir_ / "sub" / "up.bmp");
  fs::create_symlink(dir_ / "real" / "absolute.bmp", dir_ / "absolute.bmp");
  fs::create_symlink("real/not-yet.bmp", dir_ / "dangling.bmp");

  const struct {
    const char* path;
    const char* written;
  } cases[] = {
      {"dirlink/../x.bmp", "elsewhere/x.bmp"}, {"dirlink/./../deep/y.bmp", "elsewhere/deep/y.bmp"},
      {"link.bmp", "real/target.bmp"},         {"chain.bmp", "real/target.bmp"},
      {"sub/up.bmp", "real/up.bmp"},           {"absolute.bmp", "real/absolute.bmp"},
      {"dangling.bmp", "real/not-yet.bmp"},
  };
  for (const auto& c : cases) {
    const fs::path path = dir_.string() + "/" + c.path;
    SaveBmpFile(Builtin(), path.string());
    EXPECT_EQ(FileBytes(dir_ / c.written), BuiltinBytes()) << c.path;
    fs::remove(dir_ / c.written);
  }
  EXPECT_FALSE(fs::exists(dir_ / "x.bmp"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.bmp"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.bmp"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"absolute.bmp", "chain.bmp", "dangling.bmp", "dirlink", "elsewhere",
                                               "link.bmp", "real", "sub"}));
}

TEST_F(SaveTargets, RefusedTargetsGiveTheSystemsReasonAndStayAsTheyWere) {
  fs::create_symlink("loop-b.bmp", dir_ / "loop-a.bmp");
  fs::create_symlink("loop-a.bmp", dir_ / "loop-b.bmp");
  fs::create_symlink("self.bmp", dir_ / "self.bmp");
  fs::create_directory(dir_ / "folder.bmp");
  fs::create_symlink("folder.bmp", dir_ / "to-folder.bmp");
  WriteFile(dir_ / "file.bmp", kOld);

  const struct {
    const char* path;
    int error;
  } cases[] = {
      {"loop-a.bmp", ELOOP},       {"self.bmp", ELOOP},       {"folder.bmp", EISDIR},
      {"to-folder.bmp", EISDIR},   {"folder.bmp/", EISDIR},   {"folder.bmp/..", EISDIR},
      {"file.bmp/x.bmp", ENOTDIR}, {"missing/x.bmp", ENOENT}, {"", ENOENT},
  };
  const auto before = Tree(dir_);
  for (const auto& c : cases) {
    const std::string path = c.path[0] == '\0' ? "" : dir_.string() + "/" + c.path;
    EXPECT_EQ(MessageOf<platform::EFCreateError>([&] { SaveBmpFile(Builtin(), path); }), CreateErrorFor(path, c.error))
        << c.path;
  }
  EXPECT_EQ(Tree(dir_), before);
}

// A shell's redirect refuses these, and so does the save, although the
// folder would let a rename replace them.
TEST_F(SaveTargets, WriteProtectedFilesAreRefusedToAnOrdinaryUser) {
  ASSERT_EQ(::chown(dir_.c_str(), test_support::OrdinaryUser(), test_support::OrdinaryGroup()), 0);
  WriteFile(dir_ / "protected.bmp", kOld);
  ASSERT_EQ(::chown((dir_ / "protected.bmp").c_str(), test_support::OrdinaryUser(), test_support::OrdinaryGroup()), 0);
  ASSERT_EQ(::chmod((dir_ / "protected.bmp").c_str(), 0444), 0);
  fs::create_symlink("protected.bmp", dir_ / "to-protected.bmp");

  for (const char* name : {"protected.bmp", "to-protected.bmp"}) {
    const std::string path = (dir_ / name).string();
    const auto message = test_support::AsOrdinaryUser(
        [&] { return MessageOf<platform::EFCreateError>([&] { SaveBmpFile(Builtin(), path); }); });
    if (!message) GTEST_SKIP() << "cannot run as an ordinary user here";
    EXPECT_EQ(*message, CreateErrorFor(path, EACCES)) << name;
  }
  EXPECT_EQ(FileBytes(dir_ / "protected.bmp"), kOld);
  EXPECT_EQ(Names(), (std::vector<std::string>{"protected.bmp", "to-protected.bmp"}));
}

// An ordinary user's unnamed file gets its name too: kernels before 6.10
// link a descriptor directly only for privileged users, so it goes through
// /proc there.
TEST_F(SaveTargets, OrdinaryUserSavesNewAndReplacedFiles) {
  ASSERT_EQ(::chown(dir_.c_str(), test_support::OrdinaryUser(), test_support::OrdinaryGroup()), 0);
  WriteFile(dir_ / "own.bmp", kOld);
  ASSERT_EQ(::chown((dir_ / "own.bmp").c_str(), test_support::OrdinaryUser(), test_support::OrdinaryGroup()), 0);
  const auto outcome = test_support::AsOrdinaryUser([&] {
    return test_support::OutcomeOf([&] {
      SaveBmpFile(Builtin(), (dir_ / "own.bmp").string());
      SaveBmpFile(Builtin(), (dir_ / "new.bmp").string());
    });
  });
  if (!outcome) GTEST_SKIP() << "cannot run as an ordinary user here";
  EXPECT_EQ(*outcome, "picture");
  EXPECT_EQ(FileBytes(dir_ / "own.bmp"), BuiltinBytes());
  EXPECT_EQ(FileBytes(dir_ / "new.bmp"), BuiltinBytes());
  EXPECT_EQ(Names(), (std::vector<std::string>{"new.bmp", "own.bmp"}));
}

// A folder the user cannot write refuses a new file, but a file in it that
// the user may write is saved in place, keeping its inode.
TEST_F(SaveTargets, AWritableFileInAFolderThatRefusesNewFilesIsWrittenInPlace) {
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  const fs::path locked = dir_ / "locked";
  fs::create_directory(locked);
  WriteFile(locked / "open.bmp", Bytes(3 << 20, 'x'));
  ASSERT_EQ(::chmod((locked / "open.bmp").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  struct stat before {};
  ASSERT_EQ(::stat((locked / "open.bmp").c_str(), &before), 0);
  const auto outcomes = test_support::AsOrdinaryUser([&] {
    return test_support::OutcomeOf([&] { SaveBmpFile(Builtin(), (locked / "open.bmp").string()); }) + "; " +
           MessageOf<platform::EFCreateError>([&] { SaveBmpFile(Builtin(), (locked / "new.bmp").string()); });
  });
  ::chmod(locked.c_str(), 0755);
  if (!outcomes) GTEST_SKIP() << "cannot run as an ordinary user here";
  EXPECT_EQ(*outcomes, "picture; " + CreateErrorFor((locked / "new.bmp").string(), EACCES));
  struct stat after {};
  ASSERT_EQ(::stat((locked / "open.bmp").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(FileBytes(locked / "open.bmp"), BuiltinBytes());
  EXPECT_EQ(Tree(locked).size(), 1u);
}

// An immutable file refuses even root.
TEST_F(SaveTargets, ImmutableFileIsRefused) {
  const fs::path path = dir_ / "immutable.bmp";
  WriteFile(path, kOld);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  const bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                   (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!set) {
    ::close(fd);
    GTEST_SKIP() << "cannot make a file immutable here (needs root and a file system that has the flag)";
  }
  const std::string message = MessageOf<platform::EFCreateError>([&] { SaveBmpFile(Builtin(), path.string()); });
  flags &= ~FS_IMMUTABLE_FL;
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  EXPECT_EQ(message, CreateErrorFor(path.string(), EPERM));
  EXPECT_EQ(FileBytes(path), kOld);
  EXPECT_EQ(Names(), std::vector<std::string>{"immutable.bmp"});
}

// Another user's link in a shared sticky folder such as /tmp redirects no
// save, as the kernel follows no such link; the user's own link, one owned
// by the folder's owner, and links in folders that are not both sticky and
// world-writable are followed, as the kernel follows them.
TEST_F(SaveTargets, LinksInStickyFoldersAreFollowedAsTheKernelFollowsThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links and folders to other users";
  constexpr uid_t kOther = 1234, kThird = 4321;
  const struct {
    const char* name;
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t link_owner;
    bool followed;
  } cases[] = {
      {"another user's link in a shared folder", 01777, 0, kOther, false},
      {"a third user's link in another user's shared folder", 01777, kOther, kThird, false},
      {"the user's own link", 01777, kOther, 0, true},
      {"the folder owner's link", 01777, kOther, kOther, true},
      {"a sticky folder others cannot write", 01775, 0, kOther, true},
      {"a shared folder that is not sticky", 0777, 0, kOther, true},
  };
  fs::create_directory(dir_ / "victim");
  for (const auto& c : cases) {
    WriteFile(dir_ / "victim" / "file.bmp", kOld);
    const fs::path shared = dir_ / "shared";
    fs::remove_all(shared);
    fs::create_directory(shared);
    fs::create_symlink(dir_ / "victim" / "file.bmp", shared / "trap.bmp");
    ASSERT_EQ(::lchown((shared / "trap.bmp").c_str(), c.link_owner, c.link_owner), 0);
    ASSERT_EQ(::chown(shared.c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
    const std::string path = (shared / "trap.bmp").string();
    const std::string outcome = test_support::OutcomeOf([&] { SaveBmpFile(Builtin(), path); });
    if (c.followed) {
      EXPECT_EQ(outcome, "picture") << c.name;
      EXPECT_EQ(FileBytes(dir_ / "victim" / "file.bmp"), BuiltinBytes()) << c.name;
    } else {
      EXPECT_EQ(MessageOf<platform::EFCreateError>([&] { SaveBmpFile(Builtin(), path); }), CreateErrorFor(path, EACCES))
          << c.name;
      EXPECT_EQ(FileBytes(dir_ / "victim" / "file.bmp"), kOld) << c.name;
    }
    EXPECT_TRUE(fs::is_symlink(shared / "trap.bmp")) << c.name;
  }
}

// The far end of a pipe, read on another thread while the save writes.
class PipeReader {
 public:
  PipeReader() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    read_ = ends[0];
    write_ = ends[1];
    thread_ = std::thread([this] {
      char buffer[65536];
      ssize_t n;
      while ((n = ::read(read_, buffer, sizeof buffer)) > 0) bytes_.insert(bytes_.end(), buffer, buffer + n);
    });
  }
  ~PipeReader() {
    CloseWriteEnd();
    if (thread_.joinable()) thread_.join();
    ::close(read_);
  }
  int WriteEnd() const { return write_; }
  void CloseWriteEnd() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
  }
  Bytes Received() {
    CloseWriteEnd();
    thread_.join();
    return bytes_;
  }

 private:
  int read_ = -1, write_ = -1;
  std::thread thread_;
  Bytes bytes_;
};

TEST_F(SaveTargets, PipesAndProcLinksAreWrittenInPlace) {
  for (const std::string prefix : {"/proc/self/fd/", "/dev/fd/"}) {
    PipeReader pipe;
    SaveBmpFile(Builtin(), prefix + std::to_string(pipe.WriteEnd()));
    EXPECT_EQ(pipe.Received(), BuiltinBytes()) << prefix;
  }

  // A named pipe, opened by its name and by a link to it.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("fifo", dir_ / "to-fifo");
  for (const char* name : {"fifo", "to-fifo"}) {
    Bytes received;
    std::thread reader([&] { received = FileBytes(dir_ / "fifo"); });
    SaveBmpFile(Builtin(), (dir_ / name).string());
    reader.join();
    EXPECT_EQ(received, BuiltinBytes()) << name;
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"fifo", "to-fifo"}));
}

TEST_F(SaveTargets, StandardOutputIntoAPipe) {
  PipeReader pipe;
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(::dup2(pipe.WriteEnd(), STDOUT_FILENO), 0);
  const std::string outcome = test_support::OutcomeOf([] { SaveBmpFile(Builtin(), "/dev/stdout"); });
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_EQ(outcome, "picture");
  EXPECT_EQ(pipe.Received(), BuiltinBytes());
}

// A file open on a descriptor, named through /proc, is truncated and written
// where it is: there is no folder entry to replace.
TEST_F(SaveTargets, OpenFileThroughProcIsRewrittenInPlace) {
  WriteFile(dir_ / "open.bmp", Bytes(2'000'000, 'x'));
  const int fd = ::open((dir_ / "open.bmp").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat before {};
  ::fstat(fd, &before);
  SaveBmpFile(Builtin(), "/proc/self/fd/" + std::to_string(fd));
  struct stat after {};
  ::stat((dir_ / "open.bmp").c_str(), &after);
  ::close(fd);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(FileBytes(dir_ / "open.bmp"), BuiltinBytes());
}

// A save that must not replace a file (quellmark-cli -n) keeps one that is
// there at the start or that another program makes while the bytes are
// written, with either kind of temporary, and leaves nothing of its own.
TEST_F(SaveTargets, ASaveAsNewKeepsAFileThatExistsOrAppearsMeanwhile) {
  for (const files::TemporaryKind kind : {files::TemporaryKind::UnnamedWherePossible, files::TemporaryKind::Named}) {
    SCOPED_TRACE(kind == files::TemporaryKind::Named ? "named temporary" : "unnamed temporary");
    const fs::path folder = dir_ / (kind == files::TemporaryKind::Named ? "named" : "unnamed");
    fs::create_directory(folder);
    const auto write_new = [](int fd) { return files::WriteAllOf(fd, {std::span<const std::uint8_t>(kOld)}); };

    const fs::path fresh = folder / "fresh.bmp";
    files::CreateFileWith(fresh.string(), write_new, kind);
    EXPECT_EQ(FileBytes(fresh), kOld);

    const fs::path there = folder / "there.bmp";
    WriteFile(there, BuiltinBytes());
    EXPECT_THROW(files::CreateFileWith(there.string(), write_new, kind), files::FileExists);

    const fs::path appearing = folder / "appearing.bmp";
    EXPECT_THROW(files::CreateFileWith(
                     appearing.string(),
                     [&](int fd) {
                       WriteFile(appearing, BuiltinBytes());
                       return write_new(fd);
                     },
                     kind),
                 files::FileExists);

    const Bytes other = BuiltinBytes();
    const std::string kept(other.begin(), other.end());
    const std::map<std::string, std::string> expected = {
        {"fresh.bmp", "old"}, {"there.bmp", kept}, {"appearing.bmp", kept}};
    EXPECT_EQ(Tree(folder), expected);
  }
}

}  // namespace
