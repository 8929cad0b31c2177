// How a batch's threads are shared: -j N is N threads in all, the files
// spread over them and what is left over going to each picture's own work.
#pragma once

#include <cstddef>

namespace cli {

struct ThreadShare {
  unsigned workers = 1;  // files worked on at once
  int per_picture = 0;   // threads of one picture's work (0: as suits its size)
};

// `jobs`: the -j option (0: not given, one per core); `cores`: the
// processor's count (at least 1).
ThreadShare ShareThreads(unsigned jobs, std::size_t files, unsigned cores);

}  // namespace cli
