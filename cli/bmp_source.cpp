#include "cli/bmp_source.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "cli/cli_errors.h"
#include "cli/image_files.h"
#include "files/bmp_files.h"
#include "picture/bmp_layout.h"
#include "picture/bmp_reader.h"
#include "picture/picture_limits.h"
#include "platform/exceptions.h"

namespace cli {

using picture::BmpLayout;
using picture::Picture;
using picture::PictureFormat;

namespace {

[[noreturn]] void CutShort() { throw DamagedPictureError("BMP"); }

void CheckClaim(std::span<const std::uint8_t> head, std::uint64_t max_pixels) {
  if (const auto size = picture::PeekBmpSize(head)) CheckPixelLimit(size->width, size->height, max_pixels);
}

PictureFormat WithCounts(const BmpLayout& layout) {
  PictureFormat format = layout.format;
  format.colours_used = layout.colours_used;
  format.colours_important = layout.colours_important;
  return format;
}

}  // namespace

BandForm BandFormOf(const PictureFormat& format, bool own) {
  const auto layout = picture::PixelArrayLayoutFor(format.width, format.height, format.bits_per_pixel);
  if (!layout) throw platform::EInvalidGraphic();
  return {format, layout->row_stride, own};
}

PictureFormat Fresh24BitFormat(const PictureFormat& format) {
  PictureFormat fresh;
  fresh.width = format.width;
  fresh.height = format.height;
  fresh.x_pixels_per_metre = format.x_pixels_per_metre;
  fresh.y_pixels_per_metre = format.y_pixels_per_metre;
  return fresh;
}

std::unique_ptr<BmpSource> BmpSource::Open(const files::InputFile& file, std::vector<std::uint8_t> head,
                                           std::uint64_t max_pixels) {
  // The claim is refused before anything else is read or asked for.
  CheckClaim(head, max_pixels);
  // Files that report no size (pipes, devices, some of /proc) are streams.
  if (!file.Regular() || file.Size() == 0)
    return FromBytes(files::ReadBmpStreamBytes(file, std::move(head)), max_pixels);
  BmpLayout layout;
  try {
    layout = picture::ReadBmpLayout(picture::bmp::ByteView(head), file.Size());
  } catch (const platform::EReadError&) {
    if (head.size() >= file.Size()) throw;
    return FromBytes(file.ReadAll(), max_pixels);  // headers longer than the head
  }
  // Run-length data is decoded whole, and a copy keeps its bytes.
  if (layout.run_length) return FromBytes(file.ReadAll(), max_pixels);
  if (!picture::HoldsEveryPixel(layout)) CutShort();
  std::unique_ptr<BmpSource> source(new BmpSource);
  source->form_ = BandFormOf(WithCounts(layout));
  source->to_24_bit_ = std::make_unique<RowsTo24Bit>(source->form_.format);
  source->file_ = &file;
  source->pixel_start_ = layout.pixel_start;
  source->pixel_bytes_ = layout.pixel_bytes;
  return source;
}

std::unique_ptr<BmpSource> BmpSource::FromBytes(std::vector<std::uint8_t> bytes, std::uint64_t max_pixels) {
  CheckClaim(bytes, max_pixels);
  const BmpLayout layout = picture::ReadBmpLayout(picture::bmp::ByteView(bytes), bytes.size());
  if (layout.run_length) {
    bool complete = true;
    Picture picture = picture::ReadBmp(bytes, complete);
    if (!complete) CutShort();
    return FromPicture(std::move(picture));
  }
  if (!picture::HoldsEveryPixel(layout)) CutShort();
  std::unique_ptr<BmpSource> source(new BmpSource);
  source->form_ = BandFormOf(WithCounts(layout));
  source->to_24_bit_ = std::make_unique<RowsTo24Bit>(source->form_.format);
  source->bytes_ = std::move(bytes);
  source->memory_ =
      std::span<const std::uint8_t>(source->bytes_)
          .subspan(static_cast<std::size_t>(layout.pixel_start), static_cast<std::size_t>(layout.pixel_bytes));
  source->pixel_bytes_ = layout.pixel_bytes;
  return source;
}

std::unique_ptr<BmpSource> BmpSource::FromPicture(Picture picture) {
  std::unique_ptr<BmpSource> source(new BmpSource);
  source->form_ = BandFormOf(picture.Format());
  source->to_24_bit_ = std::make_unique<RowsTo24Bit>(source->form_.format);
  source->picture_ = std::move(picture);
  source->memory_ = source->picture_.PixelArray();
  source->pixel_bytes_ = source->memory_.size();
  return source;
}

std::size_t BmpSource::Fetch(std::uint64_t offset, std::span<std::uint8_t> into) const {
  if (file_) return file_->ReadAt(pixel_start_ + offset, into);
  if (offset >= memory_.size()) return 0;
  const std::size_t n = std::min<std::size_t>(into.size(), memory_.size() - static_cast<std::size_t>(offset));
  std::memcpy(into.data(), memory_.data() + offset, n);
  return n;
}

void BmpSource::Read(std::int32_t first, std::int32_t end, const BandForm& as, std::uint8_t* band,
                     std::vector<std::uint8_t>& scratch) const {
  const PictureFormat& own = form_.format;
  const bool top_down = own.row_order == picture::RowOrder::TopDown;
  const std::int32_t stored_first = top_down ? first : own.height - end;
  const std::uint64_t offset = std::uint64_t{form_.stride} * static_cast<std::uint32_t>(stored_first);
  const std::size_t bytes = form_.stride * static_cast<std::size_t>(end - first);
  std::uint8_t* into = band;
  if (!as.own) {
    scratch.resize(bytes);
    into = scratch.data();
  }
  const auto wanted =
      offset < pixel_bytes_ ? static_cast<std::size_t>(std::min<std::uint64_t>(bytes, pixel_bytes_ - offset)) : 0;
  // Fewer bytes than the headers promised when the file was opened: it was
  // cut meanwhile, and no earlier band's bytes may stand for them.
  if (Fetch(offset, {into, wanted}) != wanted) CutShort();
  // Only the last row's padding may be missing.
  std::memset(into + wanted, 0, bytes - wanted);
  if (as.own) return;
  const bool as_top_down = as.format.row_order == picture::RowOrder::TopDown;
  for (std::int32_t y = first; y < end; ++y) {
    const std::uint8_t* stored = into + form_.stride * static_cast<std::size_t>(top_down ? y - first : end - 1 - y);
    std::uint8_t* row = band + as.stride * static_cast<std::size_t>(as_top_down ? y - first : end - 1 - y);
    to_24_bit_->Row(stored, own.width, row);
  }
}

}  // namespace cli
