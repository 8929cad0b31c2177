// Writing the tool's rows with libvips' writers.
#pragma once

#include "cli/image_codec.h"

namespace cli::codec {

// See ImageCodec::encode.
CodecResult Encode(const EncodeRequest& request);

}  // namespace cli::codec
