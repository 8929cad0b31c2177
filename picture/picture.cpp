#include "picture/picture.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "picture/picture_limits.h"
#include "platform/exceptions.h"

namespace picture {

using platform::TColor;

// Pixel memory. Large arrays are mapped straight from the system, in huge
// pages where it offers them: they arrive zeroed, and a 72 MB picture takes a
// few dozen page faults instead of eighteen thousand.
struct Picture::PixelBuffer {
  static constexpr std::size_t kMappedFrom = std::size_t{8} << 20;

  std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  bool mapped = false;

  PixelBuffer() = default;
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;
  ~PixelBuffer() {
    if (mapped)
      munmap(bytes, size);
    else
      std::free(bytes);
  }

  // nullptr when the system refuses the memory.
  static std::shared_ptr<PixelBuffer> Allocate(std::size_t size, bool zeroed) {
    auto buffer = std::shared_ptr<PixelBuffer>(new (std::nothrow) PixelBuffer);
    if (!buffer) return nullptr;
    if (size >= kMappedFrom) {
      void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) return nullptr;
      madvise(p, size, MADV_HUGEPAGE);  // a hint only; its failure changes nothing
      buffer->bytes = static_cast<std::uint8_t*>(p);
      buffer->mapped = true;
    } else {
      buffer->bytes =
          static_cast<std::uint8_t*>(zeroed ? std::calloc(size ? size : 1, 1) : std::malloc(size ? size : 1));
      if (!buffer->bytes) return nullptr;
    }
    buffer->size = size;
    return buffer;
  }
};

// Drawing into a palette picture looks for the nearest of up to 256 entries;
// a stripe transform draws few colours many times, so each is looked up once.
struct Picture::NearestEntryCache {
  static constexpr std::size_t kSlots = 4096;
  std::uint32_t colour_plus_one[kSlots] = {};  // 0: empty
  std::uint8_t entry[kSlots] = {};
};

namespace {

struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint64_t max = 0;  // largest value of the channel after the shift

  explicit Channel(std::uint32_t m) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    max = (std::uint64_t{1} << std::bit_width(m >> shift)) - 1;
  }
  // round(v * 255 / max) with ties to even (a tie needs an odd max, and then
  // v * 510 + max is odd, so no tie arises; plain rounding half up is exact).
  std::uint32_t Read(std::uint32_t value) const {
    if (max == 0) return 0;
    const std::uint64_t v = (value & mask) >> shift;
    return static_cast<std::uint32_t>((v * 510 + max) / (2 * max));
  }
  // The channel value whose reading is nearest to `level` (0 to 255).
  std::uint32_t Store(std::uint32_t level) const {
    if (max == 0) return 0;
    const std::uint64_t v = (std::uint64_t{level} * 2 * max + 255) / 510;
    return static_cast<std::uint32_t>((v << shift) & mask);
  }
};

std::uint32_t LoadLE(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void StoreLE(std::uint8_t* p, int bytes, std::uint32_t v) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

Picture Picture::Create(PictureFormat format) {
  if (!ValidBitsPerPixel(format.bits_per_pixel) || format.width <= 0 || format.height <= 0)
    throw platform::EInvalidGraphic();
  const auto layout = PixelArrayLayoutFor(format.width, format.height, format.bits_per_pixel);
  if (!layout) throw platform::EInvalidGraphic();
  auto buffer = PixelBuffer::Allocate(layout->total_bytes, true);
  if (!buffer) throw platform::EOSError(ENOMEM);
  Picture picture;
  picture.format_ = std::move(format);
  picture.row_stride_ = layout->row_stride;
  picture.pixels_ = std::move(buffer);
  return picture;
}

std::span<const std::uint8_t> Picture::PixelArray() const {
  if (!pixels_) return {};
  return {pixels_->bytes, pixels_->size};
}

std::uint8_t* Picture::RowAddress(std::int32_t y) const {
  const std::int32_t stored = format_.row_order == RowOrder::BottomUp ? format_.height - 1 - y : y;
  return pixels_->bytes + static_cast<std::size_t>(stored) * row_stride_;
}

const std::uint8_t* Picture::RowForReading(std::int32_t y) const { return RowAddress(y); }

void Picture::KeepFileBytes(std::vector<std::uint8_t> bytes) {
  kept_file_bytes_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

void Picture::MakePixelsOwn(bool overwrite_all) {
  if (pixels_ && pixels_.use_count() > 1) {
    auto copy = PixelBuffer::Allocate(pixels_->size, overwrite_all);
    if (!copy) throw platform::EOutOfResources();
    if (overwrite_all && row_stride_ > 0) {
      // Drawing never reaches the padding at the end of each row, nor the
      // bits past the last pixel in its byte, which a copy keeps as they
      // were, so that they are written back unchanged.
      const std::size_t used = static_cast<std::size_t>(format_.width) * format_.bits_per_pixel / 8;
      for (std::size_t at = used; used < row_stride_ && at < copy->size; at += row_stride_)
        std::memcpy(copy->bytes + at, pixels_->bytes + at, row_stride_ - used);
    } else {
      std::memcpy(copy->bytes, pixels_->bytes, pixels_->size);
    }
    pixels_ = std::move(copy);
  }
  kept_file_bytes_.reset();
  format_.colours_used = 0;
  format_.colours_important = 0;
}

void Picture::OwnPixels() {
  if (!pixels_ || pixels_.use_count() == 1) return;
  auto copy = PixelBuffer::Allocate(pixels_->size, false);
  if (!copy) throw platform::EOutOfResources();
  std::memcpy(copy->bytes, pixels_->bytes, pixels_->size);
  pixels_ = std::move(copy);
}

std::span<std::uint8_t> Picture::PixelArrayForWriting(bool overwrite_all) {
  MakePixelsOwn(overwrite_all);
  if (!pixels_) return {};
  return {pixels_->bytes, pixels_->size};
}

bool Picture::HasBgrRows() const {
  if (!pixels_) return false;
  if (format_.bits_per_pixel == 24) return format_.compression == kCompressionNone;
  if (format_.bits_per_pixel != 32) return false;
  return format_.compression == kCompressionNone || !format_.masks || *format_.masks == kMasks888;
}

TColor Picture::PixelColor(std::int32_t x, std::int32_t y) const {
  if (!pixels_ || x < 0 || y < 0 || x >= format_.width || y >= format_.height) return platform::kOutsideColor;
  const std::uint8_t* row = RowAddress(y);
  const auto bpp = format_.bits_per_pixel;
  if (bpp <= 8) {
    const std::size_t bit = static_cast<std::size_t>(x) * bpp;
    const unsigned index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
    if (index >= format_.colour_table.size()) return 0;  // no entry: black
    const ColorEntry& e = format_.colour_table[index];
    return platform::RgbColor(e.red, e.green, e.blue);
  }
  const std::uint8_t* p = row + static_cast<std::size_t>(x) * (bpp / 8);
  if (bpp == 24 || (bpp == 32 && HasBgrRows())) return platform::RgbColor(p[2], p[1], p[0]);
  const ChannelMasks masks = format_.masks.value_or(DefaultMasks(bpp));
  const std::uint32_t value = LoadLE(p, bpp / 8);
  return platform::RgbColor(Channel(masks.red).Read(value), Channel(masks.green).Read(value),
                            Channel(masks.blue).Read(value));
}

std::uint32_t Picture::StoredValueFor(TColor colour) const {
  const std::uint32_t r = platform::RedOf(colour), g = platform::GreenOf(colour), b = platform::BlueOf(colour);
  const auto bpp = format_.bits_per_pixel;
  if (bpp <= 8) {
    if (!nearest_entries_) nearest_entries_ = std::make_shared<NearestEntryCache>();
    const std::uint32_t key = r | (g << 8) | (b << 16);
    const std::size_t slot = (key * 2654435761u) >> 20;  // 12 bits
    if (nearest_entries_->colour_plus_one[slot] == key + 1) return nearest_entries_->entry[slot];
    // The nearest entry of the table; the first of equally near ones.
    std::uint32_t best = 0;
    std::uint32_t best_distance = UINT32_MAX;
    const std::size_t usable = std::min<std::size_t>(format_.colour_table.size(), 1u << bpp);
    for (std::size_t i = 0; i < usable; ++i) {
      const ColorEntry& e = format_.colour_table[i];
      const int dr = int(e.red) - int(r), dg = int(e.green) - int(g), db = int(e.blue) - int(b);
      const auto distance = static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
      if (distance < best_distance) {
        best_distance = distance;
        best = static_cast<std::uint32_t>(i);
      }
    }
    nearest_entries_->colour_plus_one[slot] = key + 1;
    nearest_entries_->entry[slot] = static_cast<std::uint8_t>(best);
    return best;
  }
  if (bpp == 24 || (bpp == 32 && HasBgrRows())) return b | (g << 8) | (r << 16);
  const ChannelMasks masks = format_.masks.value_or(DefaultMasks(bpp));
  return Channel(masks.red).Store(r) | Channel(masks.green).Store(g) | Channel(masks.blue).Store(b);
}

void Picture::FillRect(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2, TColor colour) {
  if (!pixels_) return;
  x1 = std::max<std::int64_t>(x1, 0);
  y1 = std::max<std::int64_t>(y1, 0);
  x2 = std::min<std::int64_t>(x2, format_.width);
  y2 = std::min<std::int64_t>(y2, format_.height);
  if (x1 >= x2 || y1 >= y2) return;
  MakePixelsOwn(false);
  const std::uint32_t value = StoredValueFor(colour);
  const auto bpp = format_.bits_per_pixel;
  for (auto y = static_cast<std::int32_t>(y1); y < y2; ++y) {
    std::uint8_t* row = RowAddress(y);
    if (bpp <= 8) {
      const unsigned mask = (1u << bpp) - 1;
      for (auto x = static_cast<std::size_t>(x1); x < static_cast<std::size_t>(x2); ++x) {
        const std::size_t bit = x * bpp;
        const unsigned shift = 8 - bpp - bit % 8;
        std::uint8_t& byte = row[bit / 8];
        byte = static_cast<std::uint8_t>((byte & ~(mask << shift)) | ((value & mask) << shift));
      }
    } else {
      const int bytes = bpp / 8;
      for (auto x = static_cast<std::size_t>(x1); x < static_cast<std::size_t>(x2); ++x)
        StoreLE(row + x * static_cast<std::size_t>(bytes), bytes, value);
    }
  }
}

namespace {

// Converts a picture's stored pixels as PixelColor and FillRect do, with
// tables built once so that a row costs a lookup or three a pixel.
class PictureCodec final : public platform::PixelCodec {
 public:
  explicit PictureCodec(const Picture& picture) : picture_(picture), bpp_(picture.Format().bits_per_pixel) {
    const PictureFormat& format = picture.Format();
    if (bpp_ <= 8) {
      for (std::size_t i = 0; i < 256; ++i) {
        if (i >= format.colour_table.size()) break;  // no entry: black
        const ColorEntry& e = format.colour_table[i];
        palette_[i] = Packed(e.red, e.green, e.blue);
      }
      return;
    }
    const ChannelMasks masks = format.masks.value_or(DefaultMasks(bpp_));
    channels_[0] = Channel(masks.blue);
    channels_[1] = Channel(masks.green);
    channels_[2] = Channel(masks.red);
    tabled_ = true;
    for (const Channel& c : channels_) tabled_ = tabled_ && c.max < 65536;
    if (!tabled_) return;
    for (std::size_t c = 0; c < 3; ++c) {
      levels_[c].resize(channels_[c].max + 1);
      for (std::uint32_t v = 0; v <= channels_[c].max; ++v)
        levels_[c][v] = static_cast<std::uint8_t>(channels_[c].Read(v << channels_[c].shift));
    }
    if (bpp_ != 16) return;
    // Every 16-bit value at once: one lookup a pixel.
    colours16_.resize(65536);
    for (std::uint32_t v = 0; v < 65536; ++v) {
      std::uint32_t packed = 0;
      for (std::size_t c = 0; c < 3; ++c)
        packed |= std::uint32_t{levels_[c][(v & channels_[c].mask) >> channels_[c].shift]} << (8 * c);
      colours16_[v] = packed;
    }
  }

  void ToBgr(const std::uint8_t* row, std::int64_t x, std::int64_t count, std::uint8_t* bgr) const override {
    const auto first = static_cast<std::size_t>(x);
    const auto n = static_cast<std::size_t>(count);
    switch (bpp_) {
      case 1:
        return FromIndices<1>(row, first, n, bgr);
      case 4:
        return FromIndices<4>(row, first, n, bgr);
      case 8:
        return FromIndices<8>(row, first, n, bgr);
      case 16: {
        if (colours16_.empty()) return FromMasked<2>(row, first, n, bgr);  // masks wider than 16 bits
        const std::uint8_t* p = row + 2 * first;
        for (std::size_t i = 0; i < n; ++i, p += 2, bgr += 3) Put(bgr, colours16_[p[0] | (p[1] << 8)]);
        return;
      }
      default:
        return FromMasked<4>(row, first, n, bgr);
    }
  }

  std::uint32_t StoredValue(TColor colour) const override { return picture_.StoredValueFor(colour); }

 private:
  static std::uint32_t Packed(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return b | (g << 8) | (r << 16); }

  static void Put(std::uint8_t* bgr, std::uint32_t packed) {
    bgr[0] = static_cast<std::uint8_t>(packed);
    bgr[1] = static_cast<std::uint8_t>(packed >> 8);
    bgr[2] = static_cast<std::uint8_t>(packed >> 16);
  }

  template <int Bits>
  void FromIndices(const std::uint8_t* row, std::size_t first, std::size_t n, std::uint8_t* bgr) const {
    constexpr unsigned kMask = (1u << Bits) - 1;
    constexpr std::size_t kPerByte = 8 / Bits;
    std::size_t x = first;
    const std::size_t end = first + n;
    const auto one = [&](std::size_t at) {
      const std::size_t bit = at * Bits;
      Put(bgr, palette_[(row[bit / 8] >> (8 - Bits - bit % 8)) & kMask]);
      bgr += 3;
    };
    for (; x < end && x % kPerByte != 0; ++x) one(x);
    // Whole bytes, their pixels from the top bits down.
    for (; x + kPerByte <= end; x += kPerByte) {
      const unsigned byte = row[x / kPerByte];
      for (std::size_t p = 0; p < kPerByte; ++p, bgr += 3) Put(bgr, palette_[(byte >> (8 - Bits * (p + 1))) & kMask]);
    }
    for (; x < end; ++x) one(x);
  }

  template <int Bytes>
  void FromMasked(const std::uint8_t* row, std::size_t first, std::size_t n, std::uint8_t* bgr) const {
    const std::uint8_t* p = row + first * Bytes;
    for (std::size_t i = 0; i < n; ++i, p += Bytes, bgr += 3) {
      const std::uint32_t value = LoadLE(p, Bytes);
      for (std::size_t c = 0; c < 3; ++c) {
        const Channel& channel = channels_[c];
        bgr[c] = static_cast<std::uint8_t>(
            tabled_ ? (channel.max == 0 ? 0 : levels_[c][(value & channel.mask) >> channel.shift])
                    : channel.Read(value));
      }
    }
  }

  const Picture& picture_;
  std::uint16_t bpp_;
  std::uint32_t palette_[256] = {};
  Channel channels_[3]{Channel(0), Channel(0), Channel(0)};  // blue, green, red
  bool tabled_ = false;
  std::vector<std::uint8_t> levels_[3];   // reading of each channel value, when small enough
  std::vector<std::uint32_t> colours16_;  // blue, green, red of every 16-bit value
};

template <typename Byte>
platform::PixelRowsOf<Byte> RowsOf(Byte* data, const Picture& picture) {
  const PictureFormat& format = picture.Format();
  platform::PixelRowsOf<Byte> rows;
  rows.width = format.width;
  rows.height = format.height;
  rows.bits_per_pixel = format.bits_per_pixel;
  if (!picture.HasBgrRows()) rows.codec = std::make_shared<PictureCodec>(picture);
  const auto step = static_cast<std::ptrdiff_t>(picture.RowStride());
  if (format.row_order == RowOrder::BottomUp) {
    rows.row0 = data + step * (format.height - 1);
    rows.step = -step;
  } else {
    rows.row0 = data;
    rows.step = step;
  }
  return rows;
}

}  // namespace

void PictureCanvas::Rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  picture_.FillRect(x1, y1, x2, y2, Brush.Color);
  if (Pen.Color != Brush.Color && x1 < x2 && y1 < y2) {
    picture_.FillRect(x1, y1, x2, std::int64_t{y1} + 1, Pen.Color);
    picture_.FillRect(x1, std::int64_t{y2} - 1, x2, y2, Pen.Color);
    picture_.FillRect(x1, y1, std::int64_t{x1} + 1, y2, Pen.Color);
    picture_.FillRect(std::int64_t{x2} - 1, y1, x2, y2, Pen.Color);
  }
}

void PictureCanvas::DrawSpan(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
  picture_.FillRect(x1, y1, x2, y2, Pen.Color);
}

std::optional<platform::ReadOnlyPixelRows> PictureCanvas::ReadableRows() const {
  if (picture_.Empty()) return std::nullopt;
  return RowsOf(picture_.PixelArray().data(), picture_);
}

std::optional<platform::WritablePixelRows> PictureCanvas::WritableRows(bool overwrite_all) {
  if (picture_.Empty()) return std::nullopt;
  const auto bytes = picture_.PixelArrayForWriting(overwrite_all);
  return RowsOf(bytes.data(), picture_);
}

}  // namespace picture
