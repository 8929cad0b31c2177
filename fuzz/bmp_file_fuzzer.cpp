// The reader's file roads on any bytes: a memory-backed file as it is, or
// padded past the head so that the headers come from the head and the pixels
// from pread, and a pipe read as a stream. Each must end as the same bytes do
// in memory. A picture that reads is saved in place through /proc into a
// memory-backed file, which must then hold exactly the writer's bytes.
//
// The first byte chooses the road, the rest is the file.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include "files/bmp_files.h"
#include "picture/bmp_reader.h"
#include "picture/bmp_writer.h"
#include "platform/exceptions.h"

using picture::Picture;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

int NewMemoryFile(const char* name) {
  const int fd = ::memfd_create(name, MFD_CLOEXEC);
  Check(fd >= 0);
  return fd;
}

void Fill(int fd, std::span<const std::uint8_t> bytes) {
  Check(::ftruncate(fd, 0) == 0);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    Check(n > 0);
    done += static_cast<std::size_t>(n);
  }
}

std::vector<std::uint8_t> Contents(int fd) {
  // Its size without moving its offset: a save through /proc/self/fd/N
  // writes on from where a descriptor of this process stands.
  struct stat info {};
  Check(::fstat(fd, &info) == 0);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
  Check(::pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
  return bytes;
}

struct Outcome {
  std::string error;  // the platform error's type, or empty for a picture
  Picture picture;
};

template <typename Read>
Outcome OutcomeOf(Read read) {
  Outcome outcome;
  try {
    outcome.picture = read();
  } catch (const platform::Exception& e) {
    outcome.error = typeid(e).name();
  }
  return outcome;
}

// A pipe that holds all of `bytes` with its writing end closed.
int PipeHolding(std::span<const std::uint8_t> bytes) {
  int ends[2];
  Check(::pipe2(ends, O_CLOEXEC) == 0);
  if (!bytes.empty()) Check(::fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(bytes.size())) >= 0);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(ends[1], bytes.data() + done, bytes.size() - done);
    Check(n > 0);
    done += static_cast<std::size_t>(n);
  }
  ::close(ends[1]);
  return ends[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int file = NewMemoryFile("bmp-in");
  static const int saved = NewMemoryFile("bmp-out");
  if (size == 0 || size > (1u << 20)) return 0;
  const unsigned road = data[0] & 3;
  std::vector<std::uint8_t> bytes(data + 1, data + size);

  // Past the 64 KiB head, padded with zeros or with the bytes over again.
  if ((road == 1 || road == 2) && !bytes.empty()) {
    const std::size_t length = 65537 + static_cast<std::size_t>(data[0] >> 2) * 4099;
    const std::size_t given = bytes.size();
    bytes.resize(std::max(length, given), 0);
    if (road == 2)
      for (std::size_t i = given; i < bytes.size(); ++i) bytes[i] = bytes[i - given];
  }

  const Outcome expected = OutcomeOf([&] { return picture::ReadBmp(bytes); });
  Outcome got;
  if (road == 3) {
    const int pipe = PipeHolding(bytes);
    got = OutcomeOf([&] { return files::LoadBmpFile(ProcPath(pipe)); });
    ::close(pipe);
  } else {
    Fill(file, bytes);
    got = OutcomeOf([&] { return files::LoadBmpFile(ProcPath(file)); });
  }
  Check(got.error == expected.error);
  if (!expected.error.empty()) return 0;
  Check(got.picture.Format() == expected.picture.Format());
  Check(std::ranges::equal(got.picture.PixelArray(), expected.picture.PixelArray()));
  Check((got.picture.KeptFileBytes() == nullptr) == (expected.picture.KeptFileBytes() == nullptr));

  files::SaveBmpFile(got.picture, ProcPath(saved));
  Check(Contents(saved) == picture::EncodeBmp(expected.picture));
  return 0;
}
