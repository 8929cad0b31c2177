#include "cli/codec/stream_ends.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace cli::codec {
namespace {

constexpr int kEnd = -1;         // no more bytes
constexpr int kFailed = -2;      // reading failed, or went past a limit
constexpr int kTerminator = -3;  // a frame's data: its last sub-block

// Bytes one at a time: a byte, kEnd or kFailed.
class ByteSource {
 public:
  virtual int Next() = 0;

 protected:
  ~ByteSource() = default;
};

// A frame as its image descriptor and the start of its data say.
struct GifFrame {
  std::uint64_t pixels = 0;  // width × height; the most there is when the descriptor is cut
  int code_size = -1;        // the LZW minimum code size; -1 when the bytes end before it
};

// A frame's image data across its sub-blocks: a byte, kTerminator after the
// last, or the source's kEnd or kFailed.
class GifData {
 public:
  explicit GifData(ByteSource& in) : in_(in) {}

  int Next() {
    if (over_ != 0) return over_;
    while (left_ == 0) {
      const int size = in_.Next();
      if (size <= 0) return over_ = size == 0 ? kTerminator : size;
      left_ = size;
    }
    const int b = in_.Next();
    if (b < 0) return over_ = b;
    --left_;
    return b;
  }

 private:
  ByteSource& in_;
  int left_ = 0;
  int over_ = 0;
};

// How a walk over a GIF's blocks ended.
enum class GifWalk {
  Over,     // at the trailer, or a byte that starts no block: nothing of the GIF follows
  Ended,    // the bytes ended where a block would start: no trailer
  Cut,      // the bytes ended inside the header or a block
  Failed,   // reading failed
  Stopped,  // the frame's visitor stopped it
};

int Skip(ByteSource& in, std::uint64_t count) {
  for (; count > 0; --count)
    if (const int b = in.Next(); b < 0) return b;
  return 0;
}

GifWalk Ending(int b) { return b == kFailed ? GifWalk::Failed : GifWalk::Cut; }

// The one walk over a GIF's block structure: header and logical screen, the
// global colour table, then extensions and frames up to the trailer. Each
// frame is shown to `visit` with its data (true: go on, what it left of the
// data skipped; false: stop there), a frame the bytes end in before its data
// starts too (code_size -1).
template <typename Visit>
GifWalk WalkGif(ByteSource& in, Visit visit) {
  const auto skip_table = [&in](int flags) { return (flags & 0x80) ? Skip(in, 3u << ((flags & 7) + 1)) : 0; };
  // Signature and screen size (10 bytes), its flags, background and aspect.
  int b = Skip(in, 10);
  const int screen = b < 0 ? b : in.Next();
  if (screen < 0) return Ending(screen);
  if ((b = Skip(in, 2)) < 0 || (b = skip_table(screen)) < 0) return Ending(b);
  for (;;) {
    const int kind = in.Next();
    if (kind != 0x21 && kind != 0x2C) return kind == kEnd ? GifWalk::Ended : kind < 0 ? Ending(kind) : GifWalk::Over;
    GifFrame frame;
    if (kind == 0x2C) {
      // Position and size (8 bytes), flags, the local colour table, the code size.
      std::uint8_t descriptor[9] = {};
      frame.pixels = ~std::uint64_t{0};
      for (std::uint8_t& byte : descriptor) {
        if ((b = in.Next()) < 0) break;
        byte = static_cast<std::uint8_t>(b);
      }
      if (b >= 0) {
        frame.pixels = std::uint64_t{static_cast<std::uint32_t>(descriptor[4] | descriptor[5] << 8)} *
                       static_cast<std::uint32_t>(descriptor[6] | descriptor[7] << 8);
        b = skip_table(descriptor[8]);
      }
      if (b >= 0) b = in.Next();
      if (b < 0) {
        GifData none(in);
        visit(frame, none);
        return Ending(b);
      }
      frame.code_size = b;
    } else if ((b = in.Next()) < 0) {  // an extension's label, then sub-blocks as a frame's data
      return Ending(b);
    }
    GifData data(in);
    if (kind == 0x2C && !visit(frame, data)) return GifWalk::Stopped;
    while ((b = data.Next()) >= 0) {
    }
    if (b != kTerminator) return Ending(b);
  }
}

// Whether the LZW codes of a frame's data end before they make `pixels`
// pixels. Codes are counted, not decoded: each one's length is kept.
bool LzwCutShort(GifData& data, std::uint64_t pixels, int min_size) {
  const int clear = 1 << min_size, end_code = clear + 1;
  std::vector<std::uint32_t> lengths(4096, 1);
  int code_size = min_size + 1, next_code = clear + 2, previous = -1;
  std::uint32_t bits = 0;
  int bit_count = 0;
  std::uint64_t made = 0;
  while (made < pixels) {
    // The codes, bits from the lowest.
    while (bit_count < code_size) {
      const int b = data.Next();
      if (b < 0) return true;  // the data ends here
      bits |= static_cast<std::uint32_t>(b) << bit_count;
      bit_count += 8;
    }
    const int code = static_cast<int>(bits & ((1u << code_size) - 1));
    bits >>= code_size;
    bit_count -= code_size;
    if (code == clear) {
      code_size = min_size + 1;
      next_code = clear + 2;
      previous = -1;
      continue;
    }
    if (code == end_code) return true;
    if (previous < 0) {
      if (code >= next_code) return false;
      made += lengths[static_cast<std::size_t>(code)];
      previous = code;
      continue;
    }
    if (code > next_code || (code == next_code && next_code >= 4096)) return false;
    const std::uint32_t added = lengths[static_cast<std::size_t>(previous)] + 1;
    made += code == next_code ? added : lengths[static_cast<std::size_t>(code)];
    if (next_code < 4096) {
      lengths[static_cast<std::size_t>(next_code++)] = added;
      if (next_code == (1 << code_size) && code_size < 12) ++code_size;
    }
    previous = code;
  }
  return false;
}

}  // namespace

const char* FormatOfSignature(std::span<const std::uint8_t> head) {
  const auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return head.size() >= at + magic.size() &&
           std::equal(magic.begin(), magic.end(), head.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
  };
  if (starts("\x89PNG\r\n\x1A\n")) return "PNG";
  if (starts("\xFF\xD8\xFF")) return "JPEG";
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return "TIFF";
  if (starts("RIFF") && starts("WEBP", 8)) return "WebP";
  if (starts("GIF87a") || starts("GIF89a")) return "GIF";
  if (starts("ftyp", 4))
    for (const std::string_view brand : {"heic", "heix", "mif1", "msf1", "avif", "avis"})
      if (starts(brand, 8)) return "HEIF";
  return nullptr;
}

std::uint64_t RiffEnd(std::span<const std::uint8_t> head) {
  if (head.size() < 8) return 0;
  const std::uint64_t size = head[4] | head[5] << 8 | head[6] << 16 | std::uint64_t{head[7]} << 24;
  return 8 + size + (size & 1);
}

void JpegEndWatch::Passed(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 2) {
    last_[0] = bytes[bytes.size() - 2];
    last_[1] = bytes.back();
  } else if (bytes.size() == 1) {
    last_[0] = last_[1];
    last_[1] = bytes[0];
  }
}

bool ReadGifStream(std::span<const std::uint8_t> head, std::uint64_t limit, const StreamRead& read,
                   std::vector<std::uint8_t>& bytes, std::size_t piece) {
  // The stream's bytes, read on as the walk needs them; `at` is how far it went.
  struct Growing final : ByteSource {
    const StreamRead& read;
    std::vector<std::uint8_t>& bytes;
    std::uint64_t limit;
    std::size_t piece;
    std::size_t at = 0;
    bool ended = false;

    Growing(const StreamRead& r, std::vector<std::uint8_t>& b, std::uint64_t l, std::size_t p)
        : read(r), bytes(b), limit(l), piece(std::max<std::size_t>(p, 1)) {}

    int Next() override {
      while (at == bytes.size() && !ended) {
        if (bytes.size() >= limit) return kFailed;
        const std::size_t old = bytes.size();
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(piece, limit - old));
        bytes.resize(old + wanted);
        const long got = read({bytes.data() + old, wanted});
        bytes.resize(old + static_cast<std::size_t>(std::clamp<long>(got, 0, static_cast<long>(wanted))));
        if (got < 0) return kFailed;
        ended = got == 0;
      }
      return at < bytes.size() ? bytes[at++] : kEnd;
    }
  };
  bytes.assign(head.begin(), head.end());
  Growing in(read, bytes, limit, piece);
  const GifWalk walked = WalkGif(in, [](const GifFrame&, GifData&) { return true; });
  bytes.resize(std::min(bytes.size(), in.at));
  return walked != GifWalk::Failed;
}

bool GifCutShort(const FileRead& read, GifFrames frames, std::size_t piece) {
  // The file read a piece at a time from its start.
  struct Pieces final : ByteSource {
    const FileRead& read;
    std::vector<std::uint8_t> buffer;
    std::uint64_t buffer_at = 0;
    std::size_t size = 0, at = 0;
    bool ended = false;

    Pieces(const FileRead& r, std::size_t p) : read(r), buffer(std::max<std::size_t>(p, 1)) {}

    int Next() override {
      if (at == size) {
        if (ended) return kEnd;
        buffer_at += size;
        size = std::min(read(buffer_at, buffer), buffer.size());
        at = 0;
        if (size == 0) {
          ended = true;
          return kEnd;
        }
      }
      return buffer[at++];
    }
  };
  Pieces in(read, piece);
  bool cut = false;
  const GifWalk walked = WalkGif(in, [&cut, frames](const GifFrame& frame, GifData& data) {
    if (frame.code_size < 0)
      cut = frame.pixels > 0;  // the bytes end before the frame's data starts
    else if (frame.code_size >= 1 && frame.code_size <= 11)
      cut = LzwCutShort(data, frame.pixels, frame.code_size);
    return !cut && frames == GifFrames::Every;
  });
  return cut || (frames == GifFrames::Every && walked == GifWalk::Cut);
}

StreamEnd ReadTiffStream(std::span<const std::uint8_t> head, std::uint64_t limit, const StreamRead& read,
                         std::vector<std::uint8_t>& bytes, std::size_t piece) {
  bytes.assign(head.begin(), head.end());
  bool ended = false, failed = false;
  // The stream read on until it holds `end` bytes, or ends: false when the
  // TIFF would go past `limit`.
  const auto hold = [&](std::uint64_t end) {
    if (end > limit) return false;
    while (bytes.size() < end && !ended) {
      const std::size_t old = bytes.size();
      const auto wanted = static_cast<std::size_t>(
          std::min<std::uint64_t>(std::max<std::uint64_t>(end - old, std::max<std::size_t>(piece, 1)), limit - old));
      bytes.resize(old + wanted);
      const long got = read({bytes.data() + old, wanted});
      bytes.resize(old + static_cast<std::size_t>(std::clamp<long>(got, 0, static_cast<long>(wanted))));
      failed = got < 0;
      ended = got <= 0;
    }
    return true;
  };
  const auto finish = [&](std::uint64_t end, StreamEnd how) {
    bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), end)));
    return failed ? StreamEnd::Failed : how;
  };
  if (!hold(16)) return finish(0, StreamEnd::TooLarge);
  if (bytes.size() < 8 || !(bytes[0] == bytes[1] && (bytes[0] == 'I' || bytes[0] == 'M')))
    return finish(std::max<std::uint64_t>(head.size(), 16), StreamEnd::Read);  // not followed: the reader judges
  const bool little = bytes[0] == 'I';
  // A number of `size` bytes at `at`, in the file's order; 0 past what is held.
  const auto number = [&](std::uint64_t at, int size) {
    std::uint64_t value = 0;
    if (at > bytes.size() || bytes.size() - at < static_cast<std::uint64_t>(size)) return value;
    for (int i = 0; i < size; ++i) value |= std::uint64_t{bytes[at + (little ? i : size - 1 - i)]} << (8 * i);
    return value;
  };
  const bool big = number(2, 2) == 43;
  if (!big && number(2, 2) != 42) return finish(std::max<std::uint64_t>(head.size(), 16), StreamEnd::Read);
  const int offset_size = big ? 8 : 4;
  const std::uint64_t count_size = big ? 8 : 2, entry_size = big ? 20 : 12;
  std::uint64_t extent = big ? 16 : 8;
  const auto reaches = [&extent](std::uint64_t at, std::uint64_t size) {
    extent = std::max(extent, at + size);
    return at + size;
  };
  // Sizes of the TIFF field types, by number (0: unknown).
  constexpr std::uint8_t kTypeSize[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
  std::vector<std::uint64_t> directories{number(big ? 8 : 4, offset_size)}, seen;
  while (!directories.empty()) {
    const std::uint64_t at = directories.back();
    directories.pop_back();
    if (at > limit) return finish(extent, StreamEnd::TooLarge);
    if (at == 0 || std::find(seen.begin(), seen.end(), at) != seen.end() || seen.size() >= 4096) continue;
    seen.push_back(at);
    if (!hold(at + count_size)) return finish(extent, StreamEnd::TooLarge);
    const std::uint64_t entries = std::min<std::uint64_t>(number(at, static_cast<int>(count_size)), 65535);
    const std::uint64_t table = at + count_size;
    if (!hold(reaches(table, entries * entry_size + static_cast<std::uint64_t>(offset_size))))
      return finish(extent, StreamEnd::TooLarge);
    if (bytes.size() < table + entries * entry_size) break;  // the stream ended
    // Strips or tiles: their offsets and byte counts, paired by position.
    std::uint64_t offsets_entry = 0, counts_entry = 0, jpeg_entry = 0, jpeg_length_entry = 0;
    // The values of an entry: where they are and how many of which size.
    const auto values = [&](std::uint64_t entry, std::uint64_t& where, std::uint64_t& count, int& size) {
      const std::uint64_t type = number(entry + 2, 2);
      size = type < 19 ? kTypeSize[type] : 0;
      count = number(entry + 4, offset_size);
      where = entry + 4 + static_cast<std::uint64_t>(offset_size);
      if (size == 0 || count > limit / static_cast<std::uint64_t>(size)) return false;
      if (count * static_cast<std::uint64_t>(size) > static_cast<std::uint64_t>(offset_size))
        where = number(where, offset_size);
      return true;
    };
    for (std::uint64_t i = 0; i < entries; ++i) {
      const std::uint64_t entry = table + i * entry_size;
      const std::uint64_t tag = number(entry, 2);
      std::uint64_t where = 0, count = 0;
      int size = 0;
      if (!values(entry, where, count, size)) continue;
      const std::uint64_t length = count * static_cast<std::uint64_t>(size);
      if (where > limit || !hold(reaches(where, length))) return finish(extent, StreamEnd::TooLarge);
      if (tag == 273 || tag == 324) offsets_entry = entry;
      if (tag == 279 || tag == 325) counts_entry = entry;
      // Directories of their own: sub-directories, EXIF, GPS, interoperability.
      if ((tag == 330 || tag == 34665 || tag == 34853 || tag == 40965) && (size == 4 || size == 8))
        for (std::uint64_t k = 0; k < count && k < 4096; ++k) directories.push_back(number(where + k * size, size));
      if (tag == 513) jpeg_entry = entry;  // an old-style JPEG's stream: its offset, then its length (514)
      if (tag == 514) jpeg_length_entry = entry;
    }
    // Once every entry's values are held.
    if (jpeg_entry != 0 && jpeg_length_entry != 0) {
      std::uint64_t start_at = 0, length_at = 0, n = 0, m = 0;
      int start_size = 0, length_size = 0;
      if (values(jpeg_entry, start_at, n, start_size) && values(jpeg_length_entry, length_at, m, length_size) &&
          n >= 1 && m >= 1) {
        const std::uint64_t start = number(start_at, start_size), length = number(length_at, length_size);
        if (start > limit || length > limit) return finish(extent, StreamEnd::TooLarge);
        reaches(start, length);
      }
    }
    if (offsets_entry != 0 && counts_entry != 0) {
      std::uint64_t offsets_at = 0, counts_at = 0, offsets = 0, counts = 0;
      int offset_width = 0, count_width = 0;
      if (values(offsets_entry, offsets_at, offsets, offset_width) &&
          values(counts_entry, counts_at, counts, count_width))
        for (std::uint64_t k = 0; k < std::min(offsets, counts); ++k) {
          const std::uint64_t start = number(offsets_at + k * offset_width, offset_width);
          const std::uint64_t size = number(counts_at + k * count_width, count_width);
          if (start > limit || size > limit) return finish(extent, StreamEnd::TooLarge);
          reaches(start, size);
        }
    }
    directories.push_back(number(table + entries * entry_size, offset_size));
  }
  if (!hold(extent)) return finish(extent, StreamEnd::TooLarge);
  return finish(extent, StreamEnd::Read);
}

StreamEnd ReadStreamTo(std::span<const std::uint8_t> head, std::uint64_t end, std::uint64_t limit,
                       const StreamRead& read, std::vector<std::uint8_t>& bytes, std::size_t piece) {
  bytes.assign(head.begin(), head.end());
  const bool bounded = end != 0 && end <= limit;  // the picture ends within the limit
  const std::uint64_t until = bounded ? end : limit;
  piece = std::max<std::size_t>(piece, 1);
  while (bytes.size() < until) {
    const std::size_t old = bytes.size();
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(piece, until - old));
    bytes.resize(old + wanted);
    const long got = read({bytes.data() + old, wanted});
    bytes.resize(old + static_cast<std::size_t>(std::clamp<long>(got, 0, static_cast<long>(wanted))));
    if (got < 0) return StreamEnd::Failed;
    if (got == 0) return StreamEnd::Read;
  }
  if (bounded) {
    bytes.resize(static_cast<std::size_t>(end));  // a head read past the picture
    return StreamEnd::Read;
  }
  if (bytes.size() > limit) return StreamEnd::TooLarge;
  // At the limit: the picture is whole only if nothing follows.
  std::uint8_t probe = 0;
  const long got = read({&probe, 1});
  return got < 0 ? StreamEnd::Failed : got == 0 ? StreamEnd::Read : StreamEnd::TooLarge;
}

StreamEnd ReadBoxStream(std::span<const std::uint8_t> head, std::uint64_t limit, const StreamRead& read,
                        std::vector<std::uint8_t>& bytes, std::size_t piece) {
  bytes.assign(head.begin(), head.end());
  piece = std::max<std::size_t>(piece, 1);
  bool ended = false, failed = false;
  // The stream read on until it holds `end` bytes, or ends.
  const auto hold = [&](std::uint64_t end) {
    while (bytes.size() < end && !ended) {
      const std::size_t old = bytes.size();
      // A piece at a time: a size claimed is never taken before it arrives.
      const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(end - old, piece));
      bytes.resize(old + wanted);
      const long got = read({bytes.data() + old, wanted});
      bytes.resize(old + static_cast<std::size_t>(std::clamp<long>(got, 0, static_cast<long>(wanted))));
      failed = got < 0;
      ended = got <= 0;
    }
  };
  const auto number = [&](std::uint64_t at, int size) {
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) value = value << 8 | bytes[at + static_cast<std::uint64_t>(i)];
    return value;
  };
  std::uint64_t at = 0;
  // A box's header (at most 16 bytes) may be read past the limit: it says
  // whether the picture goes on there.
  for (;;) {
    hold(at + 16);
    if (failed) return StreamEnd::Failed;
    if (bytes.size() < at + 8) break;  // the stream ends here, or inside a header
    const bool named = std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                   [](std::uint8_t c) { return c >= 0x20 && c <= 0x7E; });
    std::uint64_t size = number(at, 4), header = 8;
    if (size == 1 && bytes.size() >= at + 16) {
      size = number(at + 8, 8);
      header = 16;
    }
    if (!named || (size != 0 && size < header)) {
      bytes.resize(static_cast<std::size_t>(at));  // no box: the file ended before
      return StreamEnd::Read;
    }
    if (size == 0) {  // the last box, to the file's end
      std::vector<std::uint8_t> rest;
      const StreamEnd end = ReadStreamTo(bytes, 0, limit, read, rest, piece);
      bytes.swap(rest);
      return end;
    }
    if (size > limit - at) {
      hold(limit + 1);
      if (failed) return StreamEnd::Failed;
      if (bytes.size() > limit) return StreamEnd::TooLarge;
      break;  // cut inside the box
    }
    hold(at + size);
    if (failed) return StreamEnd::Failed;
    if (bytes.size() < at + size) break;  // cut inside the box
    at += size;
  }
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), limit)));
  return StreamEnd::Read;
}

namespace {

// An entry of a TIFF's first directory, as stored: its tag, type, count and
// the bytes of its value or offset (4 in a classic TIFF, 8 in a BigTIFF).
struct TiffEntry {
  std::uint64_t tag = 0, type = 0, count = 0, value = 0;
  int offset_bytes = 4;
};

// What a TIFF's header says: its byte order, whether it is a BigTIFF, and
// where its first directory is.
struct TiffHeader {
  bool little = true, big = false;
  std::uint64_t first = 0;

  int OffsetBytes() const { return big ? 8 : 4; }
  std::size_t CountBytes() const { return big ? 8 : 2; }
  std::size_t EntryBytes() const { return big ? 20 : 12; }
  // A number of `bytes` bytes in the file's order.
  std::uint64_t Number(const std::uint8_t* at, int bytes) const {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t{at[little ? i : bytes - 1 - i]} << (8 * i);
    return value;
  }
};

// False: no TIFF header.
bool ReadTiffHeader(const FileRead& read, TiffHeader& header) {
  std::uint8_t head[16] = {};
  if (read(0, head) < 8) return false;
  header.little = head[0] == 'I' && head[1] == 'I';
  if (!header.little && !(head[0] == 'M' && head[1] == 'M')) return false;
  const std::uint64_t magic = header.Number(head + 2, 2);
  header.big = magic == 43;
  if (!header.big && magic != 42) return false;
  if (header.big && (read(0, head) < 16 || header.Number(head + 4, 2) != 8)) return false;
  header.first = header.Number(head + (header.big ? 8 : 4), header.OffsetBytes());
  return true;
}

// `visit` shown each entry of the first directory of the file `read` reads,
// until it returns true; false when the file cannot be followed that far.
template <typename Visit>
bool VisitFirstTiffDirectory(const FileRead& read, std::uint64_t size, Visit visit) {
  TiffHeader header;
  if (!ReadTiffHeader(read, header)) return false;
  const int offset_bytes = header.OffsetBytes();
  const std::uint64_t directory = header.first;
  std::uint8_t count_bytes[8] = {};
  const std::size_t count_size = header.CountBytes();
  if (directory > size || read(directory, {count_bytes, count_size}) != count_size) return false;
  const std::uint64_t entries = header.Number(count_bytes, static_cast<int>(count_size));
  const std::size_t entry_size = header.EntryBytes();
  std::uint8_t bytes[20] = {};
  for (std::uint64_t i = 0; i < entries && i < 4096; ++i) {
    if (read(directory + count_size + i * entry_size, {bytes, entry_size}) != entry_size) return false;
    TiffEntry entry;
    entry.tag = header.Number(bytes, 2);
    entry.type = header.Number(bytes + 2, 2);
    entry.count = header.Number(bytes + 4, offset_bytes);
    entry.offset_bytes = offset_bytes;
    // A SHORT held in the entry is its first bytes; a LONG or an offset all of them.
    entry.value = entry.type == 3 && entry.count == 1 ? header.Number(bytes + 4 + offset_bytes, 2)
                                                      : header.Number(bytes + 4 + offset_bytes, offset_bytes);
    if (visit(entry)) return true;
  }
  return false;
}

}  // namespace

bool TiffColourMapCut(const FileRead& read, std::uint64_t size) {
  bool cut = false;
  VisitFirstTiffDirectory(read, size, [&](const TiffEntry& entry) {
    constexpr std::uint64_t kColorMap = 320, kShort = 3;
    if (entry.tag != kColorMap) return false;
    if (entry.type != kShort) return true;
    if (entry.count > (std::uint64_t{1} << 40)) return cut = true;
    const std::uint64_t bytes = entry.count * 2;
    // (Held in the entry itself when it fits there.)
    cut = bytes > static_cast<std::uint64_t>(entry.offset_bytes) && (entry.value > size || bytes > size - entry.value);
    return true;
  });
  return cut;
}

bool TiffPagesCut(const FileRead& read, std::uint64_t size) {
  TiffHeader header;
  if (!ReadTiffHeader(read, header)) return false;
  const auto count_size = static_cast<std::uint64_t>(header.CountBytes());
  const auto entry_size = static_cast<std::uint64_t>(header.EntryBytes());
  const auto offset_size = static_cast<std::uint64_t>(header.OffsetBytes());
  // Sizes of the TIFF field types, by number (0: unknown).
  constexpr std::uint8_t kTypeSize[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
  std::set<std::uint64_t> seen;
  std::uint64_t entries_seen = 0;
  std::vector<std::uint8_t> table;
  std::uint8_t bytes[8] = {};
  for (std::uint64_t at = header.first; at != 0;) {
    // A loop, or more than any reader follows: libtiff's to judge.
    if (!seen.insert(at).second || seen.size() > 65536) return false;
    if (at > size || size - at < count_size || read(at, {bytes, count_size}) != count_size) return true;
    const std::uint64_t entries = header.Number(bytes, static_cast<int>(count_size));
    if ((entries_seen += entries) > (std::uint64_t{1} << 20)) return false;
    // The directory's entries, each one's values where they lie, then the
    // offset of the next directory.
    if (entries > (size - at - count_size) / entry_size) return true;
    table.resize(static_cast<std::size_t>(entries * entry_size + offset_size));
    if (size - at - count_size - entries * entry_size < offset_size || read(at + count_size, table) != table.size())
      return true;
    for (std::uint64_t i = 0; i < entries; ++i) {
      const std::uint8_t* entry = table.data() + i * entry_size;
      const std::uint64_t type = header.Number(entry + 2, 2);
      const std::uint64_t count = header.Number(entry + 4, static_cast<int>(offset_size));
      const std::uint64_t type_size = type < 19 ? kTypeSize[type] : 0;
      if (type_size == 0) continue;  // an unknown type: skipped by libtiff too
      if (count > size / type_size) return true;
      const std::uint64_t values = count * type_size;
      const std::uint64_t where = header.Number(entry + 4 + offset_size, static_cast<int>(offset_size));
      if (values > offset_size && (where > size || values > size - where)) return true;
    }
    at = header.Number(table.data() + entries * entry_size, static_cast<int>(offset_size));
  }
  return false;
}

bool TiffTileSize(const FileRead& read, std::uint64_t size, std::uint64_t& width, std::uint64_t& height) {
  width = height = 0;
  VisitFirstTiffDirectory(read, size, [&](const TiffEntry& entry) {
    constexpr std::uint64_t kTileWidth = 322, kTileLength = 323;
    if ((entry.tag == kTileWidth || entry.tag == kTileLength) && entry.count == 1 &&
        (entry.type == 3 || entry.type == 4 || entry.type == 16))
      (entry.tag == kTileWidth ? width : height) = entry.value;
    return width != 0 && height != 0;
  });
  return width != 0 && height != 0;
}

}  // namespace cli::codec
