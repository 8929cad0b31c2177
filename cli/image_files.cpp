#include "cli/image_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <span>
#include <vector>

#include "cli/arguments.h"
#include "cli/cli_errors.h"
#include "cli/image_format.h"
#include "cli/picture_24.h"
#include "files/bmp_files.h"
#include "files/file_io.h"
#include "picture/bmp_reader.h"
#include "picture/bmp_writer.h"
#include "picture/picture_limits.h"
#include "platform/exceptions.h"
#include "platform/system_text.h"
#include "resources/builtin_picture.h"

namespace cli {

using picture::Picture;

namespace {

// The picture a decoded one of `info` becomes: 24-bit, bottom-up, every
// pixel 0 until written (its memory untouched until then).
Picture DecodedPicture(const PictureInfo& info) {
  picture::PictureFormat format;
  format.width = info.width;
  format.height = info.height;
  format.x_pixels_per_metre = info.x_pixels_per_metre;
  format.y_pixels_per_metre = info.y_pixels_per_metre;
  return Picture::Create(std::move(format));
}

// A decoded picture's rows go straight into a new 24-bit bottom-up picture,
// the form the BMP writer and the transforms' row path take.
class PictureTarget final : public DecodeTarget {
 public:
  void Allocate(const PictureInfo& info, const PictureMetadata&) override {
    picture = DecodedPicture(info);
    // Every pixel byte is written by the decoder; the padding stays 0.
    const auto pixels = picture.PixelArrayForWriting(true);
    stride_ = static_cast<std::ptrdiff_t>(picture.RowStride());
    top_ = pixels.data() + stride_ * (info.height - 1);
  }
  BgrRows StripRows(std::int32_t top, std::int32_t) noexcept override { return {top_ - stride_ * top, -stride_}; }
  bool StripDone(std::int32_t, std::int32_t) noexcept override { return true; }

  Picture picture;

 private:
  std::uint8_t* top_ = nullptr;
  std::ptrdiff_t stride_ = 0;
};

// The bytes of a BMP's headers that say its size: the file header, the
// header's length, and the width and height of either header form.
constexpr std::size_t kBmpSizeBytes = 26;

// A BMP of more pixels than `max_pixels` is refused from its headers, before
// the reader asks for their memory. Headers too short to say are left to
// the reader, which refuses them.
void CheckBmpPixels(std::span<const std::uint8_t> head, std::uint64_t max_pixels) {
  if (head.size() < kBmpSizeBytes) return;
  const auto u16 = [&](std::size_t at) { return std::uint32_t{head[at]} | std::uint32_t{head[at + 1]} << 8; };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::int64_t width = 0, height = 0;
  if (u32(14) == 12) {  // the core form's 16-bit sizes
    width = u16(18);
    height = u16(20);
  } else {
    width = static_cast<std::int32_t>(u32(18));
    height = static_cast<std::int32_t>(u32(22));
    if (height < 0) height = -height;
  }
  if (width > 0 && static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > max_pixels)
    throw TooManyPixelsError(width, height, max_pixels);
}

// Decodes into `target`: false when the target could not write a strip,
// else what the result says went wrong is thrown.
bool DecodeInto(const DecodeRequest& request, DecodeTarget& target, const std::string& path_for_messages,
                PictureMetadata* metadata = nullptr) {
  CodecResult result = LoadImageCodec().decode(request, target);
  if (result.status == CodecStatus::Ok) {
    if (metadata) *metadata = std::move(result.metadata);
    return true;
  }
  if (result.status == CodecStatus::WriteFailed) return false;
  ThrowDecodeFailure(result, request, path_for_messages);
}

Picture Decode(const DecodeRequest& request, const std::string& path_for_messages,
               PictureMetadata* metadata = nullptr) {
  PictureTarget target;
  DecodeInto(request, target, path_for_messages, metadata);
  return std::move(target.picture);
}

// A pipe or device (or standard input): the first bytes decide, so that an
// endless or foreign stream is refused before it is read on. A BMP is read
// as far as its headers say the file reaches; another format the module
// knows, by the library as a stream, as far as the picture goes (at most as
// far as any picture file can reach).
Picture ReadStream(const files::InputFile& file, DecodeRequest& request, const std::string& name,
                   PictureMetadata* metadata) {
  std::vector<std::uint8_t> bytes = ReadStreamHead(file);
  if (bytes.empty() || StartsAsBmp(bytes)) return ReadBmpStream(file, std::move(bytes), request.max_pixels);
  SetStreamRequest(file, bytes, request);
  return Decode(request, name, metadata);
}

void WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), 1 << 20));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw OutputWriteError(n < 0 ? errno : 0);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

}  // namespace

bool StartsAsBmp(std::span<const std::uint8_t> head) { return head.size() >= 2 && head[0] == 'B' && head[1] == 'M'; }

[[noreturn]] void ThrowDecodeFailure(const CodecResult& result, const DecodeRequest& request,
                                     const std::string& path_for_messages) {
  switch (result.status) {
    case CodecStatus::NotAPicture:
      throw NotAPictureError();
    case CodecStatus::TooLarge:
      throw platform::EInvalidGraphic();
    case CodecStatus::TooManyPixels:
      throw TooManyPixelsError(result.width, result.height, request.max_pixels);
    case CodecStatus::OutOfMemory:
      throw std::bad_alloc();
    case CodecStatus::NoThread:
      throw ThreadStartError(result.error_code);
    case CodecStatus::Failed:
      if (result.error_code != 0)
        throw platform::EFOpenError(files::FullPath(path_for_messages), platform::SystemText(result.error_code));
      [[fallthrough]];
    default:
      throw DamagedPictureError(result.format.empty() ? "picture" : result.format);
  }
}

std::vector<std::uint8_t> ReadStreamHead(const files::InputFile& file) {
  constexpr std::size_t kHeadBytes = 64 << 10;
  std::vector<std::uint8_t> bytes;
  file.ReadOn(bytes, kHeadBytes);
  return bytes;
}

Picture ReadBmpStream(const files::InputFile& file, std::vector<std::uint8_t> head, std::uint64_t max_pixels) {
  CheckBmpPixels(head, max_pixels);
  return files::ReadBmpStream(file, std::move(head));
}

void SetStreamRequest(const files::InputFile& file, std::span<const std::uint8_t> head, DecodeRequest& request) {
  if (!LoadImageCodec().recognise(head)) throw NotAPictureError();
  request.stream_fd = file.Descriptor();
  request.stream_limit = picture::kMaxImageFileBytes;
  request.data = head;
}

Picture ReadPicture(const std::optional<std::string>& input, const Background& background, int threads,
                    std::uint64_t max_pixels, PictureMetadata* metadata) {
  if (!input) return picture::ReadBmp(resources::BuiltinPictureFile());
  DecodeRequest request;
  request.red = background.red;
  request.green = background.green;
  request.blue = background.blue;
  request.max_pixels = max_pixels;
  if (*input == kStandardStream) return ReadStream(files::InputFile(STDIN_FILENO), request, *input, metadata);
  std::uint8_t head[kBmpSizeBytes] = {};
  std::size_t head_size = 0;
  {
    // Opened here first, so that a missing or unreadable file is reported
    // alike whatever its format. A pipe can be read only once: here.
    const files::InputFile file(*input);
    if (!file.Regular()) return ReadStream(file, request, *input, metadata);
    head_size = file.ReadAt(0, head);
  }
  // A file of 0 bytes is no picture, as for the window.
  if (head_size == 0 || StartsAsBmp({head, head_size})) {
    CheckBmpPixels({head, head_size}, max_pixels);
    return files::LoadBmpFile(*input, threads);
  }
  request.path = input->c_str();
  return Decode(request, *input, metadata);
}

void WritePicture(const Picture& picture, const std::string& output, OutputFormat format,
                  const OutputOptions& options) {
  const bool stream = output == kStandardStream;
  if (format == OutputFormat::Bmp) {
    if (!stream) return files::SaveBmpFile(picture, output);
    // Headers, then the pixels from the picture's own memory: no copy.
    const picture::BmpFileParts parts = picture::EncodeBmpParts(picture);
    WriteAll(STDOUT_FILENO, parts.headers);
    return WriteAll(STDOUT_FILENO, parts.rest);
  }
  if (picture.Empty()) {
    // An empty picture, like an empty BMP, gives no bytes.
    if (!stream) files::ReplaceFileContents(output, std::span<const std::uint8_t>{});
    return;
  }
  const int limit = SideLimitOf(format);
  if (picture.Width() > limit || picture.Height() > limit) throw TooLargeForFormatError(DisplayNameOf(format), limit);

  const bool plain = picture.Format().bits_per_pixel == 24 && picture.HasBgrRows();
  const Picture converted = plain ? Picture() : To24Bit(picture);
  const Picture& rows = plain ? picture : converted;
  EncodeRequest request;
  request.info = {rows.Width(), rows.Height(), rows.Format().x_pixels_per_metre, rows.Format().y_pixels_per_metre};
  request.top = rows.RowForReading(0);
  request.step = rows.Height() > 1 ? rows.RowForReading(1) - rows.RowForReading(0) : 0;
  request.format = EncodedFormatOf(format);
  request.quality = options.quality;
  request.quality_given = options.quality_given;
  request.rows_repeat = options.rows_repeat;
  request.metadata = options.metadata;
  const ImageCodec& codec = LoadImageCodec();
  const auto encode = [&](int fd) {
    request.fd = fd;
    const CodecResult result = codec.encode(request);
    if (result.status == CodecStatus::OutOfMemory) throw std::bad_alloc();
    if (result.status == CodecStatus::NoThread) throw ThreadStartError(result.error_code);
    if (result.status != CodecStatus::Ok) throw OutputWriteError(result.error_code);
    return true;
  };
  if (stream)
    encode(STDOUT_FILENO);
  else
    files::ReplaceFileWith(output, encode);
}

}  // namespace cli
