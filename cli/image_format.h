// Which format a file is written in: by the output's extension, or by
// --format where the output has no name of its own (standard output).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/image_codec.h"

namespace cli {

enum class OutputFormat { Bmp, Png, Jpeg, Tiff, Webp, Gif, Heif, Avif };

// The libvips module's name for a format other than BMP (BMP: a logic error).
EncodedFormat EncodedFormatOf(OutputFormat format);

// The format an output name asks for: .bmp, .png, .jpg/.jpeg, .tif/.tiff,
// .webp, .gif, .heic/.heif, .avif (case ignored); BMP for a name without extension, as the window
// saves; nullopt for any other extension.
std::optional<OutputFormat> FormatOfOutputName(const std::string& path);

// The format a --format value names: bmp, png, jpeg (or jpg), tiff (or
// tif), webp, gif, heif (or heic), avif; nullopt for any other.
std::optional<OutputFormat> FormatOfName(std::string_view name);

// The file extension written for a format, dot included (".png").
const char* ExtensionOf(OutputFormat format);
// The format's name as users know it ("PNG").
const char* DisplayNameOf(OutputFormat format);

// The longest side a format's writer takes (JPEG and GIF 65535, WebP 16383).
// Of each frame, for an animation.
int SideLimitOf(OutputFormat format);

// For messages: the extensions that can be written.
inline constexpr const char* kWritableExtensions =
    ".bmp, .png, .jpg, .jpeg, .tif, .tiff, .webp, .gif, .heic, .heif, .avif";

}  // namespace cli
