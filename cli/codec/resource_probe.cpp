#include "cli/codec/resource_probe.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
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

namespace {
std::atomic<std::uint64_t> claimed_by_all{0};
thread_local std::uint64_t claimed_here = 0;
}  // namespace

AddressSpaceClaim::AddressSpaceClaim(std::uint64_t bytes) : bytes_(bytes) {
  claimed_by_all += bytes;
  claimed_here += bytes;
}

AddressSpaceClaim::~AddressSpaceClaim() {
  claimed_by_all -= bytes_;
  claimed_here -= bytes_;
}

bool AddressSpaceFor(std::uint64_t bytes) {
  if (bytes == 0) return true;
  bytes += claimed_by_all.load() - claimed_here;
  rlimit space{};
  rlimit data{};
  const bool space_limited = ::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY;
  const bool data_limited = ::getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY;
  if (!space_limited && !data_limited) return true;
  // What the process holds is read, not the room reserved to see: a
  // reservation, however short, takes the room that another thread's
  // allocation (a reader's, while a writer asks) may need at that instant.
  std::uint64_t size_pages = 0, resident = 0, shared = 0, text = 0, library = 0, data_pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "re")) {
    const int read = std::fscanf(statm, "%" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64,
                                 &size_pages, &resident, &shared, &text, &library, &data_pages);
    std::fclose(statm);
    if (read == 6) {
      const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
      if (space_limited && size_pages * page + bytes > space.rlim_cur) return false;
      if (data_limited && data_pages * page + bytes > data.rlim_cur) return false;
      return true;
    }
  }
  void* reserved =
      ::mmap(nullptr, static_cast<std::size_t>(bytes), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) return false;
  ::munmap(reserved, static_cast<std::size_t>(bytes));
  return true;
}

bool RoomForLibrary() { return AddressSpaceFor(kRoomForLibrary); }

bool ThreadsCanStart(int threads) {
  // Each thread lives until all have started: one that had ended would
  // leave its place to the next, and the count would be too high.
  // Small stacks: the count is what is probed (the address space is read
  // apart), and full ones would take, while they live, the room that
  // another thread starting or allocating at that instant may need.
  pthread_attr_t small;
  ::pthread_attr_init(&small);
  ::pthread_attr_setstacksize(&small, std::size_t{256} << 10);
  pthread_mutex_t hold = PTHREAD_MUTEX_INITIALIZER;
  ::pthread_mutex_lock(&hold);
  std::vector<pthread_t> started;
  bool all = true;
  for (int i = 0; i < threads && all; ++i) {
    pthread_t thread;
    all = ::pthread_create(
              &thread, &small,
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
  ::pthread_attr_destroy(&small);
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
