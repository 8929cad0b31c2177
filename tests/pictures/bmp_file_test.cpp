// Loading and saving named files: open and create errors with the full path,
// and a save that never loses the file it replaces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "bmp_test_support.h"
#include "file_test_support.h"
#include "files/bmp_files.h"
#include "picture/bmp_reader.h"
#include "picture/bmp_writer.h"
#include "platform/exceptions.h"
#include "platform/system_text.h"
#include "resources/builtin_picture.h"

namespace {

namespace fs = std::filesystem;
using files::LoadBmpFile;
using files::SaveBmpFile;
using picture::Picture;
using test_support::BmpBuilder;
using test_support::FileBytes;
using test_support::OutcomeOf;

using Bytes = std::vector<std::uint8_t>;

class BmpFiles : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's in place, so it needs a writable buffer, and dir_
    // must be taken after the call.
    std::string pattern = (fs::temp_directory_path() / "bmp-files.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // remove_all deletes symbolic links themselves and does not follow them, so a link to a device
  // or to another folder is harmless here.
  void TearDown() override { fs::remove_all(dir_); }

  static void Write(const fs::path& path, const Bytes& bytes) {
    // The stream is a temporary, so it is flushed and closed by the end of this statement, and a
    // load that follows sees the whole file. Existing content is truncated.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Everything in the folder: a failed save leaves no temporary behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    // A directory iterator gives names in no fixed order; sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
  }

  static Picture Builtin() { return picture::ReadBmp(resources::BuiltinPictureFile()); }
  static Bytes BuiltinBytes() {
    const auto f = resources::BuiltinPictureFile();
    return {f.begin(), f.end()};
  }

  fs::path dir_;
};

using test_support::MessageOf;

TEST_F(BmpFiles, LoadReadsTheWholeFile) {
  Write(dir_ / "a.bmp", BuiltinBytes());
  const Picture p = LoadBmpFile((dir_ / "a.bmp").string());
  EXPECT_EQ(p.Width(), 510);
  EXPECT_EQ(p.Height(), 637);
  EXPECT_EQ(test_support::Colours(p), test_support::Colours(Builtin()));
}

// Large files take another road (headers first, pixels straight into the
// picture); every one must read exactly as its bytes do in memory.
TEST_F(BmpFiles, LargeFilesReadAsTheirBytesDo) {
  const auto big = [](const std::function<void(BmpBuilder&)>& change) {
    BmpBuilder f;
    f.width = 1000;
    f.height = 600;  // 1.8 MB of pixels
    f.pixels.resize(3000 * 600);
    for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = static_cast<std::uint8_t>(i % 251);
    change(f);
    return f.Bytes();
  };
  Bytes rle = big([](BmpBuilder& f) {
    f.bits_per_pixel = 8;
    f.compression = 1;
    f.colour_table.resize(256, {1, 2, 3, 0});
    f.pixels.clear();
    for (int y = 0; y < 600; ++y) {
      for (int x = 0; x < 1000; ++x) f.pixels.insert(f.pixels.end(), {1, static_cast<std::uint8_t>(x ^ y)});
      f.pixels.insert(f.pixels.end(), {0, 0});
    }
  });
  rle.resize(rle.size() + 1, 0);  // odd size, still a valid stream
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"plain", big([](BmpBuilder&) {})},
      {"gap", big([](BmpBuilder& f) { f.gap.assign(1000, 0xEE); })},
      {"cut", big([](BmpBuilder& f) { f.pixels.resize(f.pixels.size() * 2 / 3); })},
      {"top-down", big([](BmpBuilder& f) { f.height = -600; })},
      // A table longer than the headers read first.
      {"long-table", big([](BmpBuilder& f) {
         f.bits_per_pixel = 8;
         f.colours_used = 300000;
         f.colour_table.resize(300000, {9, 8, 7, 0});
         f.pixels.resize(1000 * 600);
       })},
      {"run-length", rle},
  };
  for (const auto& [name, bytes] : files) {
    ASSERT_GT(bytes.size(), 1u << 20) << name;
    Write(dir_ / "big.bmp", bytes);
    const Picture loaded = LoadBmpFile((dir_ / "big.bmp").string());
    const Picture read = picture::ReadBmp(bytes);
    EXPECT_EQ(loaded.Format(), read.Format()) << name;
    EXPECT_TRUE(std::ranges::equal(loaded.PixelArray(), read.PixelArray())) << name;
    EXPECT_EQ(loaded.KeptFileBytes() != nullptr, read.KeptFileBytes() != nullptr) << name;
  }
}

// Writes `prefix`, then zeros without end when `endless`, into a pipe whose
// reading end the reader opens through /proc; counts what the reader took.
class PipeFeeder {
 public:
  PipeFeeder(Bytes prefix, bool endless) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    read_ = ends[0];
    // With the signal ignored, writing to a pipe without readers returns an error instead of
    // killing the process. The thread relies on that to stop, so this must come before it starts.
    old_sigpipe_ = ::signal(SIGPIPE, SIG_IGN);
    // The thread owns the writing end and closes it on both ways out; for a finite input that
    // close is the reader's end of file.
    thread_ = std::thread([this, prefix = std::move(prefix), endless, write_end = ends[1]] {
      const Bytes zeros(65536, 0);
      // The first round sends the prefix, which may be empty; later rounds send zeros and happen
      // only when endless.
      for (bool first = true; first || endless; first = false) {
        const Bytes& chunk = first ? prefix : zeros;
        for (std::size_t done = 0; done < chunk.size();) {
          // A write may take only part of the chunk, so the loop goes on from where it stopped.
          const ssize_t n = ::write(write_end, chunk.data() + done, chunk.size() - done);
          if (n <= 0) {
            ::close(write_end);
            return;
          }
          done += static_cast<std::size_t>(n);
          written_ += static_cast<std::uint64_t>(n);
        }
      }
      ::close(write_end);
    });
  }
  // The order matters. A writer blocked on a full pipe wakes only when the last reading end
  // closes, so joining first could wait for ever. The old signal handling returns after the join,
  // when no write can raise the signal any more.
  ~PipeFeeder() {
    ::close(read_);  // ends an endless writer
    thread_.join();
    ::signal(SIGPIPE, old_sigpipe_);
  }
  // Opening this path gives the reader a descriptor of its own on the same pipe, so read_ must
  // stay open until then, and the reader closing its own does not stop the writer.
  std::string Path() const { return "/proc/self/fd/" + std::to_string(read_); }
  // Bytes the pipe took; the reader read all but at most a pipe's buffer.
  std::uint64_t Written() const { return written_; }

 private:
  int read_ = -1;
  std::thread thread_;
  // Atomic because the test reads it while the thread may still be filling the pipe.
  std::atomic<std::uint64_t> written_{0};
  sighandler_t old_sigpipe_;
};

TEST_F(BmpFiles, PipeReadsAsTheFileDoes) {
  PipeFeeder pipe(BuiltinBytes(), false);
  const Picture p = LoadBmpFile(pipe.Path());
  EXPECT_EQ(p.Format(), Builtin().Format());
  EXPECT_EQ(test_support::Colours(p), test_support::Colours(Builtin()));
}

// An endless input that does not begin as a BMP is refused at once; one that
// begins as a picture is read as far as the picture reaches and no further,
// whatever follows it.
TEST_F(BmpFiles, EndlessInputsAreReadNoFurtherThanAPictureReaches) {
  if (fs::exists("/dev/zero")) {
    EXPECT_EQ(OutcomeOf([] { LoadBmpFile("/dev/zero"); }), "EInvalidGraphic");
  }

  BmpBuilder small;
  small.width = 100;
  small.height = 100;
  small.pixels.resize(30000);
  const struct {
    const char* name;
    Bytes prefix;
    const char* outcome;
  } cases[] = {
      {"zeros", {}, "EInvalidGraphic"},
      {"a 100 x 100 picture", small.Bytes(), "picture"},
  };
  for (const auto& c : cases) {
    std::uint64_t written = 0;
    {
      PipeFeeder pipe(c.prefix, true);
      EXPECT_EQ(OutcomeOf([&] { LoadBmpFile(pipe.Path()); }), c.outcome) << c.name;
      written = pipe.Written();
    }
    // What was read: the first 64 KiB, and what the pipe's buffer held.
    constexpr std::uint64_t kLargestPipeBuffer = 1 << 20;
    EXPECT_LE(written, (64 << 10) + 1 + kLargestPipeBuffer) << c.name;
  }
}

TEST_F(BmpFiles, MissingFileNamesItsFullPathAndTheSystemText) {
  const fs::path missing = dir_ / "missing.bmp";
  // The expected text is built with the same exception class, so the test fixes the path and the
  // system's reason, not the wording around them.
  EXPECT_EQ(MessageOf<platform::EFOpenError>([&] { LoadBmpFile(missing.string()); }),
            platform::EFOpenError(missing.string(), platform::SystemText(ENOENT)).Message());

  // A relative name is reported with the folder it was looked up in.
  const fs::path cwd = fs::current_path();
  // The current folder belongs to the whole process, so it is put back before the check.
  fs::current_path(dir_);
  // There is no folder "sub", yet the expected path is plain dir_/gone.bmp: the dots are folded
  // out of the reported name.
  const std::string message = MessageOf<platform::EFOpenError>([] { LoadBmpFile("sub/../gone.bmp"); });
  fs::current_path(cwd);
  EXPECT_EQ(message, platform::EFOpenError((dir_ / "gone.bmp").string(), platform::SystemText(ENOENT)).Message());
}

TEST_F(BmpFiles, FolderIsNoFileToOpen) {
  // Linux lets a folder be opened for reading and refuses only the read, yet the failure must
  // still be reported as an open error.
  EXPECT_EQ(MessageOf<platform::EFOpenError>([&] { LoadBmpFile(dir_.string()); }),
            platform::EFOpenError(dir_.string(), platform::SystemText(EISDIR)).Message());
}

TEST_F(BmpFiles, EmptyAndShortFilesFailAsTheirBytesDo) {
  Write(dir_ / "empty.bmp", {});
  Write(dir_ / "short.bmp", {'B', 'M', 0});
  // No bytes at all count as an invalid picture, while a file that begins with BM and then stops
  // is a read error.
  EXPECT_EQ(OutcomeOf([&] { LoadBmpFile((dir_ / "empty.bmp").string()); }), "EInvalidGraphic");
  EXPECT_EQ(OutcomeOf([&] { LoadBmpFile((dir_ / "short.bmp").string()); }), "EReadError");
}

TEST_F(BmpFiles, SaveWritesTheEncodedBytesAndTwiceTheSame) {
  SaveBmpFile(Builtin(), (dir_ / "out.bmp").string());
  EXPECT_EQ(FileBytes(dir_ / "out.bmp"), BuiltinBytes());
  SaveBmpFile(Builtin(), (dir_ / "out.bmp").string());
  EXPECT_EQ(FileBytes(dir_ / "out.bmp"), BuiltinBytes());
  EXPECT_EQ(Names(), std::vector<std::string>{"out.bmp"});
}

TEST_F(BmpFiles, EmptyPictureSavesAnEmptyFile) {
  // The old file has content, so a size of zero proves that it was replaced and not left alone.
  Write(dir_ / "old.bmp", BuiltinBytes());
  SaveBmpFile(Picture(), (dir_ / "old.bmp").string());
  EXPECT_TRUE(fs::exists(dir_ / "old.bmp"));
  EXPECT_EQ(fs::file_size(dir_ / "old.bmp"), 0u);
}

TEST_F(BmpFiles, ReplacedFileKeepsItsPermissionsAndANewOneGetsTheDefault) {
  Write(dir_ / "kept.bmp", {1, 2, 3});
  // Under a common mask of 022 a new file would get 0644, so 0640 can only come from the replaced
  // file.
  ASSERT_EQ(::chmod((dir_ / "kept.bmp").c_str(), 0640), 0);
  SaveBmpFile(Builtin(), (dir_ / "kept.bmp").string());
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "kept.bmp").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  // The mask can only be read by setting it, hence the second call to restore it. With 022 the new
  // file is expected to have 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  SaveBmpFile(Builtin(), (dir_ / "new.bmp").string());
  ASSERT_EQ(::stat((dir_ / "new.bmp").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
}

TEST_F(BmpFiles, SymbolicLinkReplacesTheFileItPointsTo) {
  fs::create_directory(dir_ / "real");
  Write(dir_ / "real" / "target.bmp", {1, 2, 3});
  // The link's target is relative and counts from the link's own folder, not from the current one.
  fs::create_symlink("real/target.bmp", dir_ / "link.bmp");
  SaveBmpFile(Builtin(), (dir_ / "link.bmp").string());
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.bmp"));
  EXPECT_EQ(FileBytes(dir_ / "real" / "target.bmp"), BuiltinBytes());
  EXPECT_EQ(Names(), (std::vector<std::string>{"link.bmp", "real"}));
  EXPECT_EQ(fs::directory_iterator(dir_ / "real")->path().filename(), "target.bmp");
}

TEST_F(BmpFiles, FileThatCannotBeCreatedNamesItsPath) {
  const fs::path nowhere = dir_ / "no-such-folder" / "x.bmp";
  EXPECT_EQ(MessageOf<platform::EFCreateError>([&] { SaveBmpFile(Builtin(), nowhere.string()); }),
            platform::EFCreateError(nowhere.string(), platform::SystemText(ENOENT)).Message());
  // The failed save must not create the missing folder either.
  EXPECT_TRUE(Names().empty());

  fs::create_directory(dir_ / "folder.bmp");
  EXPECT_EQ(MessageOf<platform::EFCreateError>([&] { SaveBmpFile(Builtin(), (dir_ / "folder.bmp").string()); }),
            platform::EFCreateError((dir_ / "folder.bmp").string(), platform::SystemText(EISDIR)).Message());
  EXPECT_EQ(Names(), std::vector<std::string>{"folder.bmp"});
}

// The file-size limit makes the write fail part way, as a full disk would.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // Going over the limit raises SIGXFSZ, which by default ends the process; ignored, it lets the
    // write fail with an error instead.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    // Only the soft limit is lowered, so the destructor can raise it again without special rights.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

TEST_F(BmpFiles, FailedWriteLeavesTheOldFileAsItWasAndNoTemporary) {
  const Bytes old = {'o', 'l', 'd'};
  Write(dir_ / "keep.bmp", old);
  std::string outcome;
  {
    // The limit covers every file the process writes, so only the save runs under it, and the
    // checks wait until the block has lifted it.
    FileSizeLimit limit(4096);
    outcome = OutcomeOf([&] { SaveBmpFile(Builtin(), (dir_ / "keep.bmp").string()); });
  }
  EXPECT_EQ(outcome, "EWriteError");
  EXPECT_EQ(FileBytes(dir_ / "keep.bmp"), old);
  EXPECT_EQ(Names(), std::vector<std::string>{"keep.bmp"});
}

TEST_F(BmpFiles, DeviceThatRefusesTheBytesFailsWithAWriteError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  // /dev/full opens normally but refuses every write for lack of space, so a write error is
  // expected and not a create error.
  fs::create_symlink("/dev/full", dir_ / "full.bmp");
  EXPECT_EQ(OutcomeOf([&] { SaveBmpFile(Builtin(), (dir_ / "full.bmp").string()); }), "EWriteError");
  // Putting a finished temporary in the target's place would turn the device into an ordinary
  // file.
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  EXPECT_EQ(Names(), std::vector<std::string>{"full.bmp"});
}

}  // namespace
