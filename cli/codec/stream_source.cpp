#include "cli/codec/stream_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <string_view>

namespace cli::codec {

std::size_t ReadAt(const DecodeRequest& request, int fd, std::uint64_t offset, std::span<std::uint8_t> into) {
  if (!request.path) {
    if (offset >= request.data.size()) return 0;
    const std::size_t n = std::min<std::size_t>(into.size(), request.data.size() - offset);
    std::copy_n(request.data.begin() + static_cast<std::ptrdiff_t>(offset), n, into.begin());
    return n;
  }
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t n = ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::vector<std::uint8_t> WithEndMarker(const DecodeRequest& request, int fd) {
  std::uint64_t size = request.data.size();
  if (request.path) {
    struct stat about {};
    if (::fstat(fd, &about) != 0 || about.st_size < 2) return {};
    size = static_cast<std::uint64_t>(about.st_size);
  }
  std::uint8_t tail[2] = {};
  if (size < 2 || ReadAt(request, fd, size - 2, tail) != 2 || (tail[0] == 0xFF && tail[1] == 0xD9)) return {};
  if (size > std::numeric_limits<std::size_t>::max() - 2) return {};
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(size) + 2);
  } catch (const std::bad_alloc&) {
    return {};
  }
  if (ReadAt(request, fd, 0, {bytes.data(), static_cast<std::size_t>(size)}) != size) return {};
  bytes[size] = 0xFF;
  bytes[size + 1] = 0xD9;
  return bytes;
}

StreamRead ReadPipe(int fd) {
  return [fd](std::span<std::uint8_t> into) -> long {
    ssize_t got;
    do got = ::read(fd, into.data(), into.size());
    while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
  };
}

CodecResult ReadWholeStream(const DecodeRequest& request, std::uint64_t budget, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  const char* format = request.path || request.stream_fd < 0 ? nullptr : FormatOfSignature(request.data);
  const std::string_view name = format ? format : "";
  if (name != "GIF" && name != "TIFF" && name != "WebP" && name != "HEIF") return {};
  // Held whole: within the budget too.
  const bool budgeted = budget != 0 && budget < request.stream_limit;
  const std::uint64_t limit = budgeted ? budget : request.stream_limit;
  bool read_failed = false;
  const StreamRead pipe = [&read_failed, read = ReadPipe(request.stream_fd)](std::span<std::uint8_t> into) {
    const long got = read(into);
    read_failed = read_failed || got < 0;
    return got;
  };
  StreamEnd end = StreamEnd::Failed;
  try {
    if (name == "GIF")
      end = ReadGifStream(request.data, limit, pipe, bytes) ? StreamEnd::Read
            : read_failed                                   ? StreamEnd::Failed
                                                            : StreamEnd::TooLarge;
    else if (name == "TIFF")
      end = ReadTiffStream(request.data, limit, pipe, bytes);
    else if (name == "WebP")
      end = ReadStreamTo(request.data, RiffEnd(request.data), limit, pipe, bytes);
    else
      end = ReadBoxStream(request.data, limit, pipe, bytes);
  } catch (const std::bad_alloc&) {
    bytes = {};
    return Fail(CodecStatus::OutOfMemory, format);
  }
  if (end == StreamEnd::Read) {
    bytes.shrink_to_fit();
    return {};
  }
  bytes = {};
  if (end == StreamEnd::Failed) return Fail(CodecStatus::Damaged, format);
  return budgeted ? OverBudget(budget + 1, format) : Fail(CodecStatus::TooLarge, format);
}

void StreamReader::Recognised(std::string_view format) { jpeg_ = format == "JPEG"; }

VipsSource* StreamReader::NewSource() {
  VipsSourceCustom* source = vips_source_custom_new();
  if (source) g_signal_connect(source, "read", G_CALLBACK(&StreamReader::OnRead), this);
  return VIPS_SOURCE(source);
}

gint64 StreamReader::OnRead(VipsSourceCustom*, void* buffer, gint64 length, StreamReader* self) {
  return length < 0 ? -1 : self->Read(static_cast<std::uint8_t*>(buffer), static_cast<std::uint64_t>(length));
}

gint64 StreamReader::Read(std::uint8_t* out, std::uint64_t length) {
  const std::span<const std::uint8_t> head = request_.data;
  std::size_t n = 0;
  if (done_ < head.size()) {
    n = static_cast<std::size_t>(std::min<std::uint64_t>(length, head.size() - done_));
    std::copy_n(head.begin() + static_cast<std::ptrdiff_t>(done_), n, out);
  } else if (done_ < request_.stream_limit) {
    const auto wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>({length, request_.stream_limit - done_, std::uint64_t{1} << 20}));
    ssize_t got;
    do got = ::read(request_.stream_fd, out, wanted);
    while (got < 0 && errno == EINTR);
    if (got < 0) return -1;
    n = static_cast<std::size_t>(got);
  } else {
    // Still more? Then the stream is longer than any picture file.
    std::uint8_t probe;
    ssize_t got;
    do got = ::read(request_.stream_fd, &probe, 1);
    while (got < 0 && errno == EINTR);
    if (got != 0) {
      over_limit_ = true;
      return -1;
    }
  }
  if (n == 0 && jpeg_ && !marker_added_ && !watch_.Ended() && length >= 2) {
    marker_added_ = true;
    out[0] = 0xFF;
    out[1] = 0xD9;
    return 2;
  }
  watch_.Passed({out, n});
  done_ += n;
  return static_cast<gint64>(n);
}

VipsSource* NewSource(const DecodeRequest& request, int fd, const std::vector<std::uint8_t>& replaced) {
  if (!replaced.empty()) return vips_source_new_from_memory(replaced.data(), replaced.size());
  if (request.path) return vips_source_new_from_descriptor(fd);
  return vips_source_new_from_memory(request.data.data(), request.data.size());
}

}  // namespace cli::codec
