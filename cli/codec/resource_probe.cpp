#include "cli/codec/resource_probe.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <atomic>
#include <vector>

namespace cli::codec {

void FitHeapsToLimits() {
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      ::mallopt(M_ARENA_MAX, 1);
      return;
    }
  }
}

bool AddressSpaceFor(std::uint64_t bytes) {
  if (bytes == 0) return true;
  void* reserved =
      ::mmap(nullptr, static_cast<std::size_t>(bytes), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) return false;
  ::munmap(reserved, static_cast<std::size_t>(bytes));
  return true;
}

bool ThreadsCanStart(int threads) {
  // Each thread lives until all have started: one that had ended would
  // leave its place to the next, and the count would be too high.
  pthread_mutex_t hold = PTHREAD_MUTEX_INITIALIZER;
  ::pthread_mutex_lock(&hold);
  std::vector<pthread_t> started;
  bool all = true;
  for (int i = 0; i < threads && all; ++i) {
    pthread_t thread;
    all = ::pthread_create(
              &thread, nullptr,
              [](void* held) -> void* {
                auto* mutex = static_cast<pthread_mutex_t*>(held);
                ::pthread_mutex_lock(mutex);
                ::pthread_mutex_unlock(mutex);
                return nullptr;
              },
              &hold) == 0;
    if (all) started.push_back(thread);
  }
  ::pthread_mutex_unlock(&hold);
  for (const pthread_t thread : started) ::pthread_join(thread, nullptr);
  ::pthread_mutex_destroy(&hold);
  return all;
}

namespace {
std::atomic<unsigned> thread_refusals{0};
}  // namespace

void NoteThreadRefused() { ++thread_refusals; }
unsigned ThreadRefusals() { return thread_refusals.load(); }

std::uint64_t ThreadAddressSpace() {
  struct rlimit stack {};
  std::uint64_t size = 8 << 20;
  if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY) size = stack.rlim_cur;
  return size + (1 << 20);
}

}  // namespace cli::codec
