// A BMP's rows read a band at a time at any place, so that several workers
// read and paint at once: an uncompressed pixel array straight from its file
// or from bytes in memory (a stream, the built-in picture, a picture drawn
// whole), run-length data decoded inside the source first. A file is opened
// once by the caller; its headers and the limits are read from it here, and
// every band from the same descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "cli/picture_24.h"
#include "files/file_io.h"
#include "picture/picture.h"

namespace cli {

// How the rows of a band are laid out in its memory: as a BMP of `format`
// stores them (its row order, each row `stride` bytes).
struct BandForm {
  picture::PictureFormat format;
  std::size_t stride = 0;
  bool own = false;  // the source's stored rows as they are, padding included
};
// The form of `format` with its stride; EInvalidGraphic for none.
BandForm BandFormOf(const picture::PictureFormat& format, bool own = false);
// Plain 24-bit bottom-up rows of a picture of `format`'s size and resolution.
picture::PictureFormat Fresh24BitFormat(const picture::PictureFormat& format);

class BmpSource {
 public:
  // `file` (a regular file, or a pipe or device read as a stream) of which
  // `head` (up to its first 64 KiB) has been read: at its offsets, or
  // following on. Refused from the headers when it has more than
  // `max_pixels` pixels (TooManyPixelsError), a pixel array cut short or
  // run-length data that ends early as damaged (DamagedPictureError), and
  // as the BMP reader refuses what is no picture.
  static std::unique_ptr<BmpSource> Open(const files::InputFile& file, std::vector<std::uint8_t> head,
                                         std::uint64_t max_pixels);
  // A whole BMP file in memory, as above.
  static std::unique_ptr<BmpSource> FromBytes(std::vector<std::uint8_t> bytes, std::uint64_t max_pixels);
  // A picture in memory, as it stores its rows.
  static std::unique_ptr<BmpSource> FromPicture(picture::Picture picture);

  // The picture's own form, colour counts included.
  const picture::PictureFormat& Format() const { return form_.format; }
  // A run-length file's bytes, which a copy into BMP writes as they are.
  const std::vector<std::uint8_t>* KeptFile() const { return picture_.KeptFileBytes(); }

  // Rows [first, end), counted from the top, into `band` as `as` lays them
  // out: the picture's own form, or 24 bits (RowsTo24Bit). `scratch` is the
  // calling worker's own. DamagedPictureError when the file has lost bytes
  // since it was opened; EReadError when a read fails.
  void Read(std::int32_t first, std::int32_t end, const BandForm& as, std::uint8_t* band,
            std::vector<std::uint8_t>& scratch) const;

 private:
  BmpSource() = default;
  // Bytes of the pixel array from `offset` into `into`; fewer only at its end.
  std::size_t Fetch(std::uint64_t offset, std::span<std::uint8_t> into) const;

  BandForm form_;
  std::unique_ptr<RowsTo24Bit> to_24_bit_;
  const files::InputFile* file_ = nullptr;  // the pixel array from pixel_start_ on, or
  std::uint64_t pixel_start_ = 0;
  std::span<const std::uint8_t> memory_;  // the pixel array in memory, held by:
  std::vector<std::uint8_t> bytes_;
  picture::Picture picture_;
  std::uint64_t pixel_bytes_ = 0;  // there (the last row's padding may be missing)
};

}  // namespace cli
