#include "cli/thread_share.h"

#include <algorithm>

namespace cli {

ThreadShare ShareThreads(unsigned jobs, std::size_t files, unsigned cores) {
  const unsigned threads = jobs != 0 ? jobs : std::max(1u, cores);
  ThreadShare share;
  share.workers = static_cast<unsigned>(std::clamp<std::size_t>(files, 1, threads));
  // Unasked, a lone picture's transform takes as many as suit its size.
  share.per_picture = jobs == 0 && share.workers == 1 ? 0 : static_cast<int>(std::max(1u, threads / share.workers));
  return share;
}

}  // namespace cli
