// The libvips module of quellmark-cli (see image_codec.h): pictures in the
// formats other than BMP, read into and written from plain 24-bit rows.
#include <fcntl.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <limits>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "cli/image_codec.h"

namespace {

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
GLogWriterOutput DropStructuredLog(GLogLevelFlags, const GLogField*, gsize, gpointer) {
  return G_LOG_WRITER_HANDLED;
}

bool Initialise() {
  g_log_set_writer_func(DropStructuredLog, nullptr, nullptr);
  g_log_set_default_handler(DropLogMessage, nullptr);
  for (const char* domain : {"VIPS", "GLib", "GLib-GObject", "GLib-GIO"})
    g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                      DropLogMessage, nullptr);
  if (VIPS_INIT("quellmark-cli") != 0) return false;
  // Each picture is read and written once: caching operations only holds memory.
  vips_cache_set_max(0);
  vips_leak_set(FALSE);
  return true;
}

// The formats read, by the loader libvips finds for the content.
const char* FormatOfLoader(std::string_view loader) {
  constexpr std::pair<std::string_view, const char*> kLoaders[] = {
      {"VipsForeignLoadPng", "PNG"},   {"VipsForeignLoadJpeg", "JPEG"},   {"VipsForeignLoadTiff", "TIFF"},
      {"VipsForeignLoadWebp", "WebP"}, {"VipsForeignLoadNsgif", "GIF"},   {"VipsForeignLoadGif", "GIF"},
      {"VipsForeignLoadHeif", "HEIF"},
  };
  for (const auto& [prefix, name] : kLoaders)
    if (loader.starts_with(prefix)) return name;
  return nullptr;
}

const char* Recognise(std::span<const std::uint8_t> head) {
  const char* loader = vips_foreign_find_load_buffer(head.data(), head.size());
  vips_error_clear();
  return loader ? FormatOfLoader(loader) : nullptr;
}

VipsSource* NewSource(const cli::DecodeRequest& request, int fd) {
  if (request.path) return vips_source_new_from_descriptor(fd);
  return vips_source_new_from_memory(request.data.data(), request.data.size());
}

std::int32_t PixelsPerMetre(double pixels_per_millimetre) {
  const double ppm = pixels_per_millimetre * 1000.0;
  if (!(ppm > 0) || ppm > 2147483647.0) return 0;
  return static_cast<std::int32_t>(ppm + 0.5);
}

// One row of `bands` channels of T (the last of 2 or 4 is alpha) to blue,
// green, red, laid over the background and rounded to 8 bits.
template <typename T>
void ToBgr(const T* in, int bands, std::int32_t width, const std::uint8_t background[3], std::uint8_t* out) {
  constexpr std::uint64_t kMax = std::numeric_limits<T>::max();
  if constexpr (kMax == 255) {
    // The common cases, opaque 8-bit colour and grey, without arithmetic.
    if (bands == 3) {
      for (std::int32_t x = 0; x < width; ++x, in += 3, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
      return;
    }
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

// The picture as 8- or 16-bit grey or sRGB, with or without alpha.
VipsImage* ToPlainColour(VipsImage* in) {
  VipsImage* current = in;
  g_object_ref(current);
  const auto step = [&current](int failed, VipsImage* next) {
    g_object_unref(current);
    current = failed ? nullptr : next;
    return current != nullptr;
  };
  VipsImage* next = nullptr;
  if (current->Coding != VIPS_CODING_NONE && !step(vips_image_decode(current, &next), next)) return nullptr;
  const VipsInterpretation interpretation = vips_image_guess_interpretation(current);
  const bool plain = interpretation == VIPS_INTERPRETATION_sRGB || interpretation == VIPS_INTERPRETATION_RGB16 ||
                     interpretation == VIPS_INTERPRETATION_B_W || interpretation == VIPS_INTERPRETATION_GREY16;
  if (!plain && !step(vips_colourspace(current, &next, VIPS_INTERPRETATION_sRGB, nullptr), next)) return nullptr;
  if (current->BandFmt != VIPS_FORMAT_UCHAR && current->BandFmt != VIPS_FORMAT_USHORT &&
      !step(vips_cast(current, &next, VIPS_FORMAT_UCHAR, nullptr), next))
    return nullptr;
  const bool alpha = vips_image_hasalpha(current);
  const int colour_bands = current->Bands - (alpha ? 1 : 0);
  if (colour_bands != 1 && colour_bands != 3) {
    // Extra channels (a second alpha, a CMYK leftover): the colour and alpha only.
    const int keep = colour_bands > 3 ? 3 : 1;
    VipsImage* colour = nullptr;
    if (!step(vips_extract_band(current, &colour, 0, "n", keep, nullptr), colour)) return nullptr;
  }
  return current;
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
      if (sink.wide) ToBgr(reinterpret_cast<const std::uint16_t*>(in), sink.bands, sink.width, sink.background, out);
      else ToBgr(reinterpret_cast<const std::uint8_t*>(in), sink.bands, sink.width, sink.background, out);
    }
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

  const char* format = nullptr;
  {
    SourcePtr source(NewSource(request, fd));
    if (!source) return Fail(CodecStatus::Failed);
    const char* loader = vips_foreign_find_load_source(source.get());
    format = loader ? FormatOfLoader(loader) : nullptr;
    if (!format) return Fail(CodecStatus::NotAPicture);
  }

  // Read in order, row by row, unless the picture must be turned: that
  // reads it whole first.
  const auto load = [&](VipsAccess access) {
    if (fd >= 0) ::lseek(fd, 0, SEEK_SET);
    SourcePtr source(NewSource(request, fd));
    return ImagePtr(source ? vips_image_new_from_source(source.get(), "", "access", access, "fail_on",
                                                        VIPS_FAIL_ON_ERROR, nullptr)
                           : nullptr);
  };
  ImagePtr image = load(VIPS_ACCESS_SEQUENTIAL);
  if (!image) return Fail(CodecStatus::Damaged, format);
  if (vips_image_get_orientation(image.get()) > 1) {
    image = load(VIPS_ACCESS_RANDOM);
    VipsImage* turned = nullptr;
    if (!image || vips_autorot(image.get(), &turned, nullptr) != 0) return Fail(CodecStatus::Damaged, format);
    image.reset(turned);
  }
  ImagePtr plain(ToPlainColour(image.get()));
  if (!plain) return Fail(CodecStatus::Damaged, format);

  cli::PictureInfo info;
  info.width = plain->Xsize;
  info.height = plain->Ysize;
  info.x_pixels_per_metre = PixelsPerMetre(plain->Xres);
  info.y_pixels_per_metre = PixelsPerMetre(plain->Yres);
  target.Allocate(info);
  RowSink sink{&target, info.width, plain->Bands, plain->BandFmt == VIPS_FORMAT_USHORT,
               {request.red, request.green, request.blue}};
  if (one_thread) {
    RegionPtr region(vips_region_new(plain.get()));
    if (!region) return Fail(CodecStatus::Failed, format);
    constexpr int kStripRows = 64;
    for (int y0 = 0; y0 < info.height; y0 += kStripRows) {
      VipsRect strip{0, y0, info.width, std::min(kStripRows, info.height - y0)};
      if (vips_region_prepare(region.get(), &strip) != 0) return Fail(CodecStatus::Damaged, format);
      if (RowSink::Take(region.get(), &strip, &sink) != 0) return Fail(CodecStatus::WriteFailed, format);
    }
  } else if (vips_sink_disc(plain.get(), &RowSink::Take, &sink) != 0) {
    // libvips' own way out of a pipeline: strips in order, computed on its
    // worker threads while the one before is taken on its writing thread.
    return Fail(sink.write_failed ? CodecStatus::WriteFailed : CodecStatus::Damaged, format);
  }
  CodecResult result;
  result.format = format;
  return result;
}

// Rows handed to libvips on demand, blue-green-red turned to red-green-blue,
// so that no second copy of the picture is made.
int GenerateRows(VipsRegion* out, void*, void* a, void*, gboolean*) {
  const auto& request = *static_cast<const cli::EncodeRequest*>(a);
  const VipsRect& r = out->valid;
  for (int y = r.top; y < r.top + r.height; ++y) {
    const std::uint8_t* in = request.top + request.step * y + std::ptrdiff_t{r.left} * 3;
    VipsPel* pixel = VIPS_REGION_ADDR(out, r.left, y);
    for (int x = 0; x < r.width; ++x, in += 3, pixel += 3) {
      pixel[0] = in[2];
      pixel[1] = in[1];
      pixel[2] = in[0];
    }
  }
  return 0;
}

double PixelsPerMillimetre(std::int32_t pixels_per_metre) {
  // No resolution given: 72 per inch, as most readers assume.
  return pixels_per_metre > 0 ? pixels_per_metre / 1000.0 : 72.0 / 25.4;
}

CodecResult Encode(const cli::EncodeRequest& request) {
  ImagePtr image(vips_image_new());
  vips_image_init_fields(image.get(), request.info.width, request.info.height, 3, VIPS_FORMAT_UCHAR,
                         VIPS_CODING_NONE, VIPS_INTERPRETATION_sRGB,
                         PixelsPerMillimetre(request.info.x_pixels_per_metre),
                         PixelsPerMillimetre(request.info.y_pixels_per_metre));
  if (vips_image_pipelinev(image.get(), VIPS_DEMAND_STYLE_THINSTRIP, nullptr) != 0 ||
      vips_image_generate(image.get(), nullptr, GenerateRows, nullptr, const_cast<cli::EncodeRequest*>(&request),
                          nullptr) != 0)
    return Fail(CodecStatus::Failed);
  TargetPtr target(vips_target_new_to_descriptor(request.fd));
  if (!target) return Fail(CodecStatus::WriteFailed);
  errno = 0;
  int failed = 0;
  switch (request.format) {
    case cli::OutputFormat::Png:
      failed = vips_pngsave_target(image.get(), target.get(), "compression", 6, nullptr);
      break;
    case cli::OutputFormat::Jpeg:
      failed = vips_jpegsave_target(image.get(), target.get(), "Q", request.quality, nullptr);
      break;
    case cli::OutputFormat::Tiff:
      failed = vips_tiffsave_target(image.get(), target.get(), nullptr);
      break;
    case cli::OutputFormat::Webp:
      failed = vips_webpsave_target(image.get(), target.get(), "Q", request.quality, nullptr);
      break;
    case cli::OutputFormat::Bmp:
      return Fail(CodecStatus::Failed);
  }
  if (failed != 0) {
    const int code = errno;
    CodecResult result = Fail(CodecStatus::WriteFailed);
    result.error_code = code;
    return result;
  }
  return {};
}

void SetThreads(int threads) {
  one_thread = threads == 1;
  if (threads > 0) vips_concurrency_set(threads);
}

void ShutDown() { vips_shutdown(); }

const cli::ImageCodec kCodec{&Recognise, &Decode, &Encode, &SetThreads, &ShutDown};

}  // namespace

extern "C" __attribute__((visibility("default"))) const cli::ImageCodec* quellmark_image_codec() {
  static const bool initialised = Initialise();
  return initialised ? &kCodec : nullptr;
}
