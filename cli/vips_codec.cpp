// The libvips module of quellmark-cli (see image_codec.h): pictures in the
// formats other than BMP, read into and written from plain 24-bit rows.
#include <dav1d/dav1d.h>
#include <dlfcn.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <fcntl.h>
#include <lcms2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vips/vips.h>
#include <webp/mux.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exiv2_metadata.h"
#include "cli/image_codec.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

// libvips hands rows between its workers and the calling thread under GLib's
// locks, which ThreadSanitizer cannot see (GLib is not built with it): the
// two hand-offs that carry our own memory are told to it here. Nothing
// otherwise.
void HandedOver([[maybe_unused]] const void* what) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(const_cast<void*>(what));
#endif
}
void TakenOver([[maybe_unused]] const void* what) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<void*>(what));
#endif
}

using cli::CodecResult;
using cli::CodecStatus;

struct GObjectUnref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
using ImagePtr = std::unique_ptr<VipsImage, GObjectUnref>;
using SourcePtr = std::unique_ptr<VipsSource, GObjectUnref>;
using TargetPtr = std::unique_ptr<VipsTarget, GObjectUnref>;
using RegionPtr = std::unique_ptr<VipsRegion, GObjectUnref>;

// Whatever the libraries report is dropped here: the tool turns the status
// into its own one-line message, and nothing else may reach standard error.
void DropLogMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}
GLogWriterOutput DropStructuredLog(GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; }

bool Initialise() {
  // libvips loads its HEIF support as a module of its own, whose libraries
  // look symbols up in the global scope only: this module joins it, so that
  // dav1d's settings pass through it (see dav1d_default_settings below).
  Dl_info self{};
  if (::dladdr(reinterpret_cast<void*>(&Initialise), &self) != 0 && self.dli_fname)
    ::dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
  g_log_set_writer_func(DropStructuredLog, nullptr, nullptr);
  g_log_set_default_handler(DropLogMessage, nullptr);
  for (const char* domain : {"VIPS", "GLib", "GLib-GObject", "GLib-GIO"})
    g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                      DropLogMessage, nullptr);
  if (VIPS_INIT("quellmark-cli") != 0) return false;
  // Each picture is read and written once: caching operations only holds memory.
  vips_cache_set_max(0);
  vips_leak_set(FALSE);
  cli::InitialiseMetadataWriter();
  return true;
}

// The formats read, by the loader libvips finds for the content.
const char* FormatOfLoader(std::string_view loader) {
  constexpr std::pair<std::string_view, const char*> kLoaders[] = {
      {"VipsForeignLoadPng", "PNG"},   {"VipsForeignLoadJpeg", "JPEG"}, {"VipsForeignLoadTiff", "TIFF"},
      {"VipsForeignLoadWebp", "WebP"}, {"VipsForeignLoadNsgif", "GIF"}, {"VipsForeignLoadGif", "GIF"},
      {"VipsForeignLoadHeif", "HEIF"},
  };
  for (const auto& [prefix, name] : kLoaders)
    if (loader.starts_with(prefix)) return name;
  return nullptr;
}

// The format a file starts as, by its signature alone: a file that starts
// as one but that no loader takes (a TIFF cut before its first directory)
// is that format's damaged data, not something else.
const char* FormatOfSignature(std::span<const std::uint8_t> head) {
  const auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return head.size() >= at + magic.size() &&
           std::equal(magic.begin(), magic.end(), head.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
  };
  if (starts("\x89PNG\r\n\x1A\n")) return "PNG";
  if (starts("\xFF\xD8\xFF")) return "JPEG";
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return "TIFF";
  if (starts("RIFF") && starts("WEBP", 8)) return "WebP";
  if (starts("GIF87a") || starts("GIF89a")) return "GIF";
  if (starts("ftyp", 4))
    for (const std::string_view brand : {"heic", "heix", "mif1", "msf1", "avif", "avis"})
      if (starts(brand, 8)) return "HEIF";
  return nullptr;
}

const char* Recognise(std::span<const std::uint8_t> head) {
  const char* loader = vips_foreign_find_load_buffer(head.data(), head.size());
  vips_error_clear();
  const char* format = loader ? FormatOfLoader(loader) : nullptr;
  return format ? format : FormatOfSignature(head);
}

// The bytes of a file or of the request, from `offset`, as far as `into` holds.
std::size_t ReadAt(const cli::DecodeRequest& request, int fd, std::uint64_t offset, std::span<std::uint8_t> into) {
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

// A JPEG whose data is whole but that lacks its 2-byte end marker (EOI), as
// some cameras and cut transfers leave it, is read with the marker put back:
// the library then takes it as whole, while a file whose rows are missing
// still ends too soon, before the marker. Empty: nothing to put back (the
// file ends with the marker, or cannot be read).
std::vector<std::uint8_t> WithEndMarker(const cli::DecodeRequest& request, int fd) {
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

// A pipe as libvips reads it: the bytes the tool has read already, then the
// descriptor, as far as the loader asks. No seek, so libvips keeps only what
// a loader may read again; a loader that needs the whole file (TIFF) reads
// it whole, at most to the request's limit. A WebP ends where its RIFF header
// says, and a JPEG without its end marker gets one (see WithEndMarker), so
// that what follows the picture in the pipe is never read.
struct StreamReader {
  const cli::DecodeRequest* request;
  std::uint64_t end;       // no byte from here on is handed over
  std::uint64_t done = 0;  // bytes handed over
  bool jpeg = false;
  std::uint8_t last[2] = {};
  bool over_limit = false;
  bool marker_added = false;

  static gint64 Read(VipsSourceCustom*, void* buffer, gint64 length, StreamReader* self) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::span<const std::uint8_t> head = self->request->data;
    std::size_t n = 0;
    if (self->done < head.size()) {
      n = static_cast<std::size_t>(
          std::min<std::uint64_t>(static_cast<std::uint64_t>(length), head.size() - self->done));
      std::copy_n(head.begin() + static_cast<std::ptrdiff_t>(self->done), n, out);
    } else if (self->done < self->end) {
      const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(
          {static_cast<std::uint64_t>(length), self->end - self->done, std::uint64_t{1} << 20}));
      ssize_t got;
      do got = ::read(self->request->stream_fd, out, wanted);
      while (got < 0 && errno == EINTR);
      if (got < 0) return -1;
      n = static_cast<std::size_t>(got);
    } else if (self->end == self->request->stream_limit) {
      // Still more? Then the stream is longer than any picture file.
      std::uint8_t probe;
      ssize_t got;
      do got = ::read(self->request->stream_fd, &probe, 1);
      while (got < 0 && errno == EINTR);
      if (got != 0) {
        self->over_limit = true;
        return -1;
      }
    }
    if (n == 0 && self->jpeg && !self->marker_added && !(self->last[0] == 0xFF && self->last[1] == 0xD9) &&
        length >= 2) {
      self->marker_added = true;
      out[0] = 0xFF;
      out[1] = 0xD9;
      return 2;
    }
    if (n >= 2) {
      self->last[0] = out[n - 2];
      self->last[1] = out[n - 1];
    } else if (n == 1) {
      self->last[0] = self->last[1];
      self->last[1] = out[0];
    }
    self->done += n;
    return static_cast<gint64>(n);
  }
};

VipsSource* NewStreamSource(StreamReader& reader) {
  VipsSourceCustom* source = vips_source_custom_new();
  if (source) g_signal_connect(source, "read", G_CALLBACK(&StreamReader::Read), &reader);
  return VIPS_SOURCE(source);
}

VipsSource* NewSource(const cli::DecodeRequest& request, int fd, const std::vector<std::uint8_t>& replaced) {
  if (!replaced.empty()) return vips_source_new_from_memory(replaced.data(), replaced.size());
  if (request.path) return vips_source_new_from_descriptor(fd);
  return vips_source_new_from_memory(request.data.data(), request.data.size());
}

// A GIF on a pipe, read as far as its blocks go (to its trailer, or where
// they stop making sense), into `bytes`: its decoder takes the whole file in
// memory anyway, and what follows it in the pipe is never read. False when
// it goes on beyond the request's stream limit or a read fails.
bool ReadGifStream(const cli::DecodeRequest& request, std::vector<std::uint8_t>& bytes) {
  bytes.assign(request.data.begin(), request.data.end());
  std::size_t at = 0;
  bool ended = false;
  const auto next = [&]() -> int {
    while (at == bytes.size() && !ended) {
      if (bytes.size() >= request.stream_limit) return -2;
      const std::size_t old = bytes.size();
      const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(1 << 16, request.stream_limit - old));
      bytes.resize(old + wanted);
      ssize_t got;
      do got = ::read(request.stream_fd, bytes.data() + old, wanted);
      while (got < 0 && errno == EINTR);
      bytes.resize(old + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
      if (got < 0) return -2;
      ended = got == 0;
    }
    return at < bytes.size() ? bytes[at++] : -1;
  };
  const auto skip = [&](std::uint64_t count) {
    for (; count > 0; --count)
      if (const int b = next(); b < 0) return b;
    return 0;
  };
  const auto skip_blocks = [&]() {
    for (;;) {
      const int size = next();
      if (size <= 0) return size;
      if (const int b = skip(static_cast<std::uint64_t>(size)); b < 0) return b;
    }
  };
  // Signature and size, the flags, background and aspect, the colour table.
  int b = skip(10);
  const int screen = b < 0 ? b : next();
  if (screen >= 0) b = skip(2);
  if (b >= 0) b = screen < 0 ? screen : (screen & 0x80) ? skip(3u << ((screen & 7) + 1)) : 0;
  while (b >= 0) {
    const int kind = next();
    if (kind == 0x21) {
      b = next();
      if (b >= 0) b = skip_blocks();
    } else if (kind == 0x2C) {
      b = skip(8);
      const int packed = b < 0 ? b : next();
      b = packed < 0 ? packed : (packed & 0x80) ? skip(3u << ((packed & 7) + 1)) : 0;
      if (b >= 0) b = next();  // the LZW code size
      if (b >= 0) b = skip_blocks();
    } else {
      b = kind < 0 ? kind : -1;  // the trailer, or no more blocks to follow
    }
  }
  bytes.resize(std::min(bytes.size(), at));
  return b != -2;
}

// Whether the first frame of a GIF ends before its pixels do: its LZW codes
// are counted (not decoded) until they make every pixel of the frame, or end.
// The GIF decoder would fill such a frame in without a word, so that a file
// of a few bytes stands for a picture of any size. Anything it cannot follow
// (a bad code) is left to the decoder to judge.
bool GifFrameCutShort(const cli::DecodeRequest& request, int fd) {
  std::vector<std::uint8_t> buffer(1 << 16);
  std::uint64_t buffer_at = 0;
  std::size_t buffer_size = 0, at = 0;
  bool ended = false;
  const auto next = [&]() -> int {
    if (at == buffer_size) {
      if (ended) return -1;
      buffer_at += buffer_size;
      buffer_size = ReadAt(request, fd, buffer_at, buffer);
      at = 0;
      if (buffer_size == 0) {
        ended = true;
        return -1;
      }
    }
    return buffer[at++];
  };
  const auto skip = [&](std::uint64_t count) {
    for (; count > 0; --count)
      if (next() < 0) return false;
    return true;
  };
  const auto skip_blocks = [&]() {
    for (int size; (size = next()) > 0;)
      if (!skip(static_cast<std::uint64_t>(size))) return false;
    return true;
  };
  const auto read = [&](std::span<std::uint8_t> bytes) {
    for (auto& byte : bytes) {
      const int b = next();
      if (b < 0) return false;
      byte = static_cast<std::uint8_t>(b);
    }
    return true;
  };
  // Header and logical screen: 13 bytes, the colour table after.
  std::uint8_t screen[13];
  if (!read(screen)) return false;
  if ((screen[10] & 0x80) && !skip(3u << ((screen[10] & 7) + 1))) return false;
  for (;;) {
    const int kind = next();
    if (kind == 0x21) {  // an extension: its label, then blocks
      if (next() < 0 || !skip_blocks()) return false;
      continue;
    }
    if (kind != 0x2C) return false;  // no frame (the decoder says so) or not followed
    std::uint8_t frame[9];
    if (!read(frame)) return true;
    if ((frame[8] & 0x80) && !skip(3u << ((frame[8] & 7) + 1))) return true;
    const std::uint64_t pixels = std::uint64_t{static_cast<std::uint32_t>(frame[4] | frame[5] << 8)} *
                                 static_cast<std::uint32_t>(frame[6] | frame[7] << 8);
    const int min_size = next();
    if (min_size < 0) return pixels > 0;
    if (min_size < 1 || min_size > 11) return false;
    // The codes, bits from the lowest, across the data's sub-blocks.
    const int clear = 1 << min_size, end_code = clear + 1;
    std::vector<std::uint32_t> lengths(4096, 1);
    int code_size = min_size + 1, next_code = clear + 2, previous = -1;
    std::uint32_t bits = 0;
    int bit_count = 0, block_left = 0;
    std::uint64_t made = 0;
    while (made < pixels) {
      while (bit_count < code_size) {
        if (block_left == 0) {
          block_left = next();
          if (block_left <= 0) return true;  // the data ends here
        }
        const int b = next();
        if (b < 0) return true;
        --block_left;
        bits |= static_cast<std::uint32_t>(b) << bit_count;
        bit_count += 8;
      }
      const int code = static_cast<int>(bits & ((1u << code_size) - 1));
      bits >>= code_size;
      bit_count -= code_size;
      if (code == clear) {
        code_size = min_size + 1;
        next_code = clear + 2;
        previous = -1;
        continue;
      }
      if (code == end_code) return true;
      if (previous < 0) {
        if (code >= next_code) return false;
        made += lengths[static_cast<std::size_t>(code)];
        previous = code;
        continue;
      }
      if (code > next_code || (code == next_code && next_code >= 4096)) return false;
      const std::uint32_t added = lengths[static_cast<std::size_t>(previous)] + 1;
      made += code == next_code ? added : lengths[static_cast<std::size_t>(code)];
      if (next_code < 4096) {
        lengths[static_cast<std::size_t>(next_code++)] = added;
        if (next_code == (1 << code_size) && code_size < 12) ++code_size;
      }
      previous = code;
    }
    return false;
  }
}

std::int32_t PixelsPerMetre(double pixels_per_millimetre) {
  const double ppm = pixels_per_millimetre * 1000.0;
  if (!(ppm > 0) || ppm > 2147483647.0) return 0;
  return static_cast<std::int32_t>(ppm + 0.5);
}

#if defined(__x86_64__)
// Five pixels a step with one shuffle, where the processor has SSSE3: 16
// bytes are read and written, the 16th the first of the next pixel, which
// the next step writes again (so the loop stops one pixel short of the end).
__attribute__((target("ssse3"))) std::int32_t SwapRedBlueSsse3(const std::uint8_t* in, std::uint8_t* out,
                                                               std::int32_t pixels) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  std::int32_t x = 0;
  for (; x + 6 <= pixels; x += 5) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + std::ptrdiff_t{x} * 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + std::ptrdiff_t{x} * 3), _mm_shuffle_epi8(v, order));
  }
  return x;
}
#endif

// Red-green-blue pixels to blue-green-red, or back (`in` and `out` apart).
void SwapRedBlue(const std::uint8_t* in, std::uint8_t* out, std::int32_t pixels) {
  std::int32_t x = 0;
#if defined(__x86_64__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) x = SwapRedBlueSsse3(in, out, pixels);
#endif
  for (in += std::ptrdiff_t{x} * 3, out += std::ptrdiff_t{x} * 3; x < pixels; ++x, in += 3, out += 3) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
  }
}

// One row of `bands` channels of T (the last of 2 or 4 is alpha) to blue,
// green, red, laid over the background and rounded to 8 bits.
template <typename T>
void ToBgr(const T* in, int bands, std::int32_t width, const std::uint8_t background[3], std::uint8_t* out) {
  constexpr std::uint64_t kMax = std::numeric_limits<T>::max();
  if constexpr (kMax == 255) {
    // The common cases, opaque 8-bit colour and grey, without arithmetic.
    if (bands == 3) return SwapRedBlue(in, out, width);
    if (bands == 1) {
      for (std::int32_t x = 0; x < width; ++x, ++in, out += 3) out[0] = out[1] = out[2] = in[0];
      return;
    }
  }
  const bool alpha = bands == 2 || bands == 4;
  const bool grey = bands <= 2;
  for (std::int32_t x = 0; x < width; ++x, in += bands, out += 3) {
    const std::uint64_t a = alpha ? in[bands - 1] : kMax;
    for (int c = 0; c < 3; ++c) {
      const std::uint64_t value = in[grey ? 0 : 2 - c];  // out is blue, green, red
      const std::uint64_t under = background[2 - c] * (kMax / 255);
      // Over the background, rounded, in the input's depth; then to 8 bits, rounded.
      const std::uint64_t laid = (value * a + under * (kMax - a) + kMax / 2) / kMax;
      out[c] = static_cast<std::uint8_t>(kMax == 255 ? laid : (laid * 255 + kMax / 2) / kMax);
    }
  }
}

CodecResult Fail(CodecStatus status, const char* format = "") {
  vips_error_clear();
  CodecResult result;
  result.status = status;
  result.format = format;
  return result;
}

// A failure of the library, told apart by the one channel it reports
// through, its error text: a resource it could not get is named as such,
// anything else is `otherwise` (damaged data, for a reader).
CodecResult LibraryFailure(CodecStatus otherwise, const char* format = "") {
  std::string text = vips_error_buffer();
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto has = [&text](const char* part) { return text.find(part) != std::string::npos; };
  CodecResult result = Fail(otherwise, format);
  if (has("out of memory") || has("insufficient memory") || has("cannot allocate memory") ||
      (has("memory") && has("alloc"))) {
    result.status = CodecStatus::OutOfMemory;
  } else if (has("thread")) {
    // libvips reports only that a thread could not be made; the system's
    // reason for that is a limit on processes or memory.
    result.status = CodecStatus::NoThread;
    result.error_code = EAGAIN;
  }
  return result;
}

// libvips decodes a picture that is to be turned into a temporary file of
// its own in $TMPDIR (else /tmp) once it is larger than its threshold; a
// folder that is missing, closed or too small would fail that decode as if
// the data were damaged. Found before, from the header: the system's reason
// and the folder, or error_code 0.
CodecResult TemporaryFolderRefuses(const VipsImage* image) {
  CodecResult result;
  const std::uint64_t bytes = std::uint64_t{static_cast<std::uint32_t>(image->Xsize)} *
                              static_cast<std::uint32_t>(image->Ysize) * static_cast<std::uint32_t>(image->Bands) *
                              vips_format_sizeof(image->BandFmt);
  if (bytes <= vips_get_disc_threshold()) return result;
  const char* dir = std::getenv("TMPDIR");
  const std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  struct statvfs room {};
  int error = 0;
  if (::statvfs(folder.c_str(), &room) != 0 || ::access(folder.c_str(), W_OK | X_OK) != 0)
    error = errno;
  else if (std::uint64_t{room.f_bavail} * room.f_frsize < bytes)
    error = ENOSPC;
  if (error != 0) {
    result.status = CodecStatus::Failed;
    result.error_code = error;
    result.error_path = folder;
  }
  return result;
}

// `image` replaced by what `make` makes of it: false, with `image` kept,
// when that fails. The new handle is read only once the call has returned.
template <typename Make>
bool Replace(ImagePtr& image, Make make) {
  VipsImage* next = nullptr;
  if (make(image.get(), &next) != 0) return false;
  image.reset(next);
  return true;
}

// What sRGB is, as lcms has it: its colorants and, for each 8-bit level, the
// level that its curve and the inverse of sRGB's give back.
struct SrgbReference {
  std::array<cmsCIEXYZ, 3> colorants{};
  cmsToneCurve* inverse = nullptr;

  SrgbReference() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const cmsTagSignature tags[] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int i = 0; i < 3; ++i)
      if (const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb, tags[i]))) colorants[i] = *xyz;
    if (const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(srgb, cmsSigRedTRCTag)))
      inverse = cmsReverseToneCurve(curve);
    cmsCloseProfile(srgb);
  }
};

// Whether a profile is sRGB in all but its bytes (the sRGB profiles cameras
// and programs embed), so that converting through it would change no level:
// such pictures, like untagged ones, are taken as they are.
bool IsSrgbProfile(const void* data, std::size_t size) {
  static const SrgbReference reference;
  if (!reference.inverse || size > std::numeric_limits<cmsUInt32Number>::max()) return false;
  cmsHPROFILE profile = cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(size));
  if (!profile) return false;
  bool same = cmsGetColorSpace(profile) == cmsSigRgbData && cmsIsMatrixShaper(profile);
  const cmsTagSignature colorant_tags[] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
  const cmsTagSignature curve_tags[] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  for (int i = 0; same && i < 3; ++i) {
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, colorant_tags[i]));
    const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, curve_tags[i]));
    same = xyz && curve;
    if (!same) break;
    const cmsCIEXYZ& want = reference.colorants[static_cast<std::size_t>(i)];
    same = std::abs(xyz->X - want.X) < 0.002 && std::abs(xyz->Y - want.Y) < 0.002 && std::abs(xyz->Z - want.Z) < 0.002;
    for (int level = 0; same && level < 256; ++level) {
      const float v = static_cast<float>(level) / 255.0f;
      same = std::abs(cmsEvalToneCurveFloat(reference.inverse, cmsEvalToneCurveFloat(curve, v)) - v) < 0.4f / 255.0f;
    }
  }
  cmsCloseProfile(profile);
  return same;
}

bool Is(VipsInterpretation kind, std::initializer_list<VipsInterpretation> kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// Through an ICC transform into sRGB, relative colorimetric, at the input's
// depth: from the embedded profile, or (none given) libvips' built-in
// profile for the image's kind (CMYK: its built-in CMYK profile).
bool IccToSrgb(ImagePtr& image, bool embedded) {
  const int depth = image->BandFmt == VIPS_FORMAT_USHORT ? 16 : 8;
  return Replace(image, [&](VipsImage* in, VipsImage** out) {
    return vips_icc_transform(in, out, "srgb", "embedded", embedded ? TRUE : FALSE, "intent", VIPS_INTENT_RELATIVE,
                              "depth", depth, nullptr);
  });
}

// The picture as 8- or 16-bit grey or sRGB, alone or with one alpha band, in
// the colours the file means: sRGB and untagged 8- and 16-bit pictures as
// they are, anything else through its profile or colour space.
bool ToPlainColour(ImagePtr& image) {
  if (image->Coding != VIPS_CODING_NONE &&
      !Replace(image, [](VipsImage* in, VipsImage** out) { return vips_image_decode(in, out); }))
    return false;
  const VipsInterpretation kind = vips_image_guess_interpretation(image.get());
  const bool plain = Is(
      kind, {VIPS_INTERPRETATION_sRGB, VIPS_INTERPRETATION_RGB16, VIPS_INTERPRETATION_B_W, VIPS_INTERPRETATION_GREY16});
  // Profiles describe device values: integers of a device colour space.
  const bool device = (image->BandFmt == VIPS_FORMAT_UCHAR || image->BandFmt == VIPS_FORMAT_USHORT) &&
                      (plain || kind == VIPS_INTERPRETATION_CMYK);
  const void* icc = nullptr;
  std::size_t icc_size = 0;
  const bool tagged = device && vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME) != 0 &&
                      vips_image_get_blob(image.get(), VIPS_META_ICC_NAME, &icc, &icc_size) == 0;
  bool converted = false;
  if (tagged && !(plain && IsSrgbProfile(icc, icc_size))) {
    converted = IccToSrgb(image, true);
    // A profile that does not fit the pixels (an RGB profile on grey) is
    // ignored, as the pictures' viewers ignore it.
    if (!converted) vips_error_clear();
  }
  if (!converted && kind == VIPS_INTERPRETATION_CMYK) {
    if (!IccToSrgb(image, false)) return false;
  } else if (!converted && !plain) {
    // Lab, XYZ, linear-light float (scRGB) and the rest: by their definitions.
    if (!Replace(image, [](VipsImage* in, VipsImage** out) {
          return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
        }))
      return false;
  }
  if (image->BandFmt != VIPS_FORMAT_UCHAR && image->BandFmt != VIPS_FORMAT_USHORT &&
      !Replace(image, [](VipsImage* in, VipsImage** out) { return vips_cast(in, out, VIPS_FORMAT_UCHAR, nullptr); }))
    return false;
  // Colour and at most one alpha band: of extra channels (a TIFF's), the
  // first is its alpha.
  const int colour = image->Bands >= 3 ? 3 : 1;
  if (image->Bands > colour + 1 && !Replace(image, [colour](VipsImage* in, VipsImage** out) {
        return vips_extract_band(in, out, 0, "n", colour + 1, nullptr);
      }))
    return false;
  return true;
}

// The input's metadata, as the output is to carry it.
cli::PictureMetadata MetadataOf(VipsImage* image) {
  cli::PictureMetadata metadata;
  const auto take = [image](const char* name, std::string& into) {
    const void* data = nullptr;
    std::size_t size = 0;
    if (vips_image_get_typeof(image, name) != 0 && vips_image_get_blob(image, name, &data, &size) == 0 && data)
      into.assign(static_cast<const char*>(data), size);
  };
  take(VIPS_META_EXIF_NAME, metadata.exif);
  take(VIPS_META_XMP_NAME, metadata.xmp);
  take(VIPS_META_IPTC_NAME, metadata.iptc);
  vips_error_clear();
  return metadata;
}

// A picture is worked on the calling thread alone (-j 1, or a share of one
// thread in a batch): no thread of the library's own is started for it.
bool one_thread = false;

// Decoded strips into the target's blue, green, red rows.
struct RowSink {
  cli::DecodeTarget* target;
  std::int32_t width;
  int bands;
  bool wide;
  std::uint8_t background[3];
  bool write_failed = false;

  static int Take(VipsRegion* region, VipsRect* area, void* a) {
    auto& sink = *static_cast<RowSink*>(a);
    const cli::BgrRows rows = sink.target->StripRows(area->top, area->height);
    if (!rows.top) {
      sink.write_failed = true;
      return -1;
    }
    for (int y = area->top; y < area->top + area->height; ++y) {
      const VipsPel* in = VIPS_REGION_ADDR(region, 0, y);
      std::uint8_t* out = rows.top + rows.step * (y - area->top);
      if (sink.wide)
        ToBgr(reinterpret_cast<const std::uint16_t*>(in), sink.bands, sink.width, sink.background, out);
      else
        ToBgr(reinterpret_cast<const std::uint8_t*>(in), sink.bands, sink.width, sink.background, out);
    }
    HandedOver(&sink);
    if (sink.target->StripDone(area->top, area->height)) return 0;
    sink.write_failed = true;
    return -1;
  }
};

CodecResult Decode(const cli::DecodeRequest& request, cli::DecodeTarget& target) {
  int fd = -1;
  if (request.path) {
    fd = ::open(request.path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      CodecResult result = Fail(CodecStatus::Failed);
      result.error_code = errno;
      return result;
    }
  }
  struct CloseFd {
    int fd;
    ~CloseFd() {
      if (fd >= 0) ::close(fd);
    }
  } close_fd{fd};

  // A GIF from a pipe is read whole first, and then as bytes in memory.
  std::vector<std::uint8_t> gif_bytes;
  cli::DecodeRequest gif_request;
  const char* signature = request.path ? nullptr : FormatOfSignature(request.data);
  if (request.stream_fd >= 0 && signature && std::string_view(signature) == "GIF") {
    if (!ReadGifStream(request, gif_bytes)) return Fail(CodecStatus::TooLarge);
    gif_request = request;
    gif_request.data = gif_bytes;
    gif_request.stream_fd = -1;
    return Decode(gif_request, target);
  }
  // A stream is read once: its one source serves every look at it.
  const bool stream = !request.path && request.stream_fd >= 0;
  StreamReader reader{&request, request.stream_limit};
  SourcePtr stream_source(stream ? NewStreamSource(reader) : nullptr);
  if (stream && !stream_source) return LibraryFailure(CodecStatus::Failed);
  const auto over_limit = [] { return Fail(CodecStatus::TooLarge); };

  const char* format = nullptr;
  {
    SourcePtr source(stream ? nullptr : NewSource(request, fd, {}));
    if (!stream && !source) return LibraryFailure(CodecStatus::Failed);
    const char* loader = vips_foreign_find_load_source(stream ? stream_source.get() : source.get());
    format = loader ? FormatOfLoader(loader) : nullptr;
  }
  if (reader.over_limit) return over_limit();
  if (!format) {
    // No loader takes it: a format's damaged data if it starts as one.
    vips_error_clear();
    std::uint8_t head[16] = {};
    format = FormatOfSignature({head, ReadAt(request, fd, 0, head)});
    return Fail(format ? CodecStatus::Damaged : CodecStatus::NotAPicture, format ? format : "");
  }
  const std::string_view name = format;
  if (stream && name == "WebP" && request.data.size() >= 8) {
    // RIFF: 8 bytes, then as many as its size field says, padded to even.
    const std::span<const std::uint8_t> h = request.data;
    const std::uint64_t size = h[4] | h[5] << 8 | h[6] << 16 | std::uint64_t{h[7]} << 24;
    reader.end = std::min(reader.end, 8 + size + (size & 1));
  }
  reader.jpeg = stream && name == "JPEG";
  const std::vector<std::uint8_t> replaced =
      !stream && name == "JPEG" ? WithEndMarker(request, fd) : std::vector<std::uint8_t>();

  // Read in order, row by row, unless the picture must be turned: that
  // reads it whole first.
  const auto load = [&](VipsAccess access) {
    SourcePtr own;
    if (!stream) {
      if (fd >= 0) ::lseek(fd, 0, SEEK_SET);
      own.reset(NewSource(request, fd, replaced));
    }
    VipsSource* source = stream ? stream_source.get() : own.get();
    // Data that ends before the pixels do is refused, not filled in. A JPEG
    // cut short ends in a warning only, with its end marker (put back or
    // not): "premature end of data segment".
    const VipsFailOn fail_on = name == "JPEG" ? VIPS_FAIL_ON_WARNING : VIPS_FAIL_ON_TRUNCATED;
    return ImagePtr(source ? vips_image_new_from_source(source, "", "access", access, "fail_on", fail_on, nullptr)
                           : nullptr);
  };
  ImagePtr image = load(VIPS_ACCESS_SEQUENTIAL);
  if (reader.over_limit) return over_limit();
  if (!image) return LibraryFailure(CodecStatus::Damaged, format);
  // The limit, from the header alone: no pixel is decoded and no memory for
  // them asked for before it.
  const int orientation = vips_image_get_orientation(image.get());
  const std::uint64_t pixels =
      std::uint64_t{static_cast<std::uint32_t>(image->Xsize)} * static_cast<std::uint32_t>(image->Ysize);
  if (request.max_pixels != 0 && pixels > request.max_pixels) {
    CodecResult result = Fail(CodecStatus::TooManyPixels, format);
    const bool turned = orientation >= 5 && orientation <= 8;
    result.width = turned ? image->Ysize : image->Xsize;
    result.height = turned ? image->Xsize : image->Ysize;
    return result;
  }
  if (name == "GIF" && !stream && GifFrameCutShort(request, fd)) return Fail(CodecStatus::Damaged, format);
  if (orientation > 1) {
    image = load(VIPS_ACCESS_RANDOM);
    if (reader.over_limit) return over_limit();
    if (!image) return LibraryFailure(CodecStatus::Damaged, format);
    if (CodecResult refused = TemporaryFolderRefuses(image.get()); refused.error_code != 0) {
      refused.format = format;
      return refused;
    }
    if (!Replace(image, [](VipsImage* in, VipsImage** out) { return vips_autorot(in, out, nullptr); }))
      return LibraryFailure(CodecStatus::Damaged, format);
  }
  cli::PictureMetadata metadata = MetadataOf(image.get());
  // libvips' TIFF reader keeps no EXIF (exiv2 reads it), and its IPTC as
  // bare records, which the JPEG writer would put out unwrapped.
  if (std::string_view(format) == "TIFF") {
    if (metadata.exif.empty()) metadata.exif = cli::ExifOfTiff(request.path, request.data);
    if (!metadata.iptc.empty()) metadata.iptc = cli::IptcAsPhotoshopBlock(metadata.iptc);
  }
  ImagePtr plain = std::move(image);
  if (!ToPlainColour(plain)) return LibraryFailure(CodecStatus::Damaged, format);

  cli::PictureInfo info;
  info.width = plain->Xsize;
  info.height = plain->Ysize;
  info.x_pixels_per_metre = PixelsPerMetre(plain->Xres);
  info.y_pixels_per_metre = PixelsPerMetre(plain->Yres);
  target.Allocate(info, metadata);
  RowSink sink{&target,
               info.width,
               plain->Bands,
               plain->BandFmt == VIPS_FORMAT_USHORT,
               {request.red, request.green, request.blue}};
  if (one_thread) {
    RegionPtr region(vips_region_new(plain.get()));
    if (!region) return LibraryFailure(CodecStatus::Failed, format);
    constexpr int kStripRows = 64;
    for (int y0 = 0; y0 < info.height; y0 += kStripRows) {
      VipsRect strip{0, y0, info.width, std::min(kStripRows, info.height - y0)};
      if (vips_region_prepare(region.get(), &strip) != 0)
        return reader.over_limit ? over_limit() : LibraryFailure(CodecStatus::Damaged, format);
      if (RowSink::Take(region.get(), &strip, &sink) != 0) return Fail(CodecStatus::WriteFailed, format);
    }
  } else if (const int failed = vips_sink_disc(plain.get(), &RowSink::Take, &sink); TakenOver(&sink), failed != 0) {
    // libvips' own way out of a pipeline: strips in order, computed on its
    // worker threads while the one before is taken on its writing thread.
    if (sink.write_failed) return Fail(CodecStatus::WriteFailed, format);
    if (reader.over_limit) return over_limit();
    return LibraryFailure(CodecStatus::Damaged, format);
  }
  CodecResult result;
  result.format = format;
  result.metadata = std::move(metadata);
  return result;
}

// Rows handed to libvips on demand, blue-green-red turned to red-green-blue,
// so that no second copy of the picture is made.
void CopyRgb(VipsRegion* out, const VipsRect& r, int y, const std::uint8_t* row) {
  SwapRedBlue(row + std::ptrdiff_t{r.left} * 3, VIPS_REGION_ADDR(out, r.left, y), r.width);
}

int GenerateRows(VipsRegion* out, void*, void* a, void*, gboolean*) {
  const auto& request = *static_cast<const cli::EncodeRequest*>(a);
  TakenOver(&request);
  const VipsRect& r = out->valid;
  if (!request.source) {
    for (int y = r.top; y < r.top + r.height; ++y) CopyRgb(out, r, y, request.top + request.step * y);
    return 0;
  }
  // From the source as its rows come, in runs that lie together.
  for (int y = r.top; y < r.top + r.height;) {
    cli::BgrRows rows;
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
void SetMetadata(VipsImage* image, const cli::EncodeRequest& request) {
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
  put(VIPS_META_IPTC_NAME, request.metadata->iptc);
  vips_image_set_int(image, VIPS_META_ORIENTATION, 1);
}

// libvips' WebP writer adds an EXIF chunk of its own (orientation,
// resolution) even when told to strip: made in memory, as it is anyway,
// and written without that chunk.
template <typename Write>
int WriteStrippedWebp(VipsImage* image, const cli::EncodeRequest& request, const Write& write) {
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

CodecResult Encode(const cli::EncodeRequest& request) {
  HandedOver(&request);
  ImagePtr image(vips_image_new());
  vips_image_init_fields(image.get(), request.info.width, request.info.height, 3, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                         VIPS_INTERPRETATION_sRGB, PixelsPerMillimetre(request.info.x_pixels_per_metre),
                         PixelsPerMillimetre(request.info.y_pixels_per_metre));
  if (vips_image_pipelinev(image.get(), VIPS_DEMAND_STYLE_THINSTRIP, nullptr) != 0 ||
      vips_image_generate(image.get(), nullptr, GenerateRows, nullptr, const_cast<cli::EncodeRequest*>(&request),
                          nullptr) != 0)
    return LibraryFailure(CodecStatus::Failed);
  SetMetadata(image.get(), request);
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
    switch (carries_exif || carries_iptc ? cli::AddMetadata(bytes, *request.metadata, write, written)
                                         : cli::MetadataAdded::Unreadable) {
      case cli::MetadataAdded::Yes:
        return written ? 0 : -1;
      case cli::MetadataAdded::OutOfMemory:
        out_of_memory = true;
        return -1;
      case cli::MetadataAdded::Unreadable:
        break;
    }
    return write(bytes) ? 0 : -1;
  };
  int failed = 0;
  switch (request.format) {
    case cli::OutputFormat::Png:
      // IPTC stays out: PNG holds it only in a legacy text chunk, which
      // exiv2 writes by moving the EXIF out of its standard eXIf chunk too.
      failed = vips_pngsave_target(image.get(), target.get(), "compression", 6, "strip", request.strip, nullptr);
      break;
    case cli::OutputFormat::Jpeg:
      // Full-resolution colour at every quality: chroma subsampling (4:2:0)
      // greys the one- and two-pixel colour columns of stripe art.
      failed = vips_jpegsave_target(image.get(), target.get(), "Q", request.quality, "subsample_mode",
                                    VIPS_FOREIGN_SUBSAMPLE_OFF, "strip", request.strip, nullptr);
      break;
    case cli::OutputFormat::Tiff:
      if (!carries_exif && !carries_iptc && ::lseek(request.fd, 0, SEEK_CUR) >= 0) {
        failed = vips_tiffsave_target(image.get(), target.get(), nullptr);
      } else {
        // libtiff goes back to write its directory, which a pipe cannot
        // take (its bytes would be lost without a word), and libvips writes
        // no EXIF or IPTC into TIFF: made in memory, then completed.
        void* buffer = nullptr;
        std::size_t size = 0;
        failed = vips_tiffsave_buffer(image.get(), &buffer, &size, nullptr);
        if (failed == 0) failed = write_completed(buffer, size);
        g_free(buffer);
      }
      break;
    case cli::OutputFormat::Webp:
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
    case cli::OutputFormat::Bmp:
      return Fail(CodecStatus::Failed);
  }
  if (failed != 0) {
    if (out_of_memory) return Fail(CodecStatus::OutOfMemory);
    if (const int code = writer.error.load()) {
      CodecResult result = Fail(CodecStatus::WriteFailed);
      result.error_code = code;
      return result;
    }
    return LibraryFailure(CodecStatus::WriteFailed);
  }
  return {};
}

void SetThreads(int threads) {
  one_thread = threads == 1;
  if (threads > 0) vips_concurrency_set(threads);
}

void ShutDown() {
  vips_shutdown();
  cli::ShutDownMetadataWriter();
}

const cli::ImageCodec kCodec{&Recognise, &Decode, &Encode, &SetThreads, &ShutDown};

}  // namespace

// libheif's AV1 decoder, dav1d, prints its complaints about damaged data on
// standard error through its default logger, which libheif leaves in place.
// libheif takes dav1d's settings through this function: as this module
// comes before libdav1d in the order its libraries' symbols are looked up
// in, the call passes here and leaves with no logger (none: dav1d logs
// nothing). The tool reports the failure in its own line.
extern "C" __attribute__((visibility("default"))) void dav1d_default_settings(Dav1dSettings* settings) {
  using Real = void (*)(Dav1dSettings*);
  static const Real real = [] {
    // libdav1d is loaded by then, as a library of libheif's.
    const std::string name = "libdav1d.so." + std::to_string(DAV1D_API_VERSION_MAJOR);
    void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
    return library ? reinterpret_cast<Real>(::dlsym(library, "dav1d_default_settings")) : nullptr;
  }();
  if (real) {
    real(settings);
  } else {
    // Not reached while libheif runs dav1d; were it, dav1d refuses settings
    // without its allocator rather than run on these.
    *settings = Dav1dSettings{};
  }
  settings->logger.callback = nullptr;
}

extern "C" __attribute__((visibility("default"))) const cli::ImageCodec* quellmark_image_codec() {
  static const bool initialised = Initialise();
  return initialised ? &kCodec : nullptr;
}
