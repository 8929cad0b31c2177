// The drawing surface of a picture, with exactly the operations the stripe-art
// transforms rely on.
//
// Coordinates: x counts columns from 0 at the left, y rows from 0 at the top.
// Every drawing operation is clipped to the picture: whatever lies outside has
// no effect and raises nothing. The pen is one pixel wide, solid, and replaces
// what it draws over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace platform {

// A colour in the layout 0x00BBGGRR: red is the low byte.
using TColor = std::int32_t;

// What a pixel read outside the picture gives; it counts as 255 in every channel.
inline constexpr TColor kOutsideColor = -1;  // 0xFFFFFFFF

constexpr std::uint8_t RedOf(TColor c) { return static_cast<std::uint8_t>(static_cast<std::uint32_t>(c)); }
constexpr std::uint8_t GreenOf(TColor c) { return static_cast<std::uint8_t>(static_cast<std::uint32_t>(c) >> 8); }
constexpr std::uint8_t BlueOf(TColor c) { return static_cast<std::uint8_t>(static_cast<std::uint32_t>(c) >> 16); }
constexpr TColor RgbColor(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return static_cast<TColor>(r + 256u * g + 65536u * b);
}

struct TPen {
  TColor Color = 0;
};
struct TBrush {
  TColor Color = 0xFFFFFF;
};

// How a picture's stored pixels stand for colours, for row code over formats
// other than plain blue, green, red bytes.
class PixelCodec {
 public:
  virtual ~PixelCodec() = default;
  // Pixels [x, x + count) of a stored row as blue, green, red bytes, three a
  // pixel: the colours that Pixels reads there. Safe to call from several
  // threads at once.
  virtual void ToBgr(const std::uint8_t* row, std::int64_t x, std::int64_t count, std::uint8_t* bgr) const = 0;
  // The stored value that drawing `colour` writes, in the row's byte order
  // (palette pictures: the index of the nearest entry). Not for concurrent use.
  virtual std::uint32_t StoredValue(TColor colour) const = 0;
};

// The stored rows of a picture, for drawing code that works on row spans
// instead of single pixels. `Byte` is const for rows that are only read:
// those may be shared with other copies of the picture and must not change.
template <typename Byte>
struct PixelRowsOf {
  Byte* row0 = nullptr;     // row y = first_row (the top row, unless only a band of rows is held)
  std::ptrdiff_t step = 0;  // bytes from row y to row y + 1 (negative when stored bottom-up)
  std::int32_t width = 0;
  std::int32_t height = 0;
  int bits_per_pixel = 24;  // 1, 4, 8, 16, 24 or 32; pixels below 8 bits fill a byte from its top bit
  // Null for plain blue, green, red bytes (24 bits, or 32 with a fourth byte
  // that plays no part); the conversion of every other format.
  std::shared_ptr<const PixelCodec> codec;
  // A band of a larger picture holds rows first_row .. first_row + k only;
  // Row(y) is for those.
  std::int32_t first_row = 0;

  Byte* Row(std::int32_t y) const { return row0 + step * (y - first_row); }
  // The same rows, only to be read: for code that reads and writes one band in place.
  PixelRowsOf<const Byte> ReadOnly() const { return {row0, step, width, height, bits_per_pixel, codec, first_row}; }
};

using ReadOnlyPixelRows = PixelRowsOf<const std::uint8_t>;
using WritablePixelRows = PixelRowsOf<std::uint8_t>;

class TCanvas {
 public:
  TPen Pen;
  TBrush Brush;

  virtual ~TCanvas() = default;

  virtual std::int32_t Width() const = 0;
  virtual std::int32_t Height() const = 0;

  // The stored colour at (x, y) as 0x00BBGGRR; kOutsideColor outside the picture.
  virtual TColor Pixels(std::int32_t x, std::int32_t y) const = 0;

  // Fills columns x1 .. x2-1 and rows y1 .. y2-1; with pen and brush of one
  // colour every pixel of it takes that colour.
  virtual void Rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) = 0;

  void MoveTo(std::int32_t x, std::int32_t y) {
    pen_x_ = x;
    pen_y_ = y;
  }

  // Draws a horizontal or vertical line from the current position up to, not
  // including, (x, y), in either direction; then moves there. Other lines are
  // not needed by anything here and draw nothing.
  void LineTo(std::int32_t x, std::int32_t y);

  // Row access for drawing code; nullopt where the canvas has no stored rows,
  // which then takes the operations above. Readable rows copy nothing.
  virtual std::optional<ReadOnlyPixelRows> ReadableRows() const { return std::nullopt; }
  // Gives the picture pixels of its own first (may throw EOutOfResources).
  // With `overwrite_all` the caller promises to write every pixel before it
  // reads any, so shared pixels need not be copied.
  virtual std::optional<WritablePixelRows> WritableRows(bool /*overwrite_all*/) { return std::nullopt; }

  // Rows [first, second) that are on the screen, for drawing code that
  // writes many rows at once: it may finish those first and call
  // ShownRowsDrawn, so that the screen shows them while it draws the rest.
  // Nothing for a canvas that is not shown.
  virtual std::optional<std::pair<std::int32_t, std::int32_t>> ShownRows() const { return std::nullopt; }
  virtual void ShownRowsDrawn() {}

 protected:
  // Colours pixels (x, y1) .. (x, y2 - 1) or (x1, y) .. (x2 - 1, y) with the
  // pen, already ordered and not yet clipped; one of the two ranges is a
  // single column or row.
  virtual void DrawSpan(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) = 0;

 private:
  std::int32_t pen_x_ = 0;
  std::int32_t pen_y_ = 0;
};

}  // namespace platform
