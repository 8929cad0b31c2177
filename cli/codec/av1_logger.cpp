// libheif's AV1 decoder, dav1d, prints its complaints about damaged data on
// standard error through its default logger, which libheif leaves in place.
// libheif takes dav1d's settings through this function: as this module
// comes before libdav1d in the order its libraries' symbols are looked up
// in (vips_codec.cpp joins the global scope), the call passes here and
// leaves with no logger (none: dav1d logs nothing). The tool reports the
// failure in its own line.
//
// The same settings carry dav1d's threads: by default one a core, and a
// thread that cannot start fails the picture as if its data were damaged.
// A share of threads checked beforehand can still be taken by libvips'
// threads, starting at the same time: dav1d decodes on the calling thread
// (one thread starts none), which libvips' workers already share out.
#include <dav1d/dav1d.h>
#include <dlfcn.h>

#include <string>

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
  settings->n_threads = 1;
  settings->max_frame_delay = 1;  // a still picture: one frame at a time
}
