#include "cli/image_files.h"

#include <new>

#include "cli/cli_errors.h"
#include "picture/picture_limits.h"
#include "platform/exceptions.h"
#include "platform/system_text.h"

namespace cli {

void CheckPixelLimit(std::int64_t width, std::int64_t height, std::uint64_t max_pixels) {
  if (width > 0 && height > 0 && static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > max_pixels)
    throw TooManyPixelsError(width, height, max_pixels);
}

[[noreturn]] void ThrowDecodeFailure(const CodecResult& result, const DecodeRequest& request,
                                     const std::string& path_for_messages) {
  switch (result.status) {
    case CodecStatus::NotAPicture:
      throw NotAPictureError();
    case CodecStatus::TooLarge:
      throw platform::EInvalidGraphic();
    case CodecStatus::TooManyPixels:
      throw TooManyPixelsError(result.width, result.height, request.max_pixels);
    case CodecStatus::OverMemoryBudget:
      throw MemoryBudgetError(result.memory_needed, ImageCodecMemoryBudget());
    case CodecStatus::TilesTooLarge:
      throw TilesTooLargeError(result.width, result.height);
    case CodecStatus::NoTemporary:
      throw TemporaryFileError(result.folder, result.error_code);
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

void ThrowEncodeFailure(const CodecResult& result) {
  if (result.status == CodecStatus::Ok) return;
  if (result.status == CodecStatus::OutOfMemory) throw std::bad_alloc();
  if (result.status == CodecStatus::NoThread) throw ThreadStartError(result.error_code);
  if (result.status == CodecStatus::OverMemoryBudget)
    throw MemoryBudgetError(result.memory_needed, ImageCodecMemoryBudget());
  throw OutputWriteError(result.error_code);
}

std::vector<std::uint8_t> ReadHead(const files::InputFile& file) {
  constexpr std::size_t kHeadBytes = 64 << 10;
  std::vector<std::uint8_t> bytes;
  if (file.Regular() && file.Size() > 0) {
    bytes.resize(kHeadBytes);
    bytes.resize(file.ReadAt(0, bytes));
  } else {
    file.ReadOn(bytes, kHeadBytes);
  }
  return bytes;
}

void SetStreamRequest(const files::InputFile& file, std::span<const std::uint8_t> head, DecodeRequest& request) {
  if (!LoadImageCodec().recognise(head)) throw NotAPictureError();
  request.stream_fd = file.Descriptor();
  request.stream_limit = picture::kMaxImageFileBytes;
  request.data = head;
}

}  // namespace cli
