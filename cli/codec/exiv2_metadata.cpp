#include "cli/codec/exiv2_metadata.h"

// exiv2 0.27's headers still hand images out in std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
constexpr std::string_view kJpegOnly[] = {"Exif.Photo.ComponentsConfiguration", "Exif.Photo.CompressedBitsPerPixel",
                                          "Exif.Photo.PixelXDimension", "Exif.Photo.PixelYDimension"};

void MergeExif(Exiv2::ExifData& into, const Exiv2::ExifData& input) {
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

// What is a TIFF's own, not EXIF: its layout, what any writer says of its
// pixels (resolution, orientation) and the blocks that travel apart.
bool IsTiffsOwn(std::string_view tag) {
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
                                       "Orientation",
                                       "SamplesPerPixel",
                                       "RowsPerStrip",
                                       "StripByteCounts",
                                       "XResolution",
                                       "YResolution",
                                       "PlanarConfiguration",
                                       "ResolutionUnit",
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
  return std::find(std::begin(kOwn), std::end(kOwn), tag) != std::end(kOwn);
}

// A directory entry of a TIFF, in the file's byte order: the file's own as
// stored (its value, or where its value lies, unchanged), or one of ours
// with its value's bytes.
struct IfdEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::array<std::uint8_t, 4> stored{};
  bool own = false;
  std::vector<std::uint8_t> value;
};

constexpr std::uint16_t kExifPointer = 0x8769, kGpsPointer = 0x8825, kInteropPointer = 0xa005, kIptcTag = 0x83bb,
                        kOrientationTag = 0x0112, kMakerNoteTag = 0x927c;
constexpr std::uint16_t kShort = 3, kLong = 4;

std::uint16_t Get16(const std::uint8_t* p, bool little) {
  return static_cast<std::uint16_t>(little ? p[0] | p[1] << 8 : p[0] << 8 | p[1]);
}
std::uint32_t Get32(const std::uint8_t* p, bool little) {
  return little
             ? std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24
             : std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v, bool little) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  out.push_back(little ? b[0] : b[1]);
  out.push_back(little ? b[1] : b[0]);
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v, bool little) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (little ? 8 * i : 24 - 8 * i)));
}

IfdEntry LongEntry(std::uint16_t tag, std::uint32_t value, bool little) {
  IfdEntry entry{tag, kLong, 1, {}, false, {}};
  Put32(entry.value, value, little);
  return entry;
}

// An EXIF value as a directory entry; none for exiv2's own kinds of value,
// which no TIFF type stores.
std::optional<IfdEntry> EntryOf(const Exiv2::Exifdatum& datum, Exiv2::ByteOrder order) {
  const auto type = static_cast<std::uint16_t>(datum.typeId());
  const long size = datum.size();
  const long unit = type >= 1 && type <= 12 ? Exiv2::TypeInfo::typeSize(datum.typeId()) : 0;
  if (unit <= 0 || size <= 0 || size % unit != 0 || size > (long{1} << 30)) return std::nullopt;
  IfdEntry entry{datum.tag(), type, static_cast<std::uint32_t>(size / unit), {}, false, {}};
  entry.value.resize(static_cast<std::size_t>(size));
  if (datum.copy(entry.value.data(), order) != size) return std::nullopt;
  return entry;
}

// `entries` as a directory at the end of `tail`, which lies at `base` in
// the file, the values longer than four bytes after it: where it starts.
std::uint64_t PutIfd(std::vector<IfdEntry>& entries, std::uint32_t next, std::uint64_t base, bool little,
                     std::vector<std::uint8_t>& tail) {
  std::sort(entries.begin(), entries.end(), [](const IfdEntry& a, const IfdEntry& b) { return a.tag < b.tag; });
  if (tail.size() % 2 != 0) tail.push_back(0);  // offsets fall on a word boundary
  const std::uint64_t at = base + tail.size();
  std::uint64_t values = at + 2 + 12 * std::uint64_t{entries.size()} + 4;
  std::vector<std::uint8_t> out_of_line;
  Put16(tail, static_cast<std::uint16_t>(entries.size()), little);
  for (const IfdEntry& entry : entries) {
    Put16(tail, entry.tag, little);
    Put16(tail, entry.type, little);
    Put32(tail, entry.count, little);
    if (entry.own) {
      tail.insert(tail.end(), entry.stored.begin(), entry.stored.end());
    } else if (entry.value.size() <= 4) {
      tail.insert(tail.end(), entry.value.begin(), entry.value.end());
      tail.resize(tail.size() + 4 - entry.value.size());
    } else {
      Put32(tail, static_cast<std::uint32_t>(values + out_of_line.size()), little);
      out_of_line.insert(out_of_line.end(), entry.value.begin(), entry.value.end());
      if (out_of_line.size() % 2 != 0) out_of_line.push_back(0);
    }
  }
  Put32(tail, next, little);
  tail.insert(tail.end(), out_of_line.begin(), out_of_line.end());
  return at;
}

bool ReadAll(int fd, std::uint8_t* into, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The input's own descriptor as exiv2's file, read in place: positioned
// reads, so the offset libvips' source shares with it stays where it was,
// and a mapping for the directories, as exiv2 maps a file it opens itself.
// Read only; the file is not opened again.
class DescriptorIo final : public Exiv2::BasicIo {
 public:
  explicit DescriptorIo(int fd) : fd_(fd) {
    struct stat about {};
    if (::fstat(fd, &about) == 0 && about.st_size > 0) size_ = static_cast<std::uint64_t>(about.st_size);
  }
  ~DescriptorIo() override { DescriptorIo::munmap(); }

  int open() override {
    at_ = 0;
    eof_ = false;
    return 0;
  }
  int close() override { return munmap(); }
  long write(const Exiv2::byte*, long) override { return 0; }
  long write(Exiv2::BasicIo&) override { return 0; }
  int putb(Exiv2::byte) override { return EOF; }
  Exiv2::DataBuf read(long count) override {
    Exiv2::DataBuf buffer(std::max(count, 0L));
    buffer.size_ = read(buffer.pData_, buffer.size_);
    return buffer;
  }
  long read(Exiv2::byte* into, long count) override {
    const std::uint64_t wanted =
        std::min<std::uint64_t>(count > 0 ? static_cast<std::uint64_t>(count) : 0, size_ > at_ ? size_ - at_ : 0);
    if (wanted < static_cast<std::uint64_t>(std::max(count, 0L))) eof_ = true;
    if (wanted == 0) return 0;
    if (!ReadAll(fd_, into, wanted, at_)) {
      failed_ = true;
      return 0;
    }
    at_ += wanted;
    return static_cast<long>(wanted);
  }
  int getb() override {
    Exiv2::byte b = 0;
    return read(&b, 1) == 1 ? b : EOF;
  }
  void transfer(Exiv2::BasicIo&) override { throw Exiv2::Error(Exiv2::kerFunctionNotSupported, "transfer"); }
  int seek(long offset, Position from) override {
    const std::int64_t base = from == beg   ? 0
                              : from == cur ? static_cast<std::int64_t>(at_)
                                            : static_cast<std::int64_t>(size_);
    if (offset > std::numeric_limits<std::int64_t>::max() - base || base + offset < 0) return 1;
    if (static_cast<std::uint64_t>(base + offset) > size_) {
      eof_ = true;
      return 1;
    }
    at_ = static_cast<std::uint64_t>(base + offset);
    eof_ = false;
    return 0;
  }
  Exiv2::byte* mmap(bool writeable) override {
    if (writeable || size_ == 0) throw Exiv2::Error(Exiv2::kerCallFailed, "", "mmap", "read only");
    if (!mapped_) {
      void* map = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_SHARED, fd_, 0);
      if (map == MAP_FAILED) throw Exiv2::Error(Exiv2::kerCallFailed, "", "mmap", std::strerror(errno));
      mapped_ = static_cast<Exiv2::byte*>(map);
    }
    return mapped_;
  }
  int munmap() override {
    if (mapped_) ::munmap(mapped_, static_cast<std::size_t>(size_));
    mapped_ = nullptr;
    return 0;
  }
  long tell() const override { return static_cast<long>(at_); }
  std::size_t size() const override { return static_cast<std::size_t>(size_); }
  bool isopen() const override { return true; }
  int error() const override { return failed_ ? 1 : 0; }
  bool eof() const override { return eof_; }
  std::string path() const override { return {}; }

 private:
  int fd_;
  std::uint64_t size_ = 0;
  std::uint64_t at_ = 0;
  bool eof_ = false;
  bool failed_ = false;
  Exiv2::byte* mapped_ = nullptr;
};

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

bool CanAppendMetadata(const PictureMetadata& metadata) {
  try {
    for (const Exiv2::Exifdatum& datum : DecodeExif(metadata.exif))
      if ((datum.tag() == kMakerNoteTag && datum.groupName() == "Photo") ||
          Exiv2::ExifTags::isMakerGroup(datum.groupName()))
        return false;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

MetadataAdded AppendMetadata(int fd, const PictureMetadata& metadata) {
  try {
    std::uint8_t header[8];
    struct stat about {};
    if (::fstat(fd, &about) != 0 || !ReadAll(fd, header, sizeof header, 0)) return MetadataAdded::WriteFailed;
    const bool little = header[0] == 'I' && header[1] == 'I';
    if (!(little || (header[0] == 'M' && header[1] == 'M')) || Get16(header + 2, little) != 42)
      return MetadataAdded::Unreadable;
    const auto end = static_cast<std::uint64_t>(about.st_size);
    const std::uint32_t first = Get32(header + 4, little);
    std::uint8_t count_bytes[2];
    if (first < 8 || first % 2 != 0 || std::uint64_t{first} + 2 > end || !ReadAll(fd, count_bytes, 2, first))
      return MetadataAdded::Unreadable;
    const std::uint16_t count = Get16(count_bytes, little);
    std::vector<std::uint8_t> stored(12 * std::size_t{count} + 4);
    if (count == 0 || first + 2 + std::uint64_t{stored.size()} > end ||
        !ReadAll(fd, stored.data(), stored.size(), first + 2))
      return MetadataAdded::Unreadable;

    const Exiv2::ByteOrder order = little ? Exiv2::littleEndian : Exiv2::bigEndian;
    const Exiv2::IptcData iptc = DecodeIptc(metadata.iptc);
    const Exiv2::DataBuf records = iptc.empty() ? Exiv2::DataBuf() : Exiv2::IptcParser::encode(iptc);
    std::vector<IfdEntry> first_ifd, photo, gps, interop;
    bool has_orientation = false;
    const auto in_file = [&](std::uint16_t tag) {
      return std::any_of(first_ifd.begin(), first_ifd.end(), [tag](const IfdEntry& e) { return e.tag == tag; });
    };
    for (std::size_t i = 0; i < count; ++i) {
      IfdEntry entry;
      const std::uint8_t* at = stored.data() + 12 * i;
      entry.tag = Get16(at, little);
      entry.type = Get16(at + 2, little);
      entry.count = Get32(at + 4, little);
      std::copy_n(at + 8, 4, entry.stored.begin());
      entry.own = true;
      // Pointers of our own replace any the file has.
      if (entry.tag == kExifPointer || entry.tag == kGpsPointer || (entry.tag == kIptcTag && records.size_ > 0))
        continue;
      has_orientation |= entry.tag == kOrientationTag;
      if (!in_file(entry.tag)) first_ifd.push_back(entry);
    }
    const std::size_t own_entries = first_ifd.size();
    for (const Exiv2::Exifdatum& datum : DecodeExif(metadata.exif)) {
      const std::string group = datum.groupName();
      const std::uint16_t tag = datum.tag();
      if (tag == kExifPointer || tag == kGpsPointer || tag == kInteropPointer || tag == kMakerNoteTag) continue;
      if (std::find(std::begin(kJpegOnly), std::end(kJpegOnly), datum.key()) != std::end(kJpegOnly)) continue;
      std::vector<IfdEntry>* into = group == "Photo"     ? &photo
                                    : group == "GPSInfo" ? &gps
                                    : group == "Iop"     ? &interop
                                                         : nullptr;
      // The first directory takes what describes the photo; the file says
      // itself what it is.
      if (group == "Image" && !IsTiffsOwn(datum.tagName()) && !in_file(tag)) into = &first_ifd;
      if (!into) continue;
      if (std::optional<IfdEntry> entry = EntryOf(datum, order)) into->push_back(std::move(*entry));
    }
    // The pixels are upright.
    if (!has_orientation) {
      IfdEntry upright{kOrientationTag, kShort, 1, {}, false, {}};
      Put16(upright.value, 1, little);
      first_ifd.push_back(upright);
    }
    if (records.size_ > 0) {
      // As a TIFF's IPTC is usually stored: whole 32-bit words.
      IfdEntry entry{kIptcTag, kLong, static_cast<std::uint32_t>((records.size_ + 3) / 4), {}, false, {}};
      entry.value.assign(records.pData_, records.pData_ + records.size_);
      entry.value.resize(std::size_t{entry.count} * 4);
      first_ifd.push_back(std::move(entry));
    }
    if (first_ifd.size() == own_entries && photo.empty() && gps.empty()) return MetadataAdded::Yes;
    // A directory counts its entries in 16 bits (a few pointers are added).
    for (const auto* entries : {&first_ifd, &photo, &gps, &interop})
      if (entries->size() > 65000) return MetadataAdded::Unreadable;

    // After the file, from a word boundary.
    const std::uint64_t base = (end + 3) / 4 * 4;
    std::vector<std::uint8_t> tail;
    const auto put = [&](std::vector<IfdEntry>& entries, std::uint32_t next) {
      return PutIfd(entries, next, base, little, tail);
    };
    if (!interop.empty() && !photo.empty())
      photo.push_back(LongEntry(kInteropPointer, static_cast<std::uint32_t>(put(interop, 0)), little));
    if (!gps.empty()) first_ifd.push_back(LongEntry(kGpsPointer, static_cast<std::uint32_t>(put(gps, 0)), little));
    if (!photo.empty()) first_ifd.push_back(LongEntry(kExifPointer, static_cast<std::uint32_t>(put(photo, 0)), little));
    const std::uint64_t new_first = put(first_ifd, Get32(stored.data() + 12 * std::size_t{count}, little));
    // Offsets of 32 bits: a file that would outgrow them keeps its bytes.
    if (base + tail.size() > std::numeric_limits<std::uint32_t>::max()) return MetadataAdded::Unreadable;
    const std::uint8_t padding[4] = {};
    std::vector<std::uint8_t> pointer;
    Put32(pointer, static_cast<std::uint32_t>(new_first), little);
    if (!WriteAll(fd, padding, base - end, end) || !WriteAll(fd, tail.data(), tail.size(), base) ||
        !WriteAll(fd, pointer.data(), pointer.size(), 4)) {
      // What was appended is cut off again: the file as libvips made it.
      const int reason = errno;
      (void)!::ftruncate(fd, static_cast<off_t>(end));
      errno = reason;
      return MetadataAdded::WriteFailed;
    }
    ::lseek(fd, 0, SEEK_END);
    return MetadataAdded::Yes;
  } catch (const std::bad_alloc&) {
    return MetadataAdded::OutOfMemory;
  } catch (const std::exception&) {
    return MetadataAdded::Unreadable;
  }
}

std::string ExifOfTiff(int fd, std::span<const std::uint8_t> data) {
  try {
    Exiv2::Image::AutoPtr image = fd >= 0 ? Exiv2::ImageFactory::open(Exiv2::BasicIo::AutoPtr(new DescriptorIo(fd)))
                                          : Exiv2::ImageFactory::open(data.data(), static_cast<long>(data.size()));
    if (!image.get() || image->imageType() != Exiv2::ImageType::tiff) return {};
    image->readMetadata();
    Exiv2::ExifData exif;
    for (const Exiv2::Exifdatum& datum : image->exifData()) {
      const std::string group = datum.groupName();
      if (group == "Image" && IsTiffsOwn(datum.tagName())) continue;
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
