// A libvips module as another build of the tool would have left it: its
// stamp names another interface. The tool must refuse it before it calls
// anything else of it (its entry, here, would end the process).
#include <cstdlib>

#include "cli/image_codec.h"

extern "C" __attribute__((visibility("default"))) const cli::ImageCodecStamp* quellmark_image_codec_stamp() {
  static const cli::ImageCodecStamp stamp = [] {
    cli::ImageCodecStamp other;
    other.interface += 1;
    return other;
  }();
  return &stamp;
}

extern "C" __attribute__((visibility("default"))) const cli::ImageCodec* quellmark_image_codec() { std::abort(); }
