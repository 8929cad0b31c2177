// libwebp decodes (and encodes) with a thread of its own where libvips asks
// for one, and where that thread cannot start (a thread limit) the picture
// fails as if its data were damaged ("unable to read pixels"). Its worker
// functions are replaced (libwebp's own way, WebPSetWorkerInterface) by
// ones that start the thread as before and, where it does not start, do
// that worker's work on the calling thread: the same result, later.
#include <atomic>

#include "cli/codec/resource_probe.h"

namespace {

// libwebp's worker and its functions (src/utils/thread_utils.h, not
// installed; the same since libwebp 0.5).
enum WebPWorkerStatus { kNotOk = 0, kOk, kWork };
struct WebPWorker {
  void* impl_;
  WebPWorkerStatus status_;
  int (*hook)(void*, void*);
  void* data1;
  void* data2;
  int had_error;
};
struct WebPWorkerInterface {
  void (*Init)(WebPWorker*);
  int (*Reset)(WebPWorker*);
  int (*Sync)(WebPWorker*);
  void (*Launch)(WebPWorker*);
  void (*Execute)(WebPWorker*);
  void (*End)(WebPWorker*);
};

}  // namespace

extern "C" {
int WebPSetWorkerInterface(const WebPWorkerInterface* winterface);
const WebPWorkerInterface* WebPGetWorkerInterface();
}

namespace {

// libwebp's own functions, published once for the workers' threads.
std::atomic<const WebPWorkerInterface*> threaded_functions{nullptr};
const WebPWorkerInterface& Threaded() { return *threaded_functions.load(std::memory_order_acquire); }

// A new worker whose thread did not start is ready to work all the same. A
// worker that had its thread keeps the failure libwebp gives it (its work's
// error, said by the sync within).
int Reset(WebPWorker* worker) {
  const bool new_worker = worker->status_ == kNotOk;
  if (Threaded().Reset(worker)) return 1;
  if (!new_worker || worker->impl_) return 0;
  worker->status_ = kOk;
  worker->had_error = 0;
  return 1;
}

void Launch(WebPWorker* worker) {
  if (worker->impl_)
    Threaded().Launch(worker);
  else
    Threaded().Execute(worker);
}

void End(WebPWorker* worker) {
  Threaded().End(worker);
  worker->status_ = kNotOk;
}

}  // namespace

namespace cli::codec {

void FitWebpThreads() {
  const WebPWorkerInterface* own = WebPGetWorkerInterface();
  if (!own || own->Reset == &Reset) return;
  static WebPWorkerInterface own_copy;
  own_copy = *own;
  threaded_functions.store(&own_copy, std::memory_order_release);
  static WebPWorkerInterface installed;
  installed = WebPWorkerInterface{own_copy.Init, &Reset, own_copy.Sync, &Launch, own_copy.Execute, &End};
  WebPSetWorkerInterface(&installed);
}

}  // namespace cli::codec
