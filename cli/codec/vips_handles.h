// libvips objects held as the module holds them: released when their owner
// goes, each failure reported as a status the tool words itself.
#pragma once

#include <vips/vips.h>

#include <memory>

#include "cli/image_codec.h"

namespace cli::codec {

struct GObjectUnref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
using ImagePtr = std::unique_ptr<VipsImage, GObjectUnref>;
using SourcePtr = std::unique_ptr<VipsSource, GObjectUnref>;
using TargetPtr = std::unique_ptr<VipsTarget, GObjectUnref>;
using RegionPtr = std::unique_ptr<VipsRegion, GObjectUnref>;

// `image` replaced by what `make` makes of it: false, with `image` kept,
// when that fails. The new handle is read only once the call has returned.
template <typename Make>
bool Replace(ImagePtr& image, Make make) {
  VipsImage* next = nullptr;
  if (make(image.get(), &next) != 0) return false;
  image.reset(next);
  return true;
}

// A result of `status`, libvips' error text dropped.
CodecResult Fail(CodecStatus status, const char* format = "");

// Damaged data, unless no descriptor or no memory can be had now: then the
// open-files or address-space limit is why the reader failed.
CodecResult FailAsDamaged(const char* format);

// Refused before the memory is taken: the picture would hold `needed` bytes.
CodecResult OverBudget(std::uint64_t needed, const char* format = "");

// Whether the calling thread's last LibraryFailure had no words at all:
// libvips' error text is the process's, and another thread's failure may
// have cleared it in between (a writer that could not start its threads).
bool LastFailureUnsaid();

// A failure of the library, told apart by the one channel it reports
// through, its error text: a resource it could not get is named as such,
// anything else is `otherwise` (damaged data, for a reader).
CodecResult LibraryFailure(CodecStatus otherwise, const char* format = "");

}  // namespace cli::codec
