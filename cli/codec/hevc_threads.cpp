// libheif starts worker threads in libde265, its HEVC decoder, for every
// picture. Under a memory or thread limit those threads wait for each other
// for ever or end the process (a bad_alloc on a thread of its own is a
// terminate), and a thread that cannot start is not told apart. libheif
// asks for them through this function: as this module comes before libde265
// in the order symbols are looked up in (see av1_logger.cpp), the call
// passes here and starts none, and libde265 decodes each picture on the
// calling thread, which libvips' own threads already share out.
#include <dlfcn.h>
#include <vips/vips.h>
#include <x265.h>

#include <string>

#include "cli/codec/resource_probe.h"

extern "C" __attribute__((visibility("default"))) int de265_start_worker_threads(void*, int) {
  return 0;  // DE265_OK
}

// x265, libheif's HEVC encoder, starts a pool of a thread a core and a
// thread a frame encoder for every picture, and waits for ever when one of
// them does not start. libheif takes its functions from this call, which
// passes here in the same way: the encoder gets the picture's share of
// threads (a still picture needs one frame encoder), fewer where those cannot
// start, and none where even one frame encoder cannot; then it is not opened
// and the write fails with the thread limit as its reason.
namespace {

x265_api api_with_threads;
const x265_api* real_api = nullptr;

x265_encoder* OpenWithThreads(x265_param* param) {
  const int share = vips_concurrency_get();
  real_api->param_parse(param, "frame-threads", "1");
  // x265 starts its threads while libvips may start a picture's (the
  // reader's pipeline, a share and two write-behind threads): room for
  // both is asked, as a hang is all x265 has for a thread that fails.
  const int others = share + 2;
  if (share > 1 && cli::codec::ThreadsCanStart(share + 1 + others)) {
    real_api->param_parse(param, "pools", std::to_string(share).c_str());
  } else if (cli::codec::ThreadsCanStart(2 + others)) {
    real_api->param_parse(param, "pools", "1");
  } else {
    cli::codec::NoteThreadRefused();
    return nullptr;
  }
  return real_api->encoder_open(param);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const x265_api* x265_api_get(int bit_depth) {
  using Real = const x265_api* (*)(int);
  static const Real real = [] {
    // libx265 is loaded by then, as a library of libheif's.
    void* library = ::dlopen(("libx265.so." + std::to_string(X265_BUILD)).c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
    return library ? reinterpret_cast<Real>(::dlsym(library, ("x265_api_get_" + std::to_string(X265_BUILD)).c_str()))
                   : nullptr;
  }();
  const x265_api* api = real ? real(bit_depth) : nullptr;
  if (!api) return nullptr;
  // (libheif asks for one bit depth, 8, for the pictures written here.)
  static const bool copied = [api] {
    real_api = api;
    api_with_threads = *api;
    api_with_threads.encoder_open = &OpenWithThreads;
    return true;
  }();
  return copied && api == real_api ? &api_with_threads : api;
}
