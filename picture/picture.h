// The picture value: a bitmap with its format and padded pixel rows.
//
// Pictures have value semantics with shared pixel data: copying a Picture
// copies no pixels; the first pixel-changing operation on a picture whose
// pixels are shared gives it a copy of its own. Every pixel-changing operation
// also drops the kept file bytes and sets colours used and important to 0.
//
// Plain C++: the command-line tool, the tests and the fuzzers use it without a display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "picture/bmp_format.h"
#include "platform/canvas.h"

namespace picture {

enum class RowOrder : std::uint8_t { BottomUp, TopDown };
enum class HeaderForm : std::uint8_t { Info, Core };

// One colour-table entry, in file order.
struct ColorEntry {
  std::uint8_t blue = 0, green = 0, red = 0, reserved = 0;
  friend bool operator==(const ColorEntry&, const ColorEntry&) = default;
};

// Everything about a picture except its pixels.
struct PictureFormat {
  std::int32_t width = 0;
  std::int32_t height = 0;
  RowOrder row_order = RowOrder::BottomUp;
  std::uint16_t bits_per_pixel = 24;             // 1, 4, 8, 16, 24 or 32
  std::uint32_t compression = kCompressionNone;  // 3 only for 16 and 32 bits with masks
  std::optional<ChannelMasks> masks;             // only with compression 3
  std::vector<ColorEntry> colour_table;          // 0 to 256 entries
  std::int32_t x_pixels_per_metre = 0;
  std::int32_t y_pixels_per_metre = 0;
  std::uint32_t colours_used = 0;
  std::uint32_t colours_important = 0;
  HeaderForm header_form = HeaderForm::Info;

  friend bool operator==(const PictureFormat&, const PictureFormat&) = default;
};

class Picture {
 public:
  // The empty picture: 0 x 0, no pixel array.
  Picture() = default;

  // A picture of the given format with every pixel byte 0. The size is
  // checked against the picture limits first (EInvalidGraphic); an allocation
  // the system refuses throws EOSError.
  static Picture Create(PictureFormat format);

  bool Empty() const { return !pixels_; }
  std::int32_t Width() const { return format_.width; }
  std::int32_t Height() const { return format_.height; }
  const PictureFormat& Format() const { return format_; }

  // Bytes per stored row, padding included: ((width * bpp + 31) div 32) * 4.
  std::size_t RowStride() const { return row_stride_; }
  // The pixel array as stored (rows in row order, each padded).
  std::span<const std::uint8_t> PixelArray() const;
  // The stored row that shows as row y (0 at the top), read only.
  const std::uint8_t* RowForReading(std::int32_t y) const;

  // Changes pixels: makes them the picture's own (copying shared ones; with
  // `overwrite_all` the caller promises to write every pixel before it reads
  // any, so only the rows' padding is copied), drops the kept file bytes and
  // zeroes colours used and important.
  // A copy that cannot be made throws EOutOfResources and leaves the picture as it was.
  std::span<std::uint8_t> PixelArrayForWriting(bool overwrite_all = false);

  // Makes shared pixels the picture's own, ahead of a change, and changes
  // nothing else: the copy and the first touch of its memory are then not
  // part of the change. EOutOfResources when the copy cannot be made.
  void OwnPixels();

  // The colours-used and colours-important values of a file's header. The
  // reader sets them after filling the pixels, since filling zeroes them.
  void SetColourCounts(std::uint32_t used, std::uint32_t important) {
    format_.colours_used = used;
    format_.colours_important = important;
  }

  // The file a compressed picture was read from, until its pixels change.
  const std::vector<std::uint8_t>* KeptFileBytes() const { return kept_file_bytes_.get(); }
  void KeepFileBytes(std::vector<std::uint8_t> bytes);

  bool SharesPixelsWith(const Picture& other) const { return pixels_ && pixels_ == other.pixels_; }

  // The stored colour at (x, y) as 0x00BBGGRR: bit fields and 16-bit pixels
  // through their masks (a channel of m bits scaled as round(v*255/(2^m-1))),
  // palette pixels through the table. platform::kOutsideColor outside.
  platform::TColor PixelColor(std::int32_t x, std::int32_t y) const;

  // Fills columns x1 .. x2-1, rows y1 .. y2-1 (clipped) with the stored form
  // of the colour nearest to it that the format holds.
  void FillRect(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2, platform::TColor colour);

  // Plain blue, green, red rows (24 bits, or 32 bits without masks or with
  // the standard ones), for the transforms' row-span path.
  bool HasBgrRows() const;

  // The stored value FillRect writes for `colour`: the nearest colour the
  // format holds (for palette pictures the index of the nearest entry, the
  // first of equally near ones). Not for use from several threads at once.
  std::uint32_t StoredValueFor(platform::TColor colour) const;

 private:
  struct PixelBuffer;
  struct NearestEntryCache;

  void MakePixelsOwn(bool overwrite_all);
  std::uint8_t* RowAddress(std::int32_t y) const;

  PictureFormat format_;
  std::size_t row_stride_ = 0;
  std::shared_ptr<PixelBuffer> pixels_;
  std::shared_ptr<const std::vector<std::uint8_t>> kept_file_bytes_;
  // Colour-table entries found for drawn colours; shared by copies, which
  // have the same table.
  mutable std::shared_ptr<NearestEntryCache> nearest_entries_;
};

// The drawing surface of a picture. It draws through the picture, so a
// surface obtained before a copy-on-write draws into the copy afterwards.
class PictureCanvas final : public platform::TCanvas {
 public:
  explicit PictureCanvas(Picture& picture) : picture_(picture) {}

  std::int32_t Width() const override { return picture_.Width(); }
  std::int32_t Height() const override { return picture_.Height(); }
  platform::TColor Pixels(std::int32_t x, std::int32_t y) const override { return picture_.PixelColor(x, y); }
  void Rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) override;
  // Rows of every format; those other than plain blue, green, red come
  // with the conversion that Pixels and the drawing operations use.
  std::optional<platform::ReadOnlyPixelRows> ReadableRows() const override;
  std::optional<platform::WritablePixelRows> WritableRows(bool overwrite_all) override;

 protected:
  void DrawSpan(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) override;

 private:
  Picture& picture_;
};

}  // namespace picture
