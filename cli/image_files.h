// What reading and writing pictures share, whatever the source and the sink:
// the first bytes of a stream, the requests to the libvips module
// (image_codec.h) and what its results mean, as the platform's kinds for
// opening, reading and writing and the kinds of cli_errors.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cli/image_codec.h"
#include "cli/image_format.h"
#include "files/file_io.h"

namespace cli {

struct Background {
  std::uint8_t red = 255, green = 255, blue = 255;
};

// A picture of more than `max_pixels` pixels (width and height as its
// header claims them) is refused (TooManyPixelsError), before its pixels are
// read or their memory asked for.
void CheckPixelLimit(std::int64_t width, std::int64_t height, std::uint64_t max_pixels);

// What a decode's failed `result` means, thrown.
[[noreturn]] void ThrowDecodeFailure(const CodecResult& result, const DecodeRequest& request,
                                     const std::string& path_for_messages);
// What an encode's `result` means, thrown unless it is Ok.
void ThrowEncodeFailure(const CodecResult& result);

// The first bytes of an input (up to 64 KiB), by which it is recognised
// before it is read on: at the start of a regular file (which stays where it
// stands), or read from a stream (a pipe, a device, standard input).
std::vector<std::uint8_t> ReadHead(const files::InputFile& file);
// `request` made to read on from `head` in `file`, through the libvips
// module as a stream; NotAPictureError when the module knows no such format.
void SetStreamRequest(const files::InputFile& file, std::span<const std::uint8_t> head, DecodeRequest& request);

}  // namespace cli
