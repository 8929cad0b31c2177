#include "cli/codec/stream_ends.h"

#include <algorithm>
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
    if (kind != 0x21 && kind != 0x2C) return kind < 0 ? Ending(kind) : GifWalk::Over;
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

bool GifFrameCutShort(const FileRead& read, std::size_t piece) {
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
  WalkGif(in, [&cut](const GifFrame& frame, GifData& data) {
    if (frame.code_size < 0)
      cut = frame.pixels > 0;  // the bytes end before the frame's data starts
    else if (frame.code_size >= 1 && frame.code_size <= 11)
      cut = LzwCutShort(data, frame.pixels, frame.code_size);
    return false;  // the first frame alone
  });
  return cut;
}

}  // namespace cli::codec
