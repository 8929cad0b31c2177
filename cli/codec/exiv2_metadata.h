// The metadata libvips' TIFF writer leaves out, added to the written file
// with exiv2: EXIF (an EXIF directory) and IPTC (tag 33723); libvips writes
// the XMP and the profile. Part of the libvips module; plain C++.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "cli/image_codec.h"

namespace cli::codec {

// Readies exiv2 for pictures written on several threads at once, with its
// log silenced; once, before the first call below.
void InitialiseMetadataWriter();
void ShutDownMetadataWriter();

enum class MetadataAdded {
  Yes,         // `write` was given the new file (its own result aside)
  Unreadable,  // exiv2 cannot take the file or the metadata: nothing written
  OutOfMemory,
  WriteFailed,  // AppendMetadata: the file could not be read or written (errno)
};

// `encoded`, a whole TIFF file, handed to `write` with `metadata`'s EXIF
// (the picture upright) and IPTC added. The file's own tags (its layout,
// resolution, XMP and profile) stay; of the input's EXIF, its thumbnail and
// the tags that only describe JPEG data are left out.
// `write` returns false when the bytes could not be written.
MetadataAdded AddMetadata(std::span<const std::uint8_t> encoded, const PictureMetadata& metadata,
                          const std::function<bool(std::span<const std::uint8_t>)>& write, bool& written);

// Whether AppendMetadata can carry `metadata`: not an EXIF block with a
// maker note, whose offsets the camera's format may fix to where it lies,
// nor one that cannot be read (AddMetadata keeps what it can of that).
bool CanAppendMetadata(const PictureMetadata& metadata);

// The same as AddMetadata for the TIFF libvips wrote into the seekable `fd`
// (from offset 0), without reading the file: the EXIF, GPS and
// interoperability directories and a new first directory (the file's own
// entries, the input's descriptive ones and the pointers to those) are
// appended, and the header made to point at the new one; the old first
// directory stays as a few unused bytes. The file keeps its length and
// bytes when anything fails.
MetadataAdded AppendMetadata(int fd, const PictureMetadata& metadata);

// A TIFF's EXIF, as libvips keeps a JPEG's (with its "Exif" header), for
// libvips' TIFF reader leaves it out: read through `fd`, the input's own
// descriptor (positioned reads; its offset stays), or from `data` when `fd`
// is -1. Only what describes the photo, not the TIFF's layout, nor the
// XMP, IPTC and profile, which travel apart. Empty: none, or unreadable.
std::string ExifOfTiff(int fd, std::span<const std::uint8_t> data);

// A TIFF's IPTC records (tag 33723, as libvips' TIFF reader keeps them) in
// the Photoshop block that JPEG carries them in ("Photoshop 3.0", then an
// 8BIM resource), which libvips' JPEG writer takes as it is. Empty when the
// records cannot be read.
std::string IptcAsPhotoshopBlock(std::string_view records);

}  // namespace cli::codec
