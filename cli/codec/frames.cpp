#include "cli/codec/frames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cli/codec/stream_ends.h"
#include "cli/codec/stream_source.h"
#include "cli/codec/vips_handles.h"

namespace cli::codec {

bool HasPages(std::string_view format) {
  return format == "GIF" || format == "WebP" || format == "TIFF" || format == "HEIF";
}

CodecResult Frames(const DecodeRequest& request, std::uint64_t budget) {
  CodecResult result;
  if (!request.path && request.stream_fd >= 0) {
    // A stream whose picture is held whole anyway is read whole now, and
    // counted (and then read, frame by frame) from its bytes; any other is
    // read once, by the decoder: one frame.
    std::vector<std::uint8_t> bytes;
    if (CodecResult read = ReadWholeStream(request, budget, bytes); read.status != CodecStatus::Ok) return read;
    if (bytes.empty()) return result;
    DecodeRequest held = request;
    held.data = bytes;
    held.stream_fd = -1;
    result = Frames(held, budget);
    result.bytes = std::move(bytes);  // the same buffer: `held` stays valid
    return result;
  }
  int fd = request.fd;
  if (fd < 0 && request.path) {
    fd = ::open(request.path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return result;  // the decoder says why
  }
  struct CloseFd {
    int fd;
    ~CloseFd() {
      if (fd >= 0) ::close(fd);
    }
  } close_fd{request.fd >= 0 ? -1 : fd};
  if (fd >= 0) ::lseek(fd, 0, SEEK_SET);
  SourcePtr source(NewSource(request, fd, {}));
  if (!source) return Fail(CodecStatus::Ok);
  const char* loader = vips_foreign_find_load_source(source.get());
  const std::string name = loader ? loader : "";
  const bool paged = name.starts_with("VipsForeignLoadNsgif") || name.starts_with("VipsForeignLoadGif") ||
                     name.starts_with("VipsForeignLoadWebp") || name.starts_with("VipsForeignLoadTiff") ||
                     name.starts_with("VipsForeignLoadHeif");
  // Anything the header does not say, the decoder tells as it reads.
  if (!paged) return Fail(CodecStatus::Ok);
  ImagePtr image(vips_image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!image) return Fail(CodecStatus::Ok);
  // A frame cut short is left out, or filled in, by libvips' GIF reader, and
  // a TIFF page whose directory the file ends before is left out, so that a
  // cut animation would be written shorter without a word. (A picture over
  // the pixel limit is refused from its header first, by the decoder.)
  const std::uint64_t pixels =
      std::uint64_t{static_cast<std::uint32_t>(image->Xsize)} * static_cast<std::uint32_t>(image->Ysize);
  const FileRead read = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
    return ReadAt(request, fd, offset, into);
  };
  struct stat about {};
  const std::uint64_t size =
      request.path ? (::fstat(fd, &about) == 0 ? static_cast<std::uint64_t>(about.st_size) : 0) : request.data.size();
  if (request.max_pixels == 0 || pixels <= request.max_pixels) {
    if ((name.starts_with("VipsForeignLoadNsgif") || name.starts_with("VipsForeignLoadGif")) &&
        GifCutShort(read, GifFrames::Every))
      return Fail(CodecStatus::Damaged, "GIF");
    if (name.starts_with("VipsForeignLoadTiff") && TiffPagesCut(read, size)) return Fail(CodecStatus::Damaged, "TIFF");
  }
  result.frames = std::max(1, vips_image_get_n_pages(image.get()));
  int* delays = nullptr;
  int count = 0;
  if (vips_image_get_typeof(image.get(), "delay") != 0 &&
      vips_image_get_array_int(image.get(), "delay", &delays, &count) == 0 && delays)
    result.delays.assign(delays, delays + count);
  int loop = 0;
  if (vips_image_get_typeof(image.get(), "loop") != 0 && vips_image_get_int(image.get(), "loop", &loop) == 0)
    result.loop = loop;
  vips_error_clear();
  if (fd >= 0) ::lseek(fd, 0, SEEK_SET);
  return result;
}

bool SetFrames(VipsImage* image, const EncodeRequest& request) {
  if (request.frames <= 1) return true;
  vips_image_set_int(image, VIPS_META_PAGE_HEIGHT, request.info.height / request.frames);
  vips_image_set_int(image, VIPS_META_N_PAGES, request.frames);
  if (request.delays && !request.delays->empty()) {
    // One delay a frame: the last repeated where the input gave fewer.
    std::vector<int> delays(static_cast<std::size_t>(request.frames), request.delays->back());
    for (std::size_t i = 0; i < delays.size() && i < request.delays->size(); ++i) delays[i] = (*request.delays)[i];
    vips_image_set_array_int(image, "delay", delays.data(), static_cast<int>(delays.size()));
  }
  if (request.loop >= 0) vips_image_set_int(image, "loop", request.loop);
  return true;
}

}  // namespace cli::codec
