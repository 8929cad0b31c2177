// libvips alone doing what `quellmark-cli cmy IN.jpg -o OUT.jpg` does, less
// the transform: IN.jpg is decoded with sequential access, every pixel of
// it, and a picture with the CLI's output pixels is written as JPEG with the
// CLI's writer options and metadata, in one libvips pipeline. Each region
// of the written picture first has the same region of IN.jpg decoded (on
// the same threads, in the same pipeline), then takes its rows from
// STRIPES.rgb, the CLI's own output as raw top-down RGB (made before the
// timing: `quellmark-cli cmy --strip IN.jpg -o s.tif && vips rawsave s.tif
// STRIPES.rgb`), read from the page cache as it goes, so memory holds no
// more of it than a region. Its time is then a decode and an encode of the
// same JPEG with a transform that costs one copy, and its output is byte
// for byte the CLI's (bench/jpeg_bench.sh checks it).
// Usage: jpeg_baseline IN.jpg STRIPES.rgb OUT.jpg [QUALITY] [--strip]
// (quality 90 by default, as the CLI's; libvips' threads: VIPS_CONCURRENCY).
#include <fcntl.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

struct Stripes {
  int fd;
  int width;
};

// The written picture's region: the input's same region decoded, then the
// stripes' rows copied in.
int Generate(VipsRegion* out, void* sequence, void*, void* b, gboolean*) {
  auto* in = static_cast<VipsRegion*>(sequence);
  const auto& stripes = *static_cast<const Stripes*>(b);
  VipsRect area = out->valid;
  if (vips_region_prepare(in, &area) != 0) return -1;
  const std::size_t bytes = static_cast<std::size_t>(area.width) * 3;
  for (int y = area.top; y < area.top + area.height; ++y) {
    auto* row = reinterpret_cast<char*>(VIPS_REGION_ADDR(out, area.left, y));
    const off_t at = (static_cast<off_t>(y) * stripes.width + area.left) * 3;
    for (std::size_t done = 0; done < bytes;) {
      const ssize_t n = ::pread(stripes.fd, row + done, bytes - done, at + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        vips_error("jpeg_baseline", "STRIPES.rgb ends early");
        return -1;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  return 0;
}

// The CLI's resolution: whole pixels a metre, as its pictures carry it.
double Rounded(double pixels_per_millimetre) {
  const double ppm = pixels_per_millimetre * 1000.0;
  if (!(ppm > 0) || ppm > 2147483647.0) return 72.0 / 25.4;
  return static_cast<double>(static_cast<std::int32_t>(ppm + 0.5)) / 1000.0;
}

// The metadata the CLI writes: the input's EXIF, XMP and IPTC, upright, and
// libvips' sRGB profile.
void CopyMetadata(VipsImage* from, VipsImage* to) {
  VipsBlob* profile = nullptr;
  if (vips_profile_load("srgb", &profile, nullptr) == 0) {
    std::size_t size = 0;
    const void* data = vips_blob_get(profile, &size);
    vips_image_set_blob_copy(to, VIPS_META_ICC_NAME, data, size);
    vips_area_unref(VIPS_AREA(profile));
  }
  for (const char* name : {VIPS_META_EXIF_NAME, VIPS_META_XMP_NAME, VIPS_META_IPTC_NAME}) {
    const void* data = nullptr;
    std::size_t size = 0;
    if (vips_image_get_typeof(from, name) != 0 && vips_image_get_blob(from, name, &data, &size) == 0 && size > 0)
      vips_image_set_blob_copy(to, name, data, size);
  }
  vips_image_set_int(to, VIPS_META_ORIENTATION, 1);
}

int Fail(const char* what) {
  std::fprintf(stderr, "jpeg_baseline: %s: %s\n", what, vips_error_buffer());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0]) != 0) return Fail("libvips does not start");
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr, "usage: jpeg_baseline IN.jpg STRIPES.rgb OUT.jpg [QUALITY] [--strip]\n");
    return 2;
  }
  int quality = 90;
  bool strip = false;
  for (int i = 4; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--strip")
      strip = true;
    else
      quality = std::atoi(argv[i]);
  }
  // The CLI refuses a JPEG's warnings too (a cut file ends in one).
  VipsImage* in =
      vips_image_new_from_file(argv[1], "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_WARNING, nullptr);
  if (!in) return Fail(argv[1]);
  if (in->Bands != 3 || in->BandFmt != VIPS_FORMAT_UCHAR) {
    std::fprintf(stderr, "jpeg_baseline: %s is not 8-bit RGB\n", argv[1]);
    return 1;
  }
  Stripes stripes{::open(argv[2], O_RDONLY | O_CLOEXEC), in->Xsize};
  if (stripes.fd < 0) {
    std::fprintf(stderr, "jpeg_baseline: %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  // Only the fields the CLI's written picture has: libvips' writer makes
  // the EXIF from them, so an inherited field would change its bytes.
  VipsImage* out = vips_image_new();
  vips_image_init_fields(out, in->Xsize, in->Ysize, 3, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, VIPS_INTERPRETATION_sRGB,
                         Rounded(in->Xres), Rounded(in->Yres));
  if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, nullptr) != 0 ||
      vips_image_generate(out, vips_start_one, Generate, vips_stop_one, in, &stripes) != 0)
    return Fail("pipeline");
  if (!strip) CopyMetadata(in, out);
  if (vips_jpegsave(out, argv[3], "Q", quality, "subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF, "strip", strip,
                    nullptr) != 0)
    return Fail(argv[3]);
  g_object_unref(out);
  g_object_unref(in);
  ::close(stripes.fd);
  vips_shutdown();
  return 0;
}
