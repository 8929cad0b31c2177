// Pictures read from and written to files and the standard streams: BMP by
// our own reader and writer, every other format through the libvips module
// (image_codec.h). Errors are the platform's kinds for opening, reading and
// writing, and the kinds of cli_errors.h for the library's formats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/image_codec.h"
#include "main_window/picture/picture.h"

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
pictures::Picture ReadPicture(const std::optional<std::string>& input, const Background& background, int threads,
                              std::uint64_t max_pixels, PictureMetadata* metadata = nullptr);

// `copy` of a picture file in a format other than BMP into the BMP file
// `output`: decoded strip by strip straight into the file, the bytes that
// ReadPicture and WritePicture give, without holding the picture. False,
// having written nothing, when `input` is a BMP, standard input or no
// regular file, or `output` is standard output; those go the whole way.
bool CopyIntoBmpFile(const std::string& input, const Background& background, std::uint64_t max_pixels,
                     const std::string& output);

// How the formats other than BMP are written.
struct OutputOptions {
  int quality = 90;                           // JPEG, and WebP where given
  bool quality_given = false;                 // else WebP is lossless
  const PictureMetadata* metadata = nullptr;  // carried where the format holds it
};

// Writes `picture` to `output` ("-": standard output) in `format`. A file is
// replaced only once it is complete. BMP keeps the picture's own format and
// holds no metadata; the others get its colours as the transforms read them.
void WritePicture(const pictures::Picture& picture, const std::string& output, OutputFormat format,
                  const OutputOptions& options);

}  // namespace cli
