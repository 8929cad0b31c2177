// Writing the tool's rows with libvips' writers.
#pragma once

#include <cstdint>

#include "cli/image_codec.h"

namespace cli::codec {

// See ImageCodec::encode; `budget`: ImageCodec::set_memory_budget.
CodecResult Encode(const EncodeRequest& request, std::uint64_t budget);

}  // namespace cli::codec
