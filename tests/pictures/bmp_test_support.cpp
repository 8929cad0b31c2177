#include "bmp_test_support.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <typeinfo>

#include "picture/bmp_bytes.h"
#include "picture/bmp_reader.h"
#include "platform/exceptions.h"

namespace test_support {

using picture::bmp::PutU16;
using picture::bmp::PutU32;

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
  return OutcomeOf([&] { (void)picture::ReadBmp(bytes); });
}

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string PixelHash(const picture::Picture& picture) {
  std::uint64_t h = 14695981039346656037ull;
  const auto add = [&h](std::uint8_t byte) { h = (h ^ byte) * 1099511628211ull; };
  for (const std::int32_t v : {picture.Width(), picture.Height()})
    for (int i = 0; i < 4; ++i) add(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
  for (const auto c : Colours(picture)) {
    add(platform::RedOf(c));
    add(platform::GreenOf(c));
    add(platform::BlueOf(c));
  }
  std::ostringstream out;
  out << std::hex;
  out.width(16);
  out.fill('0');
  out << h;
  return out.str();
}

std::string OutcomeEntry(const std::vector<std::uint8_t>& bytes) {
  const std::string outcome = ReadOutcome(bytes);
  if (outcome != "picture") return "ERROR " + outcome;
  return PixelHash(picture::ReadBmp(bytes));
}

std::map<std::string, std::string> ReadOutcomeTable(const std::filesystem::path& table) {
  std::map<std::string, std::string> entries;
  std::ifstream in(table);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    entries[line.substr(0, space)] = line.substr(space + 1);
  }
  return entries;
}

void WriteOutcomeTable(const std::filesystem::path& table, const std::string& title, const std::string& writer,
                       const std::map<std::string, std::string>& entries) {
  std::ofstream out(table);
  out << "# " << title << ": <file> <FNV-1a 64 of width, height and RGB rows top-down>\n"
      << "# or <file> ERROR <error kind>. Written by " << writer << "; review changes.\n";
  for (const auto& [name, entry] : entries) out << name << ' ' << entry << '\n';
}

std::optional<std::filesystem::path> BmpSuiteDir() {
  const std::filesystem::path dir = QUELLMARK_BMPSUITE_DIR;
  if (!std::filesystem::is_directory(dir / "g")) return std::nullopt;
  return dir;
}

std::string BmpSuiteMissing() {
  return std::string("BMP suite not found at '") + QUELLMARK_BMPSUITE_DIR +
         "': the build was configured without it (QUELLMARK_BMPSUITE_DIR empty); these tests read the public "
         "BMP conformance suite, which is not part of the repository";
}

}  // namespace test_support
