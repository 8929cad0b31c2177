#include "cli/codec/decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/codec/bgr_rows.h"
#include "cli/codec/colour.h"
#include "cli/codec/exiv2_metadata.h"
#include "cli/codec/frames.h"
#include "cli/codec/resource_probe.h"
#include "cli/codec/stream_ends.h"
#include "cli/codec/stream_source.h"
#include "cli/codec/tsan_handoff.h"
#include "cli/codec/vips_handles.h"

namespace cli::codec {
namespace {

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

std::int32_t PixelsPerMetre(double pixels_per_millimetre) {
  const double ppm = pixels_per_millimetre * 1000.0;
  if (!(ppm > 0) || ppm > 2147483647.0) return 0;
  return static_cast<std::int32_t>(ppm + 0.5);
}

// The input's metadata, as the output is to carry it.
PictureMetadata MetadataOf(VipsImage* image) {
  PictureMetadata metadata;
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

std::uint64_t PixelBytes(const VipsImage* image) {
  return std::uint64_t{static_cast<std::uint32_t>(image->Xsize)} * static_cast<std::uint32_t>(image->Ysize) *
         static_cast<std::uint32_t>(image->Bands) * static_cast<std::uint64_t>(vips_format_sizeof(image->BandFmt));
}

// A picture that is to be turned is decoded whole first, into a temporary
// file in $TMPDIR once it is larger than libvips' disc threshold; a folder
// that is missing, closed or too small would fail that decode part way.
// Found before, from the header.
CodecResult TemporaryFolderRefuses(std::uint64_t bytes) {
  CodecResult result;
  const char* folder = g_get_tmp_dir();
  struct stat about {};
  struct statvfs room {};
  int error = 0;
  if (::stat(folder, &about) != 0)
    error = errno;
  else if (!S_ISDIR(about.st_mode))
    error = ENOTDIR;
  else if (::statvfs(folder, &room) != 0 || ::access(folder, W_OK | X_OK) != 0)
    error = errno;
  else if (std::uint64_t{room.f_bavail} * room.f_frsize < bytes)
    error = ENOSPC;
  if (error != 0) {
    result.status = CodecStatus::NoTemporary;
    result.error_code = error;
    result.folder = folder;
  }
  return result;
}

// A file of our own in $TMPDIR, gone with its owner.
struct TemporaryFile {
  std::string path;
  int fd = -1;
  ~TemporaryFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// `size` bytes at `offset`; else false, with the system's reason in `error`.
bool WriteAt(int fd, const VipsPel* data, std::size_t size, std::uint64_t offset, int& error) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// A field of the picture set on its decoded copy, but for the copy's own.
void* CopyField(VipsImage*, const char* name, GValue* value, void* to) {
  auto* copy = static_cast<VipsImage*>(to);
  if (vips_image_get_typeof(copy, name) == 0) vips_image_set(copy, name, value);
  return nullptr;
}

// `image` decoded whole on the calling thread, as a picture that is to be
// turned must be: into memory, or past libvips' disc threshold into a
// temporary file of our own in $TMPDIR. libvips' own temporary would tell
// a write that fails only as "write failed", in its error text, which is
// the process's and which another picture's thread may clear first: here
// each write keeps its system error, and the reading its own failure.
CodecResult DecodeWhole(ImagePtr& image, const char* format) {
  const std::uint64_t bytes = PixelBytes(image.get());
  const bool on_disc = bytes > vips_get_disc_threshold();
  CodecResult result = on_disc ? TemporaryFolderRefuses(bytes) : CodecResult();
  result.format = format;
  if (result.status != CodecStatus::Ok) return result;
  const auto temporary_failed = [&result](int error) {
    result.status = CodecStatus::NoTemporary;
    result.error_code = error;
    result.folder = g_get_tmp_dir();
    return result;
  };
  TemporaryFile file;
  ImagePtr whole;
  if (on_disc) {
    std::string path = std::string(g_get_tmp_dir()) + "/vips-XXXXXX";
    file.fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (file.fd < 0) return temporary_failed(errno);
    file.path = std::move(path);
  } else {
    whole.reset(vips_image_new_memory());
    if (!whole || vips_image_pipelinev(whole.get(), VIPS_DEMAND_STYLE_THINSTRIP, image.get(), nullptr) != 0 ||
        vips_image_write_prepare(whole.get()) != 0)
      return LibraryFailure(CodecStatus::OutOfMemory, format);
  }
  const std::size_t row = VIPS_IMAGE_SIZEOF_LINE(image.get());
  RegionPtr region(vips_region_new(image.get()));
  if (!region) return LibraryFailure(CodecStatus::Failed, format);
  constexpr int kStripRows = 64;
  for (int y0 = 0; y0 < image->Ysize; y0 += kStripRows) {
    VipsRect strip{0, y0, image->Xsize, std::min(kStripRows, image->Ysize - y0)};
    if (vips_region_prepare(region.get(), &strip) != 0) return LibraryFailure(CodecStatus::Damaged, format);
    for (int y = y0; y < y0 + strip.height; ++y) {
      VipsPel* at = VIPS_REGION_ADDR(region.get(), 0, y);
      int error = 0;
      if (on_disc && !WriteAt(file.fd, at, row, std::uint64_t{static_cast<std::uint32_t>(y)} * row, error))
        return temporary_failed(error);
      if (!on_disc && vips_image_write_line(whole.get(), y, at) != 0)
        return LibraryFailure(CodecStatus::Failed, format);
    }
  }
  if (on_disc) {
    // Read from the file as libvips maps it; the name goes with `file`.
    ImagePtr raw(vips_image_new_from_file_raw(file.path.c_str(), image->Xsize, image->Ysize,
                                              static_cast<int>(VIPS_IMAGE_SIZEOF_PEL(image.get())), 0));
    VipsImage* typed = nullptr;
    if (!raw || vips_copy(raw.get(), &typed, "format", image->BandFmt, "bands", image->Bands, "interpretation",
                          image->Type, "xres", image->Xres, "yres", image->Yres, nullptr) != 0)
      return LibraryFailure(CodecStatus::Damaged, format);
    whole.reset(typed);
    vips_image_map(image.get(), &CopyField, whole.get());
  }
  image = std::move(whole);
  return result;
}

// Decoded strips into the target's blue, green, red rows.
struct RowSink {
  DecodeTarget* target;
  std::int32_t width;
  int bands;
  bool wide;
  std::uint8_t background[3];
  bool write_failed = false;
  std::int32_t rows_taken = 0;  // taken on one thread at a time (the sink's writer)

  static int Take(VipsRegion* region, VipsRect* area, void* a) {
    auto& sink = *static_cast<RowSink*>(a);
    // On a thread of libvips' own, which may have been waiting for work
    // since before the target was made (the target starts threads of its
    // own from here).
    TakenOver(&sink);
    // Straight into the target's memory, in as many runs as it takes them.
    for (std::int32_t top = area->top, end = area->top + area->height, n = 0; top < end; top += n) {
      BgrRows rows;
      n = sink.target->StripRows(top, end - top, rows);
      if (n <= 0) {
        sink.write_failed = true;
        return -1;
      }
      for (std::int32_t y = top; y < top + n; ++y) {
        const VipsPel* in = VIPS_REGION_ADDR(region, 0, y);
        std::uint8_t* out = rows.top + rows.step * (y - top);
        if (sink.wide)
          ToBgr(reinterpret_cast<const std::uint16_t*>(in), sink.bands, sink.width, sink.background, out);
        else
          ToBgr(reinterpret_cast<const std::uint8_t*>(in), sink.bands, sink.width, sink.background, out);
      }
      sink.rows_taken += n;
      HandedOver(&sink);
      if (!sink.target->StripDone(top, n)) {
        sink.write_failed = true;
        return -1;
      }
    }
    return 0;
  }
};

// What a decoder that holds the whole picture takes for it, in bytes, as
// measured (peaks over 1 to 400 megapixels, a little above): libwebp's and
// libheif's pictures with their copies, the GIF decoder's frame and canvas,
// libjpeg's coefficients of a progressive JPEG, an interlaced PNG's rows.
// 0: the format streams.
std::uint64_t HeldWhole(std::string_view format, VipsImage* image) {
  const std::uint64_t pixels =
      std::uint64_t{static_cast<std::uint32_t>(image->Xsize)} * static_cast<std::uint32_t>(image->Ysize);
  int interlaced = 0;
  if (vips_image_get_typeof(image, "interlaced") != 0 && vips_image_get_int(image, "interlaced", &interlaced) != 0)
    interlaced = 0;
  vips_error_clear();
  const std::uint64_t sample = static_cast<std::uint64_t>(image->Bands) * vips_format_sizeof(image->BandFmt);
  if (format == "WebP") return pixels * 8;
  if (format == "HEIF") return pixels * 6;
  if (format == "GIF") return pixels * 5;
  if (format == "JPEG" && interlaced)
    return pixels * 2 * std::max<std::uint64_t>(static_cast<std::uint64_t>(image->Bands), 3);
  if (format == "PNG" && interlaced) return pixels * (sample + 1);
  return 0;
}

// The bytes of the request's file or data.
std::uint64_t FileSize(const DecodeRequest& request, int fd) {
  struct stat about {};
  if (!request.path) return request.data.size();
  return ::fstat(fd, &about) == 0 ? static_cast<std::uint64_t>(about.st_size) : 0;
}

// Whether every strip of a picture was computed without an error, seen by
// the last operation of its pipeline itself: libvips 8.14's threaded sink
// now and then drops a worker's error and returns success (fixed upstream
// in 8.15), which would let made-up rows of a damaged file through.
struct DecodeWatch {
  std::atomic<bool> failed{false};

  static int Generate(VipsRegion* out, void* sequence, void*, void* a, gboolean*) {
    auto* in = static_cast<VipsRegion*>(sequence);
    VipsRect wanted = out->valid;
    if (vips_region_prepare(in, &wanted) != 0 ||
        vips_region_region(out, in, &out->valid, out->valid.left, out->valid.top) != 0) {
      static_cast<DecodeWatch*>(a)->failed = true;
      return -1;
    }
    return 0;
  }

  // `image` as the watched image's input: its pixels passed through as they
  // are, no copy.
  bool Watch(ImagePtr& image) {
    return Replace(image, [this](VipsImage* in, VipsImage** out) {
      *out = vips_image_new();
      g_object_ref(in);
      vips_object_local(*out, in);
      if (vips_image_pipelinev(*out, VIPS_DEMAND_STYLE_THINSTRIP, in, nullptr) != 0 ||
          vips_image_generate(*out, vips_start_one, &DecodeWatch::Generate, vips_stop_one, in, this) != 0) {
        g_object_unref(*out);
        return -1;
      }
      return 0;
    });
  }
};

// libvips reads a file through a duplicate of our descriptor, and when that
// cannot be had (the open-files limit) it reads on from no descriptor, as if
// the file were empty: the data would be called damaged. The duplicate's
// failure instead, with the system's reason (0: it was had).
int DuplicateRefused(VipsSource* source) {
  if (!source || VIPS_CONNECTION(source)->descriptor >= 0) return 0;
  return errno == EMFILE || errno == ENFILE ? errno : EMFILE;
}

CodecResult OpenFailed(int code) {
  CodecResult result = Fail(CodecStatus::Failed);
  result.error_code = code;
  return result;
}

}  // namespace

const char* Recognise(std::span<const std::uint8_t> head) {
  if (!RoomForLibrary()) return FormatOfSignature(head);
  const char* loader = vips_foreign_find_load_buffer(head.data(), head.size());
  vips_error_clear();
  const char* format = loader ? FormatOfLoader(loader) : nullptr;
  return format ? format : FormatOfSignature(head);
}

CodecResult Decode(const DecodeRequest& request, DecodeTarget& target, bool one_thread, std::uint64_t budget) {
  int fd = request.fd;
  if (fd < 0 && request.path) {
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
  } close_fd{request.fd >= 0 ? -1 : fd};

  // A picture libvips would hold whole from a pipe (GIF, TIFF, WebP, HEIF)
  // is read whole first, and then as bytes in memory: a TIFF's EXIF too
  // (exiv2 reads it from the same bytes, wherever its directories are).
  if (!request.path && request.stream_fd >= 0) {
    std::vector<std::uint8_t> bytes;
    if (CodecResult read = ReadWholeStream(request, budget, bytes); read.status != CodecStatus::Ok) return read;
    if (!bytes.empty()) {
      DecodeRequest held = request;
      held.data = bytes;
      held.stream_fd = -1;
      return Decode(held, target, one_thread, budget);
    }
  }
  // A stream is read once: its one source serves every look at it.
  const bool stream = !request.path && request.stream_fd >= 0;
  StreamReader reader(request);
  SourcePtr stream_source(stream ? reader.NewSource() : nullptr);
  if (stream && !stream_source) return LibraryFailure(CodecStatus::Failed);
  const auto over_limit = [] { return Fail(CodecStatus::TooLarge); };

  const char* format = nullptr;
  {
    errno = 0;
    SourcePtr source(stream ? nullptr : NewSource(request, fd, {}));
    if (!stream && !source) return LibraryFailure(CodecStatus::Failed);
    if (const int refused = request.path ? DuplicateRefused(source.get()) : 0) return OpenFailed(refused);
    const char* loader = vips_foreign_find_load_source(stream ? stream_source.get() : source.get());
    format = loader ? FormatOfLoader(loader) : nullptr;
  }
  if (reader.OverLimit()) return over_limit();
  if (!format) {
    // No loader takes it: a format's damaged data if it starts as one.
    vips_error_clear();
    std::uint8_t head[16] = {};
    format = FormatOfSignature({head, ReadAt(request, fd, 0, head)});
    return format ? FailAsDamaged(format) : Fail(CodecStatus::NotAPicture);
  }
  const std::string_view name = format;
  if (stream) reader.Recognised(name);
  const std::vector<std::uint8_t> replaced =
      !stream && name == "JPEG" ? WithEndMarker(request, fd) : std::vector<std::uint8_t>();

  // Read in order, row by row, unless the picture must be turned: that
  // reads it whole first.
  int duplicate_refused = 0;
  const auto load = [&](VipsAccess access) {
    SourcePtr own;
    if (!stream) {
      if (fd >= 0) ::lseek(fd, 0, SEEK_SET);
      errno = 0;
      own.reset(NewSource(request, fd, replaced));
      duplicate_refused = request.path && replaced.empty() ? DuplicateRefused(own.get()) : 0;
      if (duplicate_refused) return ImagePtr();
    }
    VipsSource* source = stream ? stream_source.get() : own.get();
    // Data that ends before the pixels do is refused, not filled in. A JPEG
    // cut short ends in a warning only, with its end marker (put back or
    // not): "premature end of data segment".
    const VipsFailOn fail_on = name == "JPEG" ? VIPS_FAIL_ON_WARNING : VIPS_FAIL_ON_TRUNCATED;
    if (source && request.page > 0 && HasPages(name))
      return ImagePtr(vips_image_new_from_source(source, "", "access", access, "fail_on", fail_on, "page",
                                                 static_cast<int>(request.page), nullptr));
    return ImagePtr(source ? vips_image_new_from_source(source, "", "access", access, "fail_on", fail_on, nullptr)
                           : nullptr);
  };
  ImagePtr image = load(VIPS_ACCESS_SEQUENTIAL);
  if (reader.OverLimit()) return over_limit();
  if (duplicate_refused) return OpenFailed(duplicate_refused);
  if (!image && name == "TIFF" &&
      std::string_view(vips_error_buffer()).find("tile size out of range") != std::string::npos) {
    // libtiff reads it, libvips refuses tiles of its size: said as that.
    CodecResult result = Fail(CodecStatus::TilesTooLarge, format);
    std::uint64_t width = 0, height = 0;
    if (TiffTileSize(
            [&](std::uint64_t offset, std::span<std::uint8_t> into) { return ReadAt(request, fd, offset, into); },
            FileSize(request, fd), width, height)) {
      result.width = static_cast<std::int32_t>(std::min<std::uint64_t>(width, 0x7FFFFFFF));
      result.height = static_cast<std::int32_t>(std::min<std::uint64_t>(height, 0x7FFFFFFF));
    }
    return result;
  }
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
  if (name == "GIF" && !stream &&
      GifCutShort([&](std::uint64_t offset, std::span<std::uint8_t> into) { return ReadAt(request, fd, offset, into); },
                  GifFrames::First))
    return Fail(CodecStatus::Damaged, format);
  // What a cut or damaged file is told as such first: the checks above
  // read no more than the file.
  if (const std::uint64_t held = HeldWhole(name, image.get()); budget != 0 && held > budget)
    return OverBudget(held, format);
  if (name == "TIFF") {
    const std::uint64_t size = FileSize(request, fd);
    if (TiffColourMapCut(
            [&](std::uint64_t offset, std::span<std::uint8_t> into) { return ReadAt(request, fd, offset, into); },
            size))
      return Fail(CodecStatus::Damaged, format);
  }
  if (orientation > 1) {
    if (CodecResult whole = DecodeWhole(image, format); whole.status != CodecStatus::Ok)
      return reader.OverLimit() ? over_limit() : whole;
    if (!Replace(image, [](VipsImage* in, VipsImage** out) { return vips_autorot(in, out, nullptr); }))
      return LibraryFailure(CodecStatus::Damaged, format);
  }
  PictureMetadata metadata = MetadataOf(image.get());
  // libvips' TIFF reader keeps no EXIF (exiv2 reads it), and its IPTC as
  // bare records, which the JPEG writer would put out unwrapped.
  if (name == "TIFF") {
    if (metadata.exif.empty()) metadata.exif = ExifOfTiff(request.path ? fd : -1, request.data);
    if (!metadata.iptc.empty()) metadata.iptc = IptcAsPhotoshopBlock(metadata.iptc);
  }
  const VipsImage* loaded = image.get();
  ImagePtr plain = std::move(image);
  if (!ToPlainColour(plain)) return LibraryFailure(CodecStatus::Damaged, format);
  // libvips' JPEG and PNG readers decode in order, one strip at a time
  // whatever the threads: where the pipeline is the reader alone (nothing
  // turned or converted), a second worker would only wait, with buffers of
  // its own down the whole pipeline (about 7 MB each at 20000 pixels wide).
  const bool reader_alone = orientation <= 1 && plain.get() == loaded && (name == "JPEG" || name == "PNG");

  // Room for the picture's work, with libvips' threads or, failing that,
  // on this thread alone; else the limit is said, before any library meets
  // it where it could only abort.
  const std::uint64_t work = HeldWhole(name, plain.get()) + kRoomForLibrary +
                             std::uint64_t{static_cast<std::uint32_t>(plain->Xsize)} * 64 * 16;
  // libvips' sink takes its workers and two write-behind threads, and a
  // writer other than BMP's, computing at the same time, three at least
  // (see Encode): where those cannot all start, this picture is read on
  // the calling thread and the writer keeps its threads.
  const int threads = vips_concurrency_get();
  const int wanted = threads + 2 + 3;
  const std::uint64_t with_threads = work + ThreadAddressSpace() * static_cast<std::uint64_t>(wanted);
  if (!one_thread && !(AddressSpaceFor(with_threads) && ThreadsCanStart(wanted))) {
    one_thread = true;
    // The writers' pipelines take libvips' threads too: fewer from now on.
    vips_concurrency_set(1);
  }
  if (one_thread && !AddressSpaceFor(work)) return Fail(CodecStatus::OutOfMemory, format);
  const AddressSpaceClaim claim(one_thread ? work : with_threads);
  // A reader that holds the whole picture fills it through a pipeline of
  // libvips' own, a worker and a writing thread at least, however the
  // picture is then taken; where even those cannot start, libvips 8.14's
  // thread pool can end the process (g_mutex_clear on a locked mutex).
  if (one_thread && HeldWhole(name, plain.get()) > 0 && !ThreadsCanStart(2)) {
    CodecResult result = Fail(CodecStatus::NoThread, format);
    result.error_code = EAGAIN;
    return result;
  }

  PictureInfo info;
  info.width = plain->Xsize;
  info.height = plain->Ysize;
  info.x_pixels_per_metre = PixelsPerMetre(plain->Xres);
  info.y_pixels_per_metre = PixelsPerMetre(plain->Yres);
  DecodeWatch watch;
  if (!watch.Watch(plain)) return LibraryFailure(CodecStatus::Failed, format);
  if (reader_alone) vips_image_set_int(plain.get(), VIPS_META_CONCURRENCY, 1);
  target.Allocate(info, metadata);
  RowSink sink{&target,
               info.width,
               plain->Bands,
               plain->BandFmt == VIPS_FORMAT_USHORT,
               {request.red, request.green, request.blue}};
  HandedOver(&sink);
  if (one_thread) {
    RegionPtr region(vips_region_new(plain.get()));
    if (!region) return LibraryFailure(CodecStatus::Failed, format);
    // In the strips libvips' own sink would ask for: each operation of the
    // pipeline holds a strip of its own.
    int tile_width = 0, strip_rows = 0, buffer_rows = 0;
    vips_get_tile_size(plain.get(), &tile_width, &strip_rows, &buffer_rows);
    strip_rows = std::max(strip_rows, 1);
    for (int y0 = 0; y0 < info.height; y0 += strip_rows) {
      VipsRect strip{0, y0, info.width, std::min(strip_rows, info.height - y0)};
      if (vips_region_prepare(region.get(), &strip) != 0)
        return reader.OverLimit() ? over_limit() : LibraryFailure(CodecStatus::Damaged, format);
      if (RowSink::Take(region.get(), &strip, &sink) != 0) return Fail(CodecStatus::WriteFailed, format);
    }
  } else if (const int failed = vips_sink_disc(plain.get(), &RowSink::Take, &sink);
             TakenOver(&sink), failed != 0 || watch.failed) {
    // libvips' own way out of a pipeline: strips in order, computed on its
    // worker threads while the one before is taken on its writing thread.
    if (sink.write_failed) return Fail(CodecStatus::WriteFailed, format);
    if (reader.OverLimit()) return over_limit();
    if (!watch.failed) {
      // No strip failed to compute: libvips' own threads did not start,
      // taken meanwhile by the writer's or another picture's. (Its words
      // for it can be gone: the error text is the process's, and cleared
      // by any thread.)
      if (!RoomForLibrary()) return Fail(CodecStatus::OutOfMemory, format);
      CodecResult result = Fail(CodecStatus::NoThread, format);
      result.error_code = EAGAIN;
      return result;
    }
    return LibraryFailure(CodecStatus::Damaged, format);
  }
  if (watch.failed || sink.rows_taken != info.height) return LibraryFailure(CodecStatus::Damaged, format);
  CodecResult result;
  result.format = format;
  result.metadata = std::move(metadata);
  return result;
}

}  // namespace cli::codec
