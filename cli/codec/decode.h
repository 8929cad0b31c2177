// Reading a picture with libvips into the tool's rows.
#pragma once

#include <cstdint>
#include <span>

#include "cli/image_codec.h"

namespace cli::codec {

// The format as users know it of a picture that starts with `head`, or
// nullptr when it is none the module reads.
const char* Recognise(std::span<const std::uint8_t> head);

// See ImageCodec::decode. `one_thread`: the calling thread alone computes
// the picture, no thread of libvips' own is started for it. `budget`: see
// ImageCodec::set_memory_budget.
CodecResult Decode(const DecodeRequest& request, DecodeTarget& target, bool one_thread, std::uint64_t budget);

}  // namespace cli::codec
