#include "files/bmp_files.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "files/file_io.h"
#include "picture/bmp_layout.h"
#include "picture/bmp_reader.h"
#include "picture/bmp_writer.h"
#include "picture/picture_limits.h"
#include "platform/exceptions.h"
#include "platform/usable_cpus.h"

namespace files {

using picture::BmpFileParts;
using picture::BmpLayout;
using picture::kMaxImageFileBytes;
using picture::Picture;
using picture::PixelArrayLayoutFor;
using picture::ReadBmp;
using picture::ReadBmpLayout;
namespace bmp = picture::bmp;

namespace {

// Bytes read before the headers are looked at, from a stream or a large file.
constexpr std::size_t kHeadBytes = 64 << 10;

}  // namespace

std::vector<std::uint8_t> ReadBmpStreamBytes(const InputFile& file, std::vector<std::uint8_t> bytes) {
  if (file.ReadOn(bytes, std::max<std::size_t>(bytes.size(), kHeadBytes))) return bytes;
  std::uint64_t end = kMaxImageFileBytes;
  try {
    // Refuses at once what no longer stream could mend (no "BM", a header no
    // picture has), /dev/zero and /dev/urandom among them.
    const BmpLayout layout = ReadBmpLayout(bmp::ByteView(bytes), kMaxImageFileBytes);
    // Run-length data without a size of its own may take up to 2 bytes a
    // pixel (four times the array at 4 bits a pixel) and its row ends.
    const std::uint64_t rows = static_cast<std::uint32_t>(layout.format.height);
    const std::uint64_t pixel_data = !layout.run_length             ? layout.pixel_bytes
                                     : layout.image_size_field != 0 ? layout.image_size_field
                                                                    : 4 * layout.pixel_bytes + 2 * rows + 2;
    end = std::min(end, layout.pixel_start + pixel_data);
  } catch (const platform::EReadError&) {
    // Headers longer than the head: only the general limit holds.
  }
  if (bytes.size() >= end) return bytes;
  const bool ended = file.ReadOn(bytes, end);
  // Still more past the longest file? Then it is longer than any picture file.
  std::vector<std::uint8_t> probe;
  if (!ended && end == kMaxImageFileBytes && !file.ReadOn(probe, 1)) throw platform::EInvalidGraphic();
  return bytes;
}

Picture ReadBmpStream(const InputFile& file, std::vector<std::uint8_t> bytes) {
  return ReadBmp(ReadBmpStreamBytes(file, std::move(bytes)));
}

namespace {

// Reads `into` from `offset` on, in parts on up to `threads` threads at once
// (0: one per core): the copy out of the file cache and the first touch of
// fresh memory are most of reading a large file, and both spread over cores.
void ReadInParts(const InputFile& file, std::uint64_t offset, std::span<std::uint8_t> into, int threads) {
  constexpr std::size_t kPartFrom = 8 << 20;
  const std::size_t most = threads > 0 ? static_cast<std::size_t>(threads) : platform::UsableCpus();
  const std::size_t parts = std::clamp<std::size_t>(into.size() / kPartFrom, 1, most);
  if (parts == 1) {
    file.ReadAt(offset, into);
    return;
  }
  const std::size_t step = (into.size() / parts + 4095) & ~std::size_t{4095};
  std::vector<std::exception_ptr> failures(parts);
  const auto read_part = [&](std::size_t i) {
    try {
      const std::size_t start = std::min(i * step, into.size());
      file.ReadAt(offset + start, into.subspan(start, std::min(step, into.size() - start)));
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> others;
    std::size_t started = 1;
    try {
      for (; started < parts; ++started) others.emplace_back(read_part, started);
    } catch (const std::exception&) {
      // A thread the system cannot start: this one reads its parts.
    }
    for (std::size_t i = started; i < parts; ++i) read_part(i);
    read_part(0);
  }
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

// The layout of a large uncompressed file, from its first part; nothing for
// a file to read whole.
std::optional<BmpLayout> LayoutOfLargeFile(const InputFile& file) {
  if (!file.Regular() || file.Size() <= kHeadBytes) return std::nullopt;
  std::vector<std::uint8_t> head(kHeadBytes);
  head.resize(file.ReadAt(0, head));
  std::optional<BmpLayout> layout;
  try {
    layout = ReadBmpLayout(bmp::ByteView(head), file.Size());
  } catch (const platform::EReadError&) {
    return std::nullopt;  // headers longer than the head
  }
  if (layout->run_length) return std::nullopt;
  return layout;
}

}  // namespace

Picture LoadBmpFile(const std::string& path, int threads) {
  const InputFile file(path);
  // Files that report no size (pipes, devices, some of /proc) are streams.
  if (!file.Regular() || file.Size() == 0) return ReadBmpStream(file, {});
  // Small files and run-length files (which keep their bytes) are read
  // whole. A large uncompressed file has its headers read first and its
  // pixels read straight into the picture: one copy, as fast as reading it.
  if (std::optional<BmpLayout> layout = LayoutOfLargeFile(file)) {
    return MakeBmpPicture(*layout, [&](const Picture&, std::span<std::uint8_t> pixels) {
      // A file that shrank meanwhile leaves the missing end 0, like a short one.
      const auto count = std::min<std::uint64_t>(layout->pixel_bytes, pixels.size());
      ReadInParts(file, layout->pixel_start, pixels.first(static_cast<std::size_t>(count)), threads);
    });
  }
  return ReadBmp(file.ReadAll());
}

void SaveBmpFile(const Picture& picture, const std::string& path) {
  const BmpFileParts parts = EncodeBmpParts(picture);
  // The pixel array goes out as the picture holds it, without a copy.
  if (parts.headers.empty()) return ReplaceFileContents(path, parts.rest);
  ReplaceFileContents(path, {parts.headers, parts.rest});
}

}  // namespace files
