// What the libvips module reads of a picture's bytes itself, before or
// beside libvips: the format a file starts as, where a stream's picture ends
// (a WebP's RIFF length, a GIF's trailer, a TIFF's directories, a HEIF's
// boxes, a JPEG's end marker) and the stream read that far, and whether a
// GIF's frames or a TIFF's pages end before the file says they do. Plain
// byte parsing, no libvips, so that a fuzzer of its own reaches all of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace cli::codec {

// The format a file starts as, by its signature alone ("PNG", "JPEG",
// "TIFF", "WebP", "GIF", "HEIF"), or nullptr.
const char* FormatOfSignature(std::span<const std::uint8_t> head);

// Where a RIFF file (WebP) that starts with `head` ends: 8 bytes, then as
// many as its size field says, padded to even. 0 when `head` holds less
// than the 8 bytes that say so.
std::uint64_t RiffEnd(std::span<const std::uint8_t> head);

// Whether a JPEG's last bytes are its end marker (FF D9), fed the bytes as
// they pass.
class JpegEndWatch {
 public:
  void Passed(std::span<const std::uint8_t> bytes);
  bool Ended() const { return last_[0] == 0xFF && last_[1] == 0xD9; }

 private:
  std::uint8_t last_[2] = {};
};

// Reads more of a stream into `into`: the bytes read, 0 at its end, below 0
// when the read fails.
using StreamRead = std::function<long(std::span<std::uint8_t> into)>;

// A GIF on a pipe read as far as its blocks go (to its trailer, or where they
// stop making sense) into `bytes`, which starts as `head`; at most `limit`
// bytes in all, read in pieces of at most `piece` bytes. `bytes` ends where
// the blocks do. False when the GIF goes on past `limit` or a read fails.
bool ReadGifStream(std::span<const std::uint8_t> head, std::uint64_t limit, const StreamRead& read,
                   std::vector<std::uint8_t>& bytes, std::size_t piece = 1 << 16);

// Reads a file's bytes from `offset` into `into`: how many there were (fewer
// at its end).
using FileRead = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> into)>;

// Whether a GIF's first frame, or any of its frames, ends before its pixels
// do: their LZW codes are counted (not decoded) until they make every pixel
// of the frame, or end. GIF decoders fill such a frame in without a word, so
// that a file of a few bytes would stand for a picture of any size, and
// leave out a last frame that is cut, so that a cut animation would be
// shorter. Every frame: the bytes ending inside a block (not where one
// would start: a GIF whose blocks are whole but that lacks its trailer is
// read) is cut short too. What cannot be followed (a bad code, no frame) is
// false: the decoder's to judge.
enum class GifFrames { First, Every };
bool GifCutShort(const FileRead& read, GifFrames frames, std::size_t piece = 1 << 16);

enum class StreamEnd { Read, TooLarge, Failed };

// A TIFF on a pipe read into `bytes` (which starts as `head`) as far as its
// directories and what they point at go (strips, tiles, tags' values, the
// EXIF, GPS and sub-directories), wherever in the file they are, and no
// further; at most `limit` bytes (TooLarge: it claims more). A stream that
// ends first is what it is (the reader finds it cut short); Failed: a read
// failed.
StreamEnd ReadTiffStream(std::span<const std::uint8_t> head, std::uint64_t limit, const StreamRead& read,
                         std::vector<std::uint8_t>& bytes, std::size_t piece = 1 << 16);

// A stream read into `bytes` (which starts as `head`) until it holds `end`
// bytes (a WebP's RiffEnd), or to the stream's end where `end` is 0: never
// more than `limit` (TooLarge: the stream goes on past it). A stream that
// ends first is what it is (the reader finds it cut short); Failed: a read
// failed.
StreamEnd ReadStreamTo(std::span<const std::uint8_t> head, std::uint64_t end, std::uint64_t limit,
                       const StreamRead& read, std::vector<std::uint8_t>& bytes, std::size_t piece = 1 << 16);

// A HEIF (an ISO base media file) on a pipe read into `bytes` (which starts
// as `head`) box by box as far as its top-level boxes go: to a box that
// runs to the file's end (size 0), or to bytes that start no box (a type
// of four printable characters), which are left out. At most `limit` bytes
// (TooLarge: the stream goes on past it, inside a box); a stream that ends
// first is what it is; Failed: a read failed.
StreamEnd ReadBoxStream(std::span<const std::uint8_t> head, std::uint64_t limit, const StreamRead& read,
                        std::vector<std::uint8_t>& bytes, std::size_t piece = 1 << 16);

// Whether a TIFF of `size` bytes (classic or BigTIFF) says its first
// directory's colour map (a palette picture's) is where the file has
// already ended: libtiff would read the picture as grey without a word.
// False for anything it cannot follow (the reader's to judge).
bool TiffColourMapCut(const FileRead& read, std::uint64_t size);

// Whether a TIFF of `size` bytes (classic or BigTIFF) says one of its
// directories (pages), or the values of their tags, is where the file has
// already ended: libtiff counts
// the pages before it alone, so that a cut multi-page file would be read as
// fewer pages without a word. False for anything it cannot follow.
bool TiffPagesCut(const FileRead& read, std::uint64_t size);

// A tiled TIFF's tile size, from its first directory: false for a TIFF
// without tiles, or one that cannot be followed.
bool TiffTileSize(const FileRead& read, std::uint64_t size, std::uint64_t& width, std::uint64_t& height);

}  // namespace cli::codec
