#include <dlfcn.h>
#include <libintl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_errors.h"
#include "cli/image_codec.h"
#include "platform/exceptions.h"

namespace cli {
namespace {

// Beside the tool (a build tree), then the module folder of an installation,
// found from the tool's own place, then where the build meant to install it.
const ImageCodec* Load(std::string& failure) {
  std::error_code error;
  const std::filesystem::path tool = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  std::vector<std::filesystem::path> places;
  if (!error) {
    places.push_back(tool / kImageCodecModule);
    places.push_back(tool / QUELLMARK_CODEC_DIR_FROM_TOOL / kImageCodecModule);
  }
  places.push_back(std::filesystem::path(QUELLMARK_CODEC_DIR) / kImageCodecModule);
  // The reason given is the loader's for the first module that is there
  // (a library it needs missing, a symbol not found), else its reason for
  // the last place tried.
  failure = "no module found";
  bool found = false;
  for (const auto& place : places) {
    const bool there = std::filesystem::exists(place, error);
    if (found && !there) continue;
    void* module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      const char* reason = ::dlerror();
      if (!found) failure = reason ? reason : "the module does not load";
      found = found || there;
      continue;
    }
    // A module of another build (an older installation found first) would
    // read this build's strings and calls in its own layout: refused.
    using StampEntry = const ImageCodecStamp* (*)();
    const auto stamp_entry = reinterpret_cast<StampEntry>(::dlsym(module, kImageCodecStampEntry));
    const ImageCodecStamp* stamp = stamp_entry ? stamp_entry() : nullptr;
    if (!stamp || !(*stamp == ImageCodecStamp{})) {
      if (!found) failure = place.string() + " is of another build of quellmark-cli";
      found = true;
      ::dlclose(module);
      continue;
    }
    using Entry = const ImageCodec* (*)();
    if (const auto entry = reinterpret_cast<Entry>(::dlsym(module, kImageCodecEntry))) {
      errno = 0;
      if (const ImageCodec* codec = entry()) return codec;
      failure = errno == ENOMEM ? ::strerror(ENOMEM) : "libvips does not start";
      return nullptr;
    }
    failure = ::dlerror();
  }
  return nullptr;
}

// A module that did not load for a limit of the process (address space,
// open files) is not missing: the limit is the reason. The loader's text
// names the system's reason, in the C library's words and language.
int LimitIn(const std::string& failure) {
  const auto has = [&failure](const char* text) { return text && *text && failure.find(text) != std::string::npos; };
  if (has(::strerror(ENOMEM)) || has("failed to map segment") ||
      has(::dgettext("libc", "failed to map segment from shared object")))
    return ENOMEM;
  for (const int code : {EMFILE, ENFILE})
    if (has(::strerror(code))) return code;
  return 0;
}

// The module once loaded, for its shutting down; the threads it is to run.
std::atomic<const ImageCodec*> loaded{nullptr};
std::atomic<int> threads_per_picture{0};
std::atomic<std::uint64_t> memory_budget{0};

}  // namespace

void SetImageCodecThreads(int threads) { threads_per_picture = threads; }

void SetImageCodecMemoryBudget(std::uint64_t bytes) { memory_budget = bytes; }
std::uint64_t ImageCodecMemoryBudget() { return memory_budget; }

std::uint64_t DefaultMemoryBudget() {
  std::uint64_t budget = std::uint64_t{2} << 30;
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) budget = std::min(budget, static_cast<std::uint64_t>(pages) * page / 2);
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      budget = std::min<std::uint64_t>(budget, limit.rlim_cur / 2);
  }
  return budget;
}

const ImageCodec& LoadImageCodec() {
  // Loaded once, by whichever worker needs it first; never unloaded.
  static std::string failure;
  static const ImageCodec* const codec = [] {
    const ImageCodec* found = Load(failure);
    if (found) {
      found->set_threads(threads_per_picture);
      found->set_memory_budget(memory_budget);
    }
    return found;
  }();
  if (!codec) {
    if (const int limit = LimitIn(failure)) {
      if (limit == ENOMEM) throw std::bad_alloc();
      throw platform::EOSError(limit);
    }
    throw CodecMissingError(failure);
  }
  loaded = codec;
  return *codec;
}

void ShutDownImageCodec() {
  if (const ImageCodec* codec = loaded.exchange(nullptr)) codec->shut_down();
}

}  // namespace cli
