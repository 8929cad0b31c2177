#include "cli/codec/exiv2_metadata.h"

// exiv2 0.27's headers still hand images out in std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <iterator>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace cli::codec {
namespace {

// exiv2's XMP toolkit (which reads the XMP libvips wrote) is shared by all
// threads: it takes this lock around every use.
std::recursive_mutex xmp_lock;
void LockXmp(void*, bool lock) {
  if (lock)
    xmp_lock.lock();
  else
    xmp_lock.unlock();
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The input's EXIF, or none when it cannot be read: a damaged block of
// metadata loses the metadata, not the picture.
Exiv2::ExifData DecodeExif(std::string_view exif) {
  Exiv2::ExifData data;
  // libvips keeps the block with its JPEG header.
  if (StartsWith(exif, std::string_view("Exif\0\0", 6))) exif.remove_prefix(6);
  if (exif.empty() || exif.size() > std::numeric_limits<std::uint32_t>::max()) return data;
  try {
    Exiv2::ExifParser::decode(data, reinterpret_cast<const Exiv2::byte*>(exif.data()),
                              static_cast<std::uint32_t>(exif.size()));
  } catch (const Exiv2::AnyError&) {
    data.clear();
  }
  return data;
}

// The input's IPTC records: from a JPEG, inside its Photoshop resource block
// ("Photoshop 3.0", then 8BIM resources); from a TIFF, as they are.
Exiv2::IptcData DecodeIptc(std::string_view iptc) {
  Exiv2::IptcData data;
  if (StartsWith(iptc, std::string_view("Photoshop 3.0\0", 14))) iptc.remove_prefix(14);
  if (iptc.empty() || iptc.size() > std::numeric_limits<std::uint32_t>::max()) return data;
  const auto* bytes = reinterpret_cast<const Exiv2::byte*>(iptc.data());
  auto size = static_cast<std::uint32_t>(iptc.size());
  try {
    if (StartsWith(iptc, "8BIM")) {
      const Exiv2::byte* record = nullptr;
      std::uint32_t header = 0;
      std::uint32_t length = 0;
      if (Exiv2::Photoshop::locateIptcIrb(bytes, static_cast<long>(size), &record, &header, &length) != 0) return data;
      bytes = record + header;
      size = length;
    }
    if (Exiv2::IptcParser::decode(data, bytes, size) != 0) data.clear();
  } catch (const Exiv2::AnyError&) {
    data.clear();
  }
  return data;
}

// Adds the input's tags to a TIFF's own: the file keeps what it says about
// itself (layout, resolution, profile). Left out: the thumbnail, which no
// longer shows this picture, and what describes compressed data only (the
// JPEG's component order, bits per pixel and its size, as the TIFF's own
// tags say that).
void MergeExif(Exiv2::ExifData& into, const Exiv2::ExifData& input) {
  constexpr std::string_view kJpegOnly[] = {"Exif.Photo.ComponentsConfiguration", "Exif.Photo.CompressedBitsPerPixel",
                                            "Exif.Photo.PixelXDimension", "Exif.Photo.PixelYDimension"};
  if (input.empty()) return;
  for (const Exiv2::Exifdatum& datum : input) {
    if (datum.groupName() == "Thumbnail") continue;
    const std::string key = datum.key();
    if (std::find(std::begin(kJpegOnly), std::end(kJpegOnly), key) != std::end(kJpegOnly)) continue;
    if (into.findKey(Exiv2::ExifKey(key)) != into.end()) continue;
    into.add(datum);
  }
  // The pixels are turned upright.
  into["Exif.Image.Orientation"] = static_cast<std::uint16_t>(1);
}

}  // namespace

void InitialiseMetadataWriter() {
  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  Exiv2::LogMsg::setHandler(nullptr);
  Exiv2::XmpParser::initialize(&LockXmp, nullptr);
}

void ShutDownMetadataWriter() { Exiv2::XmpParser::terminate(); }

MetadataAdded AddMetadata(std::span<const std::uint8_t> encoded, const PictureMetadata& metadata,
                          const std::function<bool(std::span<const std::uint8_t>)>& write, bool& written) {
  written = false;
  if (encoded.size() > static_cast<std::size_t>(std::numeric_limits<long>::max())) return MetadataAdded::Unreadable;
  try {
    const Exiv2::IptcData iptc = DecodeIptc(metadata.iptc);
    // Over the bytes as they are: exiv2 copies them only into the new file.
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(encoded.data(), static_cast<long>(encoded.size()));
    if (!image.get() || image->imageType() != Exiv2::ImageType::tiff) return MetadataAdded::Unreadable;
    image->readMetadata();
    // The XMP libvips wrote goes out byte for byte, not parsed and rewritten.
    image->writeXmpFromPacket(true);
    MergeExif(image->exifData(), DecodeExif(metadata.exif));
    if (!iptc.empty()) image->setIptcData(iptc);
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    if (io.open() != 0) return MetadataAdded::Unreadable;
    const long size = io.size();
    const Exiv2::byte* bytes = size > 0 ? io.mmap() : nullptr;
    if (!bytes) return MetadataAdded::Unreadable;
    written = write({bytes, static_cast<std::size_t>(size)});
    io.munmap();
    io.close();
    return MetadataAdded::Yes;
  } catch (const std::bad_alloc&) {
    return MetadataAdded::OutOfMemory;
  } catch (const std::exception&) {
    // exiv2's own errors, and the standard ones its parsers let through.
    return MetadataAdded::Unreadable;
  }
}

std::string ExifOfTiff(const char* path, std::span<const std::uint8_t> data) {
  // What is the TIFF's own: its layout, and the blocks that travel apart.
  constexpr std::string_view kOwn[] = {"NewSubfileType",
                                       "SubfileType",
                                       "ImageWidth",
                                       "ImageLength",
                                       "BitsPerSample",
                                       "Compression",
                                       "PhotometricInterpretation",
                                       "Threshholding",
                                       "FillOrder",
                                       "StripOffsets",
                                       "SamplesPerPixel",
                                       "RowsPerStrip",
                                       "StripByteCounts",
                                       "PlanarConfiguration",
                                       "Predictor",
                                       "ColorMap",
                                       "TileWidth",
                                       "TileLength",
                                       "TileOffsets",
                                       "TileByteCounts",
                                       "SubIFDs",
                                       "ExtraSamples",
                                       "SampleFormat",
                                       "JPEGTables",
                                       "JPEGProc",
                                       "JPEGInterchangeFormat",
                                       "JPEGInterchangeFormatLength",
                                       "YCbCrCoefficients",
                                       "YCbCrSubSampling",
                                       "YCbCrPositioning",
                                       "ReferenceBlackWhite",
                                       "TransferFunction",
                                       "XMLPacket",
                                       "IPTCNAA",
                                       "ImageResources",
                                       "InterColorProfile",
                                       "ExifTag",
                                       "GPSTag"};
  try {
    Exiv2::Image::AutoPtr image =
        path ? Exiv2::ImageFactory::open(path) : Exiv2::ImageFactory::open(data.data(), static_cast<long>(data.size()));
    if (!image.get() || image->imageType() != Exiv2::ImageType::tiff) return {};
    image->readMetadata();
    Exiv2::ExifData exif;
    for (const Exiv2::Exifdatum& datum : image->exifData()) {
      const std::string group = datum.groupName();
      if (group == "Image" && std::find(std::begin(kOwn), std::end(kOwn), datum.tagName()) != std::end(kOwn)) continue;
      // Later pages and sub-images are other pictures.
      if (group != "Image" && group != "Photo" && group != "GPSInfo" && group != "Iop") continue;
      exif.add(datum);
    }
    if (exif.empty()) return {};
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    if (blob.empty()) return {};
    std::string block("Exif\0\0", 6);
    block.append(reinterpret_cast<const char*>(blob.data()), blob.size());
    return block;
  } catch (const std::exception&) {
    return {};
  }
}

std::string IptcAsPhotoshopBlock(std::string_view records) {
  try {
    const Exiv2::IptcData iptc = DecodeIptc(records);
    if (iptc.empty()) return {};
    const Exiv2::DataBuf resources = Exiv2::Photoshop::setIptcIrb(nullptr, 0, iptc);
    if (resources.size_ <= 0) return {};
    std::string block("Photoshop 3.0\0", 14);
    block.append(reinterpret_cast<const char*>(resources.pData_), static_cast<std::size_t>(resources.size_));
    return block;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace cli::codec

#pragma GCC diagnostic pop
