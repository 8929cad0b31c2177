// libaom, libheif's AV1 encoder, runs on the threads libheif gives it
// (several), and where one of them does not start it leaves an AVIF file
// without its picture while the write succeeds. libheif calls libaom's
// functions through these (as this module comes first in the order symbols
// are looked up in, see av1_logger.cpp): the encoder gets at most the
// picture's share of threads, one (none of its own) where those cannot
// start, and a frame it fails to encode fails the write, as a thread limit.
#include <aom/aom_encoder.h>
#include <dlfcn.h>
#include <vips/vips.h>

#include "cli/codec/resource_probe.h"

namespace {

void* Real(const char* name) {
  // libaom is loaded by then, as a library of libheif's.
  void* library = ::dlopen("libaom.so.3", RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
  return library ? ::dlsym(library, name) : nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) aom_codec_err_t aom_codec_enc_init_ver(
    aom_codec_ctx_t* ctx, aom_codec_iface_t* iface, const aom_codec_enc_cfg_t* cfg, aom_codec_flags_t flags, int ver) {
  using Init =
      aom_codec_err_t (*)(aom_codec_ctx_t*, aom_codec_iface_t*, const aom_codec_enc_cfg_t*, aom_codec_flags_t, int);
  static const auto real = reinterpret_cast<Init>(Real("aom_codec_enc_init_ver"));
  if (!real) return AOM_CODEC_ERROR;
  if (cfg) {
    // libheif's own settings, made for this call.
    auto* settings = const_cast<aom_codec_enc_cfg_t*>(cfg);
    const unsigned share = static_cast<unsigned>(vips_concurrency_get());
    unsigned threads = settings->g_threads < share ? settings->g_threads : share;
    if (threads > 1 && !cli::codec::ThreadsCanStart(static_cast<int>(threads) * 2)) threads = 1;
    settings->g_threads = threads > 0 ? threads : 1;
  }
  return real(ctx, iface, cfg, flags, ver);
}

extern "C" __attribute__((visibility("default"))) aom_codec_err_t aom_codec_encode(aom_codec_ctx_t* ctx,
                                                                                   const aom_image_t* img,
                                                                                   aom_codec_pts_t pts,
                                                                                   unsigned long duration,
                                                                                   aom_enc_frame_flags_t flags) {
  using Encode =
      aom_codec_err_t (*)(aom_codec_ctx_t*, const aom_image_t*, aom_codec_pts_t, unsigned long, aom_enc_frame_flags_t);
  static const auto real = reinterpret_cast<Encode>(Real("aom_codec_encode"));
  if (!real) return AOM_CODEC_ERROR;
  const aom_codec_err_t result = real(ctx, img, pts, duration, flags);
  if (result != AOM_CODEC_OK) cli::codec::NoteThreadRefused();
  return result;
}
