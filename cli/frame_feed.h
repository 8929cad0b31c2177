// Pictures of several frames written as one animation (WebP, GIF) or one
// multi-page TIFF: the frames are made one after the other, each as the
// tool makes a picture alone, while the writer takes the ones before, so
// that memory holds two frames at most besides the writer's own.
#pragma once

#include <cstdint>
#include <functional>

#include "cli/image_codec.h"
#include "picture/picture.h"

namespace cli {

// Frame k (from 1) made whole; may throw, which ends the writing.
using MakeFrame = std::function<picture::Picture(std::int32_t k)>;

// Writes `frames` frames with the request's format, quality, metadata and
// descriptor: `first` is frame 0, the others come from `make` on a thread
// of their own. Frames of another size than the first are refused
// (FrameSizeError). Throws the first failure: of a frame as it was thrown,
// of the writer as ThrowEncodeFailure throws it.
void EncodeFrames(EncodeRequest request, std::int32_t frames, picture::Picture first, const MakeFrame& make);

}  // namespace cli
