// PNG and JPEG coding, done by Qt in a module of its own that the tool loads
// only when a file needs it: linking Qt's libraries into the tool would cost
// every run, BMP-only batches included, several milliseconds of start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cli {

// Pixels as a 24-bit BMP row holds them (blue, green, red), rows top-down,
// no padding.
struct BgrImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t x_pixels_per_metre = 0;
  std::int32_t y_pixels_per_metre = 0;
  std::vector<std::uint8_t> pixels;
};

struct ImageCodec {
  // nullopt when the bytes are no picture Qt can decode.
  std::optional<BgrImage> (*decode)(std::span<const std::uint8_t> file);
  // The PNG file's bytes; empty when encoding failed.
  std::vector<std::uint8_t> (*encode_png)(const BgrImage& image);
};

// The module's one entry point.
inline constexpr const char* kImageCodecEntry = "quellmark_image_codec";
inline constexpr const char* kImageCodecModule = "quellmark-cli-qt.so";

// Loads the module on first use: beside the tool, then where it is installed.
const ImageCodec& LoadImageCodec();

}  // namespace cli
