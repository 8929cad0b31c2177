// The metadata libvips' TIFF writer leaves out, added to the written file
// with exiv2: EXIF (an EXIF directory) and IPTC (tag 33723); libvips writes
// the XMP and the profile. Part of the libvips module; plain C++.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "cli/image_codec.h"

namespace cli {

// Readies exiv2 for pictures written on several threads at once, with its
// log silenced; once, before the first call below.
void InitialiseMetadataWriter();
void ShutDownMetadataWriter();

enum class MetadataAdded {
  Yes,          // `write` was given the new file (its own result aside)
  Unreadable,   // exiv2 cannot take the file or the metadata: nothing written
  OutOfMemory,
};

// `encoded`, a whole TIFF file, handed to `write` with `metadata`'s EXIF
// (the picture upright) and IPTC added. The file's own tags (its layout,
// resolution, XMP and profile) stay; of the input's EXIF, its thumbnail and
// the tags that only describe JPEG data are left out.
// `write` returns false when the bytes could not be written.
MetadataAdded AddMetadata(std::span<const std::uint8_t> encoded, const PictureMetadata& metadata,
                          const std::function<bool(std::span<const std::uint8_t>)>& write, bool& written);

}  // namespace cli
