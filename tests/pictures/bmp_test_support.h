// Helpers for the picture tests: BMP files built field by field, the kind of
// error a read ends in, and where the shared test data lives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "picture/picture.h"
#include "tests/support/test_pictures.h"

namespace test_support {

// A BMP file assembled from its fields; the defaults make a valid 2 x 2
// 24-bit file. Counts and offsets are computed unless set.
struct BmpBuilder {
  std::uint32_t header_size = 40;
  std::int32_t width = 2;
  std::int32_t height = 2;
  std::uint16_t planes = 1;
  std::uint16_t bits_per_pixel = 24;
  std::uint32_t compression = 0;
  std::uint32_t image_size = 0;
  std::int32_t x_pixels_per_metre = 2834;
  std::int32_t y_pixels_per_metre = 2834;
  std::uint32_t colours_used = 0;
  std::uint32_t colours_important = 0;
  std::vector<std::uint32_t> masks_after_header;  // written right after the header
  std::vector<std::uint32_t> masks_in_header;     // at header offsets 40.. (size >= 52)
  std::vector<picture::ColorEntry> colour_table;  // 4 bytes each (3 for a 12-byte header)
  std::vector<std::uint8_t> gap;                  // bytes between table and pixels
  std::optional<std::uint32_t> pixel_offset;      // default: where the pixels start
  std::vector<std::uint8_t> pixels;

  std::vector<std::uint8_t> Bytes() const;
};

// "picture" when the bytes read, else the platform error's class name, or
// "other: ..." for anything that is not a platform error.
std::string ReadOutcome(const std::vector<std::uint8_t>& bytes);
std::string OutcomeOf(const std::function<void()>& action);

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path);

// FNV-1a (64 bits, 16 hex digits) of width and height (32-bit little-endian)
// and the RGB bytes of every row from the top.
std::string PixelHash(const picture::Picture& picture);
// What reading `bytes` gives, as an outcome table writes it: the decoded
// picture's PixelHash, or "ERROR <kind>".
std::string OutcomeEntry(const std::vector<std::uint8_t>& bytes);

// An outcome table: one "<file> <entry>" line a file, '#' lines comments.
std::map<std::string, std::string> ReadOutcomeTable(const std::filesystem::path& table);
void WriteOutcomeTable(const std::filesystem::path& table, const std::string& title, const std::string& writer,
                       const std::map<std::string, std::string>& entries);

// The shared BMP suite, or nullopt when this checkout has no copy of it.
std::optional<std::filesystem::path> BmpSuiteDir();
// Why the suite's tests are skipped: where it was looked for and what it is.
std::string BmpSuiteMissing();

}  // namespace test_support
