#include "cli/image_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <vector>

#include "cli/arguments.h"
#include "cli/cli_errors.h"
#include "cli/image_format.h"
#include "cli/picture_24.h"
#include "main_window/picture/bmp_reader.h"
#include "main_window/picture/bmp_writer.h"
#include "main_window/picture/file_io.h"
#include "platform/exceptions.h"
#include "platform/system_text.h"
#include "resources/builtin_picture.h"

namespace cli {

using pictures::Picture;

namespace {

// A decoded picture's rows go straight into a new 24-bit bottom-up picture,
// the form the BMP writer and the transforms' row path take.
class PictureTarget final : public DecodeTarget {
 public:
  BgrRows Allocate(const PictureInfo& info) override {
    pictures::PictureFormat format;
    format.width = info.width;
    format.height = info.height;
    format.x_pixels_per_metre = info.x_pixels_per_metre;
    format.y_pixels_per_metre = info.y_pixels_per_metre;
    picture = Picture::Create(std::move(format));
    // Every pixel byte is written by the decoder; the padding stays 0.
    const auto pixels = picture.PixelArrayForWriting(true);
    const auto stride = static_cast<std::ptrdiff_t>(picture.RowStride());
    return {pixels.data() + stride * (info.height - 1), -stride};
  }
  Picture picture;
};

bool StartsAsBmp(std::span<const std::uint8_t> head) { return head.size() >= 2 && head[0] == 'B' && head[1] == 'M'; }

Picture Decode(const DecodeRequest& request, const std::string& path_for_messages) {
  PictureTarget target;
  const CodecResult result = LoadImageCodec().decode(request, target);
  switch (result.status) {
    case CodecStatus::Ok: return std::move(target.picture);
    case CodecStatus::NotAPicture: throw NotAPictureError();
    case CodecStatus::TooLarge: throw platform::EInvalidGraphic();
    case CodecStatus::Failed:
      if (result.error_code != 0)
        throw platform::EFOpenError(pictures::FullPath(path_for_messages), platform::SystemText(result.error_code));
      [[fallthrough]];
    default: throw DamagedPictureError(result.format.empty() ? "picture" : result.format);
  }
}

std::vector<std::uint8_t> ReadStandardInput() {
  std::vector<std::uint8_t> bytes(1 << 16);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = ::read(STDIN_FILENO, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw platform::EReadError();
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

void WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), 1 << 20));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw OutputWriteError(n < 0 ? errno : 0);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

// The side lengths the encoders take.
int SideLimit(OutputFormat format) {
  switch (format) {
    case OutputFormat::Jpeg: return 65535;
    case OutputFormat::Webp: return 16383;
    default: return 0x7FFFFFFF;
  }
}

}  // namespace

Picture ReadPicture(const std::optional<std::string>& input, const Background& background) {
  if (!input) return pictures::ReadBmp(resources::BuiltinPictureFile());
  DecodeRequest request;
  request.red = background.red;
  request.green = background.green;
  request.blue = background.blue;
  const auto from_bytes = [&](const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty() || StartsAsBmp(bytes)) return pictures::ReadBmp(bytes);
    request.data = bytes;
    return Decode(request, *input);
  };
  if (*input == kStandardStream) return from_bytes(ReadStandardInput());
  std::uint8_t head[2] = {};
  std::size_t head_size = 0;
  {
    // Opened here first, so that a missing or unreadable file is reported
    // alike whatever its format. A pipe can be read only once, here: a BMP
    // stream as far as its headers say a file can reach, any other whole.
    const pictures::InputFile file(*input);
    if (!file.Regular()) {
      std::vector<std::uint8_t> first;
      file.ReadOn(first, 2);
      if (first.empty() || StartsAsBmp(first)) return pictures::ReadBmpStream(file, std::move(first));
      return from_bytes(file.ReadAll(std::move(first)));
    }
    head_size = file.ReadAt(0, head);
  }
  // A file of 0 bytes is no picture, as for the window.
  if (head_size == 0 || StartsAsBmp({head, head_size})) return pictures::LoadBmpFile(*input);
  request.path = input->c_str();
  return Decode(request, *input);
}

void WritePicture(const Picture& picture, const std::string& output, OutputFormat format, int quality) {
  const bool stream = output == kStandardStream;
  if (format == OutputFormat::Bmp) {
    if (!stream) return pictures::SaveBmpFile(picture, output);
    return WriteAll(STDOUT_FILENO, pictures::EncodeBmp(picture));
  }
  if (picture.Empty()) {
    // An empty picture, like an empty BMP, gives no bytes.
    if (!stream) pictures::ReplaceFileContents(output, std::span<const std::uint8_t>{});
    return;
  }
  const int limit = SideLimit(format);
  if (picture.Width() > limit || picture.Height() > limit) throw TooLargeForFormatError(DisplayNameOf(format), limit);

  const bool plain = picture.Format().bits_per_pixel == 24 && picture.HasBgrRows();
  const Picture converted = plain ? Picture() : To24Bit(picture);
  const Picture& rows = plain ? picture : converted;
  EncodeRequest request;
  request.info = {rows.Width(), rows.Height(), rows.Format().x_pixels_per_metre, rows.Format().y_pixels_per_metre};
  request.top = rows.RowForReading(0);
  request.step = rows.Height() > 1 ? rows.RowForReading(1) - rows.RowForReading(0) : 0;
  request.format = format;
  request.quality = quality;
  const ImageCodec& codec = LoadImageCodec();
  const auto encode = [&](int fd) {
    request.fd = fd;
    const CodecResult result = codec.encode(request);
    if (result.status != CodecStatus::Ok) throw OutputWriteError(result.error_code);
    return true;
  };
  if (stream) encode(STDOUT_FILENO);
  else pictures::ReplaceFileWith(output, encode);
}

}  // namespace cli
