#include "bmp_test_support.h"

#include <fstream>
#include <iterator>
#include <typeinfo>

#include "main_window/picture/bmp_bytes.h"
#include "main_window/picture/bmp_reader.h"
#include "platform/exceptions.h"

namespace test_support {

using pictures::bmp::PutU16;
using pictures::bmp::PutU32;

std::vector<std::uint8_t> BmpBuilder::Bytes() const {
  std::vector<std::uint8_t> header;
  PutU32(header, header_size);
  if (header_size == 12) {
    PutU16(header, static_cast<std::uint32_t>(width));
    PutU16(header, static_cast<std::uint32_t>(height));
    PutU16(header, planes);
    PutU16(header, bits_per_pixel);
  } else {
    PutU32(header, static_cast<std::uint32_t>(width));
    PutU32(header, static_cast<std::uint32_t>(height));
    PutU16(header, planes);
    PutU16(header, bits_per_pixel);
    PutU32(header, compression);
    PutU32(header, image_size);
    PutU32(header, static_cast<std::uint32_t>(x_pixels_per_metre));
    PutU32(header, static_cast<std::uint32_t>(y_pixels_per_metre));
    PutU32(header, colours_used);
    PutU32(header, colours_important);
    for (const auto m : masks_in_header) PutU32(header, m);
    header.resize(header_size, 0);
  }
  for (const auto m : masks_after_header) PutU32(header, m);
  for (const auto& e : colour_table) {
    header.insert(header.end(), {e.blue, e.green, e.red});
    if (header_size != 12) header.push_back(e.reserved);
  }
  header.insert(header.end(), gap.begin(), gap.end());

  std::vector<std::uint8_t> file{'B', 'M'};
  const auto offset = static_cast<std::uint32_t>(14 + header.size());
  PutU32(file, static_cast<std::uint32_t>(offset + pixels.size()));
  PutU32(file, 0);
  PutU32(file, pixel_offset.value_or(offset));
  file.insert(file.end(), header.begin(), header.end());
  file.insert(file.end(), pixels.begin(), pixels.end());
  return file;
}

std::string OutcomeOf(const std::function<void()>& action) {
  try {
    action();
    return "picture";
  } catch (const platform::EReadError&) {
    return "EReadError";
  } catch (const platform::EInvalidGraphic&) {
    return "EInvalidGraphic";
  } catch (const platform::EOSError&) {
    return "EOSError";
  } catch (const platform::EOutOfMemory&) {
    return "EOutOfMemory";
  } catch (const platform::EFOpenError&) {
    return "EFOpenError";
  } catch (const platform::EFCreateError&) {
    return "EFCreateError";
  } catch (const platform::EWriteError&) {
    return "EWriteError";
  } catch (const std::exception& e) {
    return std::string("other: ") + typeid(e).name() + " " + e.what();
  }
}

std::string ReadOutcome(const std::vector<std::uint8_t>& bytes) {
  return OutcomeOf([&] { (void)pictures::ReadBmp(bytes); });
}

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<std::filesystem::path> BmpSuiteDir() {
  const std::filesystem::path dir = QUELLMARK_BMPSUITE_DIR;
  if (!std::filesystem::is_directory(dir / "g")) return std::nullopt;
  return dir;
}

std::string BmpSuiteMissing() {
  return std::string("BMP suite not found at ") + QUELLMARK_BMPSUITE_DIR +
         ": these tests read the public BMP conformance suite (its g/, q/ and b/ folders and reference "
         "decodes) from ../shared/testdata/bmpsuite beside the checkout; it is not part of the repository";
}

}  // namespace test_support
