// libvips hands rows between its workers and the calling thread under GLib's
// locks, which ThreadSanitizer cannot see (GLib is not built with it): the
// hand-offs that carry our own memory are told to it here. Nothing otherwise.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace cli::codec {

inline void HandedOver([[maybe_unused]] const void* what) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(const_cast<void*>(what));
#endif
}

inline void TakenOver([[maybe_unused]] const void* what) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<void*>(what));
#endif
}

}  // namespace cli::codec
