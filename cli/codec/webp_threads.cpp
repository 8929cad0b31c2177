// libwebp decodes (and encodes) with a thread of its own where libvips asks
// for one, and where that thread cannot start (a thread limit) the picture
// fails as if its data were damaged ("unable to read pixels"). Its worker
// functions are replaced (libwebp's own way, WebPSetWorkerInterface) by
// ones that start the thread as before and, where it does not start, do
// that worker's work on the calling thread: the same result, later.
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

WebPWorkerInterface threaded;

// A new worker whose thread did not start is ready to work all the same. A
// worker that had its thread keeps the failure libwebp gives it (its work's
// error, said by the sync within).
int Reset(WebPWorker* worker) {
  const bool new_worker = worker->status_ == kNotOk;
  if (threaded.Reset(worker)) return 1;
  if (!new_worker || worker->impl_) return 0;
  worker->status_ = kOk;
  worker->had_error = 0;
  return 1;
}

void Launch(WebPWorker* worker) {
  if (worker->impl_)
    threaded.Launch(worker);
  else
    threaded.Execute(worker);
}

void End(WebPWorker* worker) {
  threaded.End(worker);
  worker->status_ = kNotOk;
}

}  // namespace

namespace cli::codec {

void FitWebpThreads() {
  const WebPWorkerInterface* own = WebPGetWorkerInterface();
  if (!own || own->Reset == &Reset) return;
  threaded = *own;
  const WebPWorkerInterface fitted{threaded.Init, &Reset, threaded.Sync, &Launch, threaded.Execute, &End};
  static WebPWorkerInterface installed;
  installed = fitted;
  WebPSetWorkerInterface(&installed);
}

}  // namespace cli::codec
