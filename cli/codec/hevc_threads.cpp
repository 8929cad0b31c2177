// libheif starts worker threads in libde265, its HEVC decoder, for every
// picture. Under a memory or thread limit those threads wait for each other
// for ever or end the process (a bad_alloc on a thread of its own is a
// terminate), and a thread that cannot start is not told apart. libheif
// asks for them through this function: as this module comes before libde265
// in the order symbols are looked up in (see av1_logger.cpp), the call
// passes here and starts none, and libde265 decodes each picture on the
// calling thread, which libvips' own threads already share out.
extern "C" __attribute__((visibility("default"))) int de265_start_worker_threads(void*, int) {
  return 0;  // DE265_OK
}
