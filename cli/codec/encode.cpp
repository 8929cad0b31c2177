#include "cli/codec/encode.h"

#include <fcntl.h>
#include <unistd.h>
#include <webp/mux.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "cli/codec/bgr_rows.h"
#include "cli/codec/exiv2_metadata.h"
#include "cli/codec/frames.h"
#include "cli/codec/resource_probe.h"
#include "cli/codec/tsan_handoff.h"
#include "cli/codec/vips_handles.h"

namespace cli::codec {
namespace {

// Rows handed to libvips on demand, blue-green-red turned to red-green-blue,
// so that no second copy of the picture is made.
void CopyRgb(VipsRegion* out, const VipsRect& r, int y, const std::uint8_t* row) {
  SwapRedBlue(row + std::ptrdiff_t{r.left} * 3, VIPS_REGION_ADDR(out, r.left, y), r.width);
}

int GenerateRows(VipsRegion* out, void*, void* a, void*, gboolean*) {
  const auto& request = *static_cast<const EncodeRequest*>(a);
  TakenOver(&request);
  const VipsRect& r = out->valid;
  if (!request.source) {
    for (int y = r.top; y < r.top + r.height; ++y) CopyRgb(out, r, y, request.top + request.step * y);
    return 0;
  }
  // From the source as its rows come, in runs that lie together.
  for (int y = r.top; y < r.top + r.height;) {
    BgrRows rows;
    const std::int32_t n = request.source->Rows(y, r.top + r.height - y, rows);
    if (n <= 0) return -1;
    for (std::int32_t i = 0; i < n; ++i) CopyRgb(out, r, y + i, rows.top + rows.step * i);
    request.source->Copied(y, n, r.width);
    y += n;
  }
  return 0;
}

double PixelsPerMillimetre(std::int32_t pixels_per_metre) {
  // No resolution given: 72 per inch, as most readers assume.
  return pixels_per_metre > 0 ? pixels_per_metre / 1000.0 : 72.0 / 25.4;
}

// The output's descriptor as a libvips target of our own: libvips writes
// from its own threads, so the reason a write fails (a full disk) is taken
// where it happens, not from the calling thread's errno afterwards.
struct DescriptorWriter {
  int fd;
  std::atomic<int> error{0};

  static gint64 Write(VipsTargetCustom*, const void* data, gint64 length, DescriptorWriter* self) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    gint64 done = 0;
    while (done < length) {
      const ssize_t n =
          ::write(self->fd, bytes + done, static_cast<std::size_t>(std::min<gint64>(length - done, 1 << 30)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int expected = 0;
        self->error.compare_exchange_strong(expected, n < 0 ? errno : ENOSPC);
        return -1;
      }
      done += n;
    }
    return length;
  }
  // TIFF is written out of order: it reads back and seeks where it can.
  static gint64 Read(VipsTargetCustom*, void* buffer, gint64 length, DescriptorWriter* self) {
    ssize_t n;
    do n = ::read(self->fd, buffer, static_cast<std::size_t>(length));
    while (n < 0 && errno == EINTR);
    return n;
  }
  static gint64 Seek(VipsTargetCustom*, gint64 offset, int whence, DescriptorWriter* self) {
    return ::lseek(self->fd, static_cast<off_t>(offset), whence);
  }
  static int End(VipsTargetCustom*, DescriptorWriter*) { return 0; }
};

// libvips' built-in sRGB profile, which outputs carry to say what they are.
VipsBlob* SrgbProfile() {
  static VipsBlob* const profile = [] {
    VipsBlob* blob = nullptr;
    if (vips_profile_load("srgb", &blob, nullptr) != 0) vips_error_clear();
    return blob;
  }();
  return profile;
}

// The output's metadata: the input's, the picture upright (the pixels are
// turned), and sRGB's profile.
void SetMetadata(VipsImage* image, const EncodeRequest& request) {
  if (request.strip) return;
  if (VipsBlob* profile = SrgbProfile()) {
    std::size_t size = 0;
    const void* data = vips_blob_get(profile, &size);
    vips_image_set_blob_copy(image, VIPS_META_ICC_NAME, data, size);
  }
  if (!request.metadata) return;
  const auto put = [image](const char* name, const std::string& bytes) {
    if (!bytes.empty()) vips_image_set_blob_copy(image, name, bytes.data(), bytes.size());
  };
  put(VIPS_META_EXIF_NAME, request.metadata->exif);
  put(VIPS_META_XMP_NAME, request.metadata->xmp);
  // libvips' TIFF writer would store the JPEG's Photoshop block as the
  // IPTC tag: the records go in with the EXIF instead.
  if (request.format != EncodedFormat::Tiff) put(VIPS_META_IPTC_NAME, request.metadata->iptc);
  vips_image_set_int(image, VIPS_META_ORIENTATION, 1);
}

// libvips' WebP writer adds an EXIF chunk of its own (orientation,
// resolution) even when told to strip: made in memory, as it is anyway,
// and written without that chunk.
template <typename Write>
int WriteStrippedWebp(VipsImage* image, const EncodeRequest& request, const Write& write) {
  void* buffer = nullptr;
  std::size_t size = 0;
  const int failed = request.quality_given
                         ? vips_webpsave_buffer(image, &buffer, &size, "Q", request.quality, "near_lossless", TRUE,
                                                "strip", TRUE, nullptr)
                         : vips_webpsave_buffer(image, &buffer, &size, "lossless", TRUE, "strip", TRUE, nullptr);
  const std::unique_ptr<void, decltype(&g_free)> made(buffer, &g_free);
  if (failed != 0) return failed;
  const WebPData bytes{static_cast<const std::uint8_t*>(buffer), size};
  const std::unique_ptr<WebPMux, decltype(&WebPMuxDelete)> mux(WebPMuxCreate(&bytes, 0), &WebPMuxDelete);
  const WebPMuxError deleted = mux ? WebPMuxDeleteChunk(mux.get(), "EXIF") : WEBP_MUX_BAD_DATA;
  WebPData bare{};
  if ((deleted != WEBP_MUX_OK && deleted != WEBP_MUX_NOT_FOUND) || WebPMuxAssemble(mux.get(), &bare) != WEBP_MUX_OK) {
    vips_error("quellmark", "WebP without EXIF cannot be assembled");
    return -1;
  }
  const int written = write(bare.bytes, bare.size);
  WebPDataClear(&bare);
  return written;
}

// The filter PNG rows are written with. Stripe art repeats each row within
// its cell's halves, which deflate finds as matches one row back, or, once a
// row is longer than its 32 KiB window (about 10,900 pixels), no longer
// finds: then each row goes as its difference to the one above (`up`), a
// run of zeros where it repeats, and a wide picture compresses about as a
// narrow one does. Other pictures, and narrow stripes, compress best
// unfiltered.
VipsForeignPngFilter PngFilter(const EncodeRequest& request) {
  constexpr std::int64_t kDeflateWindow = 32768;
  const std::int64_t row_bytes = std::int64_t{request.info.width} * 3 + 1;  // with its filter byte
  return request.rows_repeat && row_bytes > kDeflateWindow ? VIPS_FOREIGN_PNG_FILTER_UP : VIPS_FOREIGN_PNG_FILTER_NONE;
}

// libtiff seeks back to write its directories, and the metadata is added at
// offsets from the file's start after reading its header: only where the
// output starts at offset 0 of a file written where asked (not a pipe, nor
// appending), and read too when metadata is to go in.
bool TiffGoesToFile(int fd, bool adding_metadata) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_APPEND) != 0 || (adding_metadata && (flags & O_ACCMODE) != O_RDWR)) return false;
  return ::lseek(fd, 0, SEEK_CUR) == 0;
}

// What a writer that takes the whole picture holds for it, in bytes, as
// measured (peaks, a little above): libwebp's lossless encoder up to 38
// bytes a pixel, as much as its content asks (random noise 36.5, a photo
// 30.5, stripe art 24, one colour 10; 16 to 100 megapixels); libheif with
// x265 (HEIF) or libaom (AVIF), lossless and 4:4:4, about 45 and 55;
// libvips' GIF writer, which quantises a whole frame at once, up to 15
// (random noise 14, a photo or stripe art 11 to 12.5, from 16 to 256
// megapixels). 0: the writer streams.
std::uint64_t HeldWhileWritten(EncodedFormat format, std::uint64_t pixels) {
  switch (format) {
    case EncodedFormat::Webp:
      return pixels * 38;
    case EncodedFormat::Gif:
      return pixels * 15;
    case EncodedFormat::Heif:
      return pixels * 45;
    case EncodedFormat::Avif:
      return pixels * 55;
    default:
      return 0;
  }
}

}  // namespace

CodecResult Encode(const EncodeRequest& request, std::uint64_t budget) {
  HandedOver(&request);
  // A writer that takes the whole picture (HeldWhileWritten) is checked
  // against the budget before it starts.
  const std::uint64_t pixels =
      std::uint64_t{static_cast<std::uint32_t>(request.info.width)} * static_cast<std::uint32_t>(request.info.height);
  // An animation's writer holds a frame or two (and its output) at a time.
  const std::uint64_t held = HeldWhileWritten(request.format, pixels / std::max(request.frames, 1));
  if (budget != 0 && held > budget) return OverBudget(held);
  // Room for it and libvips' threads, else the limit is said now rather
  // than met inside GLib, which ends the process when memory runs out.
  // At a thread limit libvips' writer runs on as few threads as it can (a
  // worker and its two write-behind threads; the setting is the process's).
  if (vips_concurrency_get() > 1 && !ThreadsCanStart(vips_concurrency_get() + 2)) vips_concurrency_set(1);
  // libheif's coders start threads of their own inside libvips' writer, and
  // where those cannot start they leave a file without its picture and say
  // nothing (libaom's three; x265's pool and frame encoder, see
  // hevc_threads.cpp): they are had first, or the limit is said.
  const int coder_threads = request.format == EncodedFormat::Avif ? 3 : request.format == EncodedFormat::Heif ? 2 : 0;
  if (coder_threads > 0 && !ThreadsCanStart(vips_concurrency_get() + 2 + coder_threads)) {
    CodecResult result = Fail(CodecStatus::NoThread);
    result.error_code = EAGAIN;
    return result;
  }
  const std::uint64_t threads = static_cast<std::uint64_t>(vips_concurrency_get()) + 2 + coder_threads;
  const std::uint64_t work = held + kRoomForLibrary + threads * ThreadAddressSpace();
  if (!AddressSpaceFor(work)) return Fail(CodecStatus::OutOfMemory);
  const AddressSpaceClaim claim(work);
  ImagePtr image(vips_image_new());
  vips_image_init_fields(image.get(), request.info.width, request.info.height, 3, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                         VIPS_INTERPRETATION_sRGB, PixelsPerMillimetre(request.info.x_pixels_per_metre),
                         PixelsPerMillimetre(request.info.y_pixels_per_metre));
  if (vips_image_pipelinev(image.get(), VIPS_DEMAND_STYLE_THINSTRIP, nullptr) != 0 ||
      vips_image_generate(image.get(), nullptr, GenerateRows, nullptr, const_cast<EncodeRequest*>(&request), nullptr) !=
          0)
    return LibraryFailure(CodecStatus::Failed);
  // The writer's pipeline has nothing to compute: its workers only copy
  // painted rows (GenerateRows), and every writer codes on its own thread.
  // One worker keeps up; more only wait, each with buffers of its own.
  vips_image_set_int(image.get(), VIPS_META_CONCURRENCY, 1);
  SetMetadata(image.get(), request);
  SetFrames(image.get(), request);
  DescriptorWriter writer{request.fd};
  TargetPtr target(VIPS_TARGET(vips_target_custom_new()));
  if (!target) return LibraryFailure(CodecStatus::Failed);
  g_signal_connect(target.get(), "write", G_CALLBACK(&DescriptorWriter::Write), &writer);
  g_signal_connect(target.get(), "read", G_CALLBACK(&DescriptorWriter::Read), &writer);
  g_signal_connect(target.get(), "seek", G_CALLBACK(&DescriptorWriter::Seek), &writer);
  g_signal_connect(target.get(), "end", G_CALLBACK(&DescriptorWriter::End), &writer);
  const bool carries_exif = request.metadata && !request.metadata->exif.empty();
  const bool carries_iptc = request.metadata && !request.metadata->iptc.empty();
  bool out_of_memory = false;
  // A TIFF libvips made in memory, to the output with the EXIF and IPTC its
  // writer leaves out; as libvips made it when exiv2 cannot take the file
  // (the picture is not lost for its tags).
  const auto write_completed = [&](const void* buffer, std::size_t size) {
    const auto write = [&writer](std::span<const std::uint8_t> bytes) {
      return DescriptorWriter::Write(nullptr, bytes.data(), static_cast<gint64>(bytes.size()), &writer) >= 0;
    };
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(buffer), size);
    bool written = false;
    switch (carries_exif || carries_iptc ? AddMetadata(bytes, *request.metadata, write, written)
                                         : MetadataAdded::Unreadable) {
      case MetadataAdded::Yes:
        return written ? 0 : -1;
      case MetadataAdded::OutOfMemory:
        out_of_memory = true;
        return -1;
      case MetadataAdded::Unreadable:
      case MetadataAdded::WriteFailed:  // (AddMetadata writes nothing itself)
        break;
    }
    return write(bytes) ? 0 : -1;
  };
  const unsigned refusals = ThreadRefusals();
  int failed = 0;
  switch (request.format) {
    case EncodedFormat::Png:
      // IPTC stays out: PNG holds it only in a legacy text chunk, which
      // exiv2 writes by moving the EXIF out of its standard eXIf chunk too.
      failed = vips_pngsave_target(image.get(), target.get(), "compression", 6, "filter", PngFilter(request), "strip",
                                   request.strip, nullptr);
      break;
    case EncodedFormat::Jpeg:
      // Full-resolution colour at every quality: chroma subsampling (4:2:0)
      // greys the one- and two-pixel colour columns of stripe art.
      failed = vips_jpegsave_target(image.get(), target.get(), "Q", request.quality, "subsample_mode",
                                    VIPS_FOREIGN_SUBSAMPLE_OFF, "strip", request.strip, nullptr);
      break;
    case EncodedFormat::Tiff:
      if (carries_exif || carries_iptc ? TiffGoesToFile(request.fd, true) && CanAppendMetadata(*request.metadata)
                                       : TiffGoesToFile(request.fd, false)) {
        // Written as it is made; libvips writes no EXIF or IPTC into TIFF,
        // so they are appended to the file after it.
        failed = vips_tiffsave_target(image.get(), target.get(), nullptr);
        if (failed == 0 && (carries_exif || carries_iptc)) {
          switch (AppendMetadata(request.fd, *request.metadata)) {
            case MetadataAdded::Yes:
            case MetadataAdded::Unreadable:  // the picture, without its tags
              break;
            case MetadataAdded::OutOfMemory:
              out_of_memory = true;
              failed = -1;
              break;
            case MetadataAdded::WriteFailed:
              writer.error = errno != 0 ? errno : EIO;
              failed = -1;
              break;
          }
        }
      } else {
        // A pipe cannot take libtiff's seeks back (its bytes would be lost
        // without a word), and a maker note may fix its offsets to where it
        // lies, which exiv2 keeps: made in memory, then completed.
        void* buffer = nullptr;
        std::size_t size = 0;
        failed = vips_tiffsave_buffer(image.get(), &buffer, &size, nullptr);
        if (failed == 0) failed = write_completed(buffer, size);
        g_free(buffer);
      }
      break;
    case EncodedFormat::Gif:
      // No dithering: a stripe stays one colour, the palette's nearest.
      failed = vips_gifsave_target(image.get(), target.get(), "dither", 0.0, "strip", request.strip, nullptr);
      break;
    case EncodedFormat::Heif:
    case EncodedFormat::Avif:
      // Lossless coding of full-resolution colour unless a quality is asked
      // for (then at that quality, still 4:4:4): libheif turns the rows into
      // YCbCr first, which rounds each channel by a level at most.
      failed = vips_heifsave_target(image.get(), target.get(), "compression",
                                    request.format == EncodedFormat::Avif ? VIPS_FOREIGN_HEIF_COMPRESSION_AV1
                                                                          : VIPS_FOREIGN_HEIF_COMPRESSION_HEVC,
                                    "lossless", !request.quality_given, "Q", request.quality, "subsample_mode",
                                    VIPS_FOREIGN_SUBSAMPLE_OFF, "strip", request.strip, nullptr);
      break;
    case EncodedFormat::Webp:
      // (WebP's container has no place for IPTC.)
      // WebP's lossy coding halves the colour resolution at every quality
      // (a mean error of over 40 levels on stripe art): exact unless a
      // quality is asked for, and then near-lossless, where the quality sets
      // how far the lossless coder may round (within 1 level at 90).
      if (request.strip) {
        failed = WriteStrippedWebp(image.get(), request, write_completed);
        break;
      }
      failed = request.quality_given ? vips_webpsave_target(image.get(), target.get(), "Q", request.quality,
                                                            "near_lossless", TRUE, nullptr)
                                     : vips_webpsave_target(image.get(), target.get(), "lossless", TRUE, nullptr);
      break;
  }
  if (failed == 0 && ThreadRefusals() != refusals) failed = -1;  // written without the picture
  if (failed != 0) {
    if (out_of_memory) return Fail(CodecStatus::OutOfMemory);
    if (const int code = writer.error.load()) {
      CodecResult result = Fail(CodecStatus::WriteFailed);
      result.error_code = code;
      return result;
    }
    if (ThreadRefusals() != refusals) {
      // The encoder was held back: its threads could not start.
      CodecResult result = Fail(CodecStatus::NoThread);
      result.error_code = EAGAIN;
      return result;
    }
    return LibraryFailure(CodecStatus::WriteFailed);
  }
  return {};
}

}  // namespace cli::codec
