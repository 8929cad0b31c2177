// Pictures of several frames: animated GIF and WebP, multi-page TIFF and
// HEIF files of several pictures, read a frame at a time and written as
// animations or pages.
#pragma once

#include <vips/vips.h>

#include <cstdint>
#include <string_view>

#include "cli/image_codec.h"

namespace cli::codec {

// Whether libvips reads the format (as FormatOfLoader names it) a page at a
// time.
bool HasPages(std::string_view format);

// See ImageCodec::frames. `budget`: see ImageCodec::set_memory_budget; a
// stream's bytes held whole take no more.
CodecResult Frames(const DecodeRequest& request, std::uint64_t budget);

// The frames of `request` set on `image` (its rows all frames stacked), as
// libvips' writers of animations and pages take them. False: libvips refused.
bool SetFrames(VipsImage* image, const EncodeRequest& request);

}  // namespace cli::codec
