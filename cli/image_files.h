// Pictures read from and written to files and the standard streams: BMP by
// our own reader and writer, every other format through the libvips module
// (image_codec.h). Errors are the platform's kinds for opening, reading and
// writing, and the kinds of cli_errors.h for the library's formats.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/image_codec.h"
#include "cli/image_format.h"
#include "files/file_io.h"
#include "picture/picture.h"

namespace cli {

struct Background {
  std::uint8_t red = 255, green = 255, blue = 255;
};

// The picture of `input` ("-": standard input, nullopt: the built-in
// picture). A BMP (by its first two bytes) comes as it is stored; any other
// format as a 24-bit bottom-up picture, upright, transparency laid over
// `background`, in sRGB. A large BMP file is read on up to `threads` threads
// (0: one per core). `metadata`, where given, gets what the picture carries
// (a BMP: nothing). A picture of more than `max_pixels` pixels is refused
// from its headers (TooManyPixelsError), before its pixels are read.
picture::Picture ReadPicture(const std::optional<std::string>& input, const Background& background, int threads,
                             std::uint64_t max_pixels, PictureMetadata* metadata = nullptr);

// Whether a file that starts with `head` is a BMP (by its first two bytes).
bool StartsAsBmp(std::span<const std::uint8_t> head);

// What a decode's failed `result` means, thrown as ReadPicture throws it.
[[noreturn]] void ThrowDecodeFailure(const CodecResult& result, const DecodeRequest& request,
                                     const std::string& path_for_messages);

// The first bytes of a stream (a pipe, a device, standard input), by which
// it is recognised before it is read on.
std::vector<std::uint8_t> ReadStreamHead(const files::InputFile& file);
// A BMP stream of which `head` has been read: refused from its headers when
// it has more than `max_pixels` pixels, else read to its end.
picture::Picture ReadBmpStream(const files::InputFile& file, std::vector<std::uint8_t> head, std::uint64_t max_pixels);
// `request` made to read on from `head` in `file`, through the libvips
// module as a stream; NotAPictureError when the module knows no such format.
void SetStreamRequest(const files::InputFile& file, std::span<const std::uint8_t> head, DecodeRequest& request);

// How the formats other than BMP are written.
struct OutputOptions {
  int quality = 90;                           // JPEG, and WebP where given
  bool quality_given = false;                 // else WebP is lossless
  bool rows_repeat = false;                   // stripe art (PNG filters each row by the one above)
  const PictureMetadata* metadata = nullptr;  // carried where the format holds it
};

// Writes `picture` to `output` ("-": standard output) in `format`. A file is
// replaced only once it is complete. BMP keeps the picture's own format and
// holds no metadata; the others get its colours as the transforms read them.
void WritePicture(const picture::Picture& picture, const std::string& output, OutputFormat format,
                  const OutputOptions& options);

}  // namespace cli
