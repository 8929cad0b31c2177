#include "cli/image_format.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

namespace cli {

namespace {

struct FormatName {
  std::string_view name;
  OutputFormat format;
};

// Names of --format and extensions alike.
constexpr FormatName kNames[] = {
    {"bmp", OutputFormat::Bmp},   {"png", OutputFormat::Png},   {"jpg", OutputFormat::Jpeg},
    {"jpeg", OutputFormat::Jpeg}, {"tif", OutputFormat::Tiff},  {"tiff", OutputFormat::Tiff},
    {"webp", OutputFormat::Webp}, {"gif", OutputFormat::Gif},   {"heic", OutputFormat::Heif},
    {"heif", OutputFormat::Heif}, {"avif", OutputFormat::Avif},
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The lambda takes unsigned char because std::tolower is undefined for the negative values that
  // bytes above 0x7F have where char is signed.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

}  // namespace

std::optional<OutputFormat> FormatOfName(std::string_view name) {
  const std::string lower = Lower(name);
  for (const auto& entry : kNames)
    if (entry.name == lower) return entry.format;
  return std::nullopt;
}

std::optional<OutputFormat> FormatOfOutputName(const std::string& path) {
  // ".bmp" alone is a hidden file without extension, as for the file system.
  const std::string extension = std::filesystem::path(path).extension().string();
  if (extension.empty()) return OutputFormat::Bmp;
  // A name ending in a bare dot, such as `out.`, has the extension ".", so an empty name is looked
  // up and the result is nullopt, not BMP.
  return FormatOfName(std::string_view(extension).substr(1));
}

EncodedFormat EncodedFormatOf(OutputFormat format) {
  switch (format) {
    case OutputFormat::Png:
      return EncodedFormat::Png;
    case OutputFormat::Jpeg:
      return EncodedFormat::Jpeg;
    case OutputFormat::Tiff:
      return EncodedFormat::Tiff;
    case OutputFormat::Webp:
      return EncodedFormat::Webp;
    case OutputFormat::Gif:
      return EncodedFormat::Gif;
    case OutputFormat::Heif:
      return EncodedFormat::Heif;
    case OutputFormat::Avif:
      return EncodedFormat::Avif;
    case OutputFormat::Bmp:
      break;
  }
  throw std::logic_error("BMP is written by the tool itself");
}

const char* ExtensionOf(OutputFormat format) {
  switch (format) {
    case OutputFormat::Bmp:
      return ".bmp";
    case OutputFormat::Png:
      return ".png";
    case OutputFormat::Jpeg:
      return ".jpg";
    case OutputFormat::Tiff:
      return ".tif";
    case OutputFormat::Webp:
      return ".webp";
    case OutputFormat::Gif:
      return ".gif";
    case OutputFormat::Heif:
      return ".heic";
    case OutputFormat::Avif:
      return ".avif";
  }
  return "";
}

const char* DisplayNameOf(OutputFormat format) {
  switch (format) {
    case OutputFormat::Bmp:
      return "BMP";
    case OutputFormat::Png:
      return "PNG";
    case OutputFormat::Jpeg:
      return "JPEG";
    case OutputFormat::Tiff:
      return "TIFF";
    case OutputFormat::Webp:
      return "WebP";
    case OutputFormat::Gif:
      return "GIF";
    case OutputFormat::Heif:
      return "HEIF";
    case OutputFormat::Avif:
      return "AVIF";
  }
  return "";
}

int SideLimitOf(OutputFormat format) {
  switch (format) {
    case OutputFormat::Jpeg:
    case OutputFormat::Gif:
      return 65535;
    case OutputFormat::Webp:
      return 16383;
    default:
      return 0x7FFFFFFF;
  }
}

}  // namespace cli
