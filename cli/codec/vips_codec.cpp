// The libvips module of quellmark-cli (see cli/image_codec.h): pictures in
// the formats other than BMP, read into and written from plain 24-bit rows.
// Its parts: decode (with the stream reader and the colour management),
// encode, the pixel rows, the silenced logs and the AV1 logger; what is
// plain byte parsing is in stream_ends, libvips-free and fuzzed.
#include <dlfcn.h>
#include <vips/vips.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "cli/codec/decode.h"
#include "cli/codec/encode.h"
#include "cli/codec/exiv2_metadata.h"
#include "cli/codec/frames.h"
#include "cli/codec/quiet_logs.h"
#include "cli/codec/resource_probe.h"
#include "cli/codec/vips_handles.h"
#include "cli/image_codec.h"

namespace cli::codec {
namespace {

bool Initialise() {
  // libvips loads its HEIF support as a module of its own, whose libraries
  // look symbols up in the global scope only: this module joins it, so that
  // dav1d's settings pass through it (see av1_logger.cpp).
  Dl_info self{};
  if (::dladdr(reinterpret_cast<void*>(&Initialise), &self) != 0 && self.dli_fname)
    ::dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
  SilenceLibraryLogs();
  FitHeapsToLimits();
  if (!RoomForLibrary()) {
    errno = ENOMEM;  // told by the loader as memory, not as a missing install
    return false;
  }
  FitWebpThreads();
  if (VIPS_INIT("quellmark-cli") != 0) return false;
  // Each picture is read and written once: caching operations only holds memory.
  vips_cache_set_max(0);
  vips_leak_set(FALSE);
  // libvips reads $VIPS_DISC_THRESHOLD on the first call, and marks it read
  // before it has stored it: a second thread calling meanwhile would take
  // its default. Read here, before any picture's thread asks.
  vips_get_disc_threshold();
  InitialiseMetadataWriter();
  return true;
}

// A picture is worked on the calling thread alone (-j 1, or a share of one
// thread in a batch): no thread of the library's own is started for it.
std::atomic<bool> one_thread{false};
std::atomic<std::uint64_t> memory_budget{0};

CodecResult DecodePicture(const DecodeRequest& request, DecodeTarget& target) {
  if (!RoomForLibrary()) return Fail(CodecStatus::OutOfMemory);
  const unsigned refusals = ThreadRefusals();
  CodecResult result = Decode(request, target, one_thread.load(), memory_budget.load());
  // A reader's failure without a word, while the picture's writer (or
  // another picture) was refused its threads, or while none can start: the
  // reader's threads did not start either; its words were cleared.
  if (result.status == CodecStatus::Damaged && LastFailureUnsaid() &&
      (ThreadRefusals() != refusals || !ThreadsCanStart(2))) {
    result.status = CodecStatus::NoThread;
    result.error_code = EAGAIN;
  }
  return result;
}

CodecResult EncodePicture(const EncodeRequest& request) {
  if (!RoomForLibrary()) return Fail(CodecStatus::OutOfMemory);
  CodecResult result = Encode(request, memory_budget.load());
  if (result.status == CodecStatus::NoThread) NoteThreadRefused();
  return result;
}

CodecResult FramesOf(const DecodeRequest& request) {
  if (!RoomForLibrary()) return Fail(CodecStatus::OutOfMemory);
  return Frames(request, memory_budget.load());
}

void SetMemoryBudget(std::uint64_t bytes) { memory_budget = bytes; }

void SetThreads(int threads) {
  one_thread = threads == 1;
  if (threads > 0) vips_concurrency_set(threads);
}

void ShutDown() {
  vips_shutdown();
  ShutDownMetadataWriter();
}

const ImageCodec kCodec{&Recognise,       &DecodePicture, &EncodePicture, &SetThreads,
                        &SetMemoryBudget, &ShutDown,      &FramesOf};
const ImageCodecStamp kStamp{};

}  // namespace
}  // namespace cli::codec

extern "C" __attribute__((visibility("default"))) const cli::ImageCodecStamp* quellmark_image_codec_stamp() {
  return &cli::codec::kStamp;
}

extern "C" __attribute__((visibility("default"))) const cli::ImageCodec* quellmark_image_codec() {
  static const bool initialised = cli::codec::Initialise();
  return initialised ? &cli::codec::kCodec : nullptr;
}
