// The picture formats other than BMP, coded by libvips in a module of its
// own (quellmark-cli-vips.so) that the tool loads only when a file needs it:
// libvips brings about a hundred shared libraries, whose loading would cost
// every run, BMP-only batches included, tens of milliseconds.
//
// The interface is plain data and function pointers; the module throws
// nothing of its own and reports every failure as a CodecStatus, so the tool
// words all messages itself. std::string and classes with virtual functions
// cross it, so tool and module carry a stamp of what they were built with
// (ImageCodecStamp), which the loader checks before it calls anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace cli {

// The formats the module writes (BMP the tool writes itself).
enum class EncodedFormat { Png, Jpeg, Tiff, Webp, Gif, Heif, Avif };

enum class CodecStatus {
  Ok,
  NotAPicture,       // no format the module reads
  Damaged,           // a known format whose data is damaged or cut short
  TooLarge,          // more pixels than the format (or the tool) takes
  WriteFailed,       // the output could not be written (see error_code)
  OutOfMemory,       // the library could not get memory (a cap included)
  NoThread,          // the library could not start a thread: error_code says why
  Failed,            // anything else the library refused
  TooManyPixels,     // more pixels than the request's max_pixels (width, height say how many)
  OverMemoryBudget,  // the picture would be held whole in more memory than the budget (memory_needed)
  NoTemporary,       // libvips' temporary file could not be written in `folder` (error_code says why)
  TilesTooLarge,     // a sound TIFF whose tiles (width, height) libvips does not read
};

// What a picture says besides its pixels, carried from input to output as
// the library stores it (EXIF with its "Exif" header, XMP text, IPTC).
// Empty: none.
struct PictureMetadata {
  std::string exif, xmp, iptc;
};

struct CodecResult {
  CodecStatus status = CodecStatus::Ok;
  std::string format;                  // the input's format, as users know it ("JPEG")
  int error_code = 0;                  // errno of a failed write or system call, where known
  PictureMetadata metadata;            // decode: what the input carries
  std::int32_t width = 0, height = 0;  // decode: the picture's size, where known (TooManyPixels)
  std::uint64_t memory_needed = 0;     // OverMemoryBudget: the bytes it would hold
  std::string folder;                  // NoTemporary: where libvips put its temporary files
  // frames: how many frames (pages) the picture has, each frame's delay in
  // milliseconds where the format keeps them, and how often an animation
  // plays (0: for ever; -1: the format says nothing).
  std::int32_t frames = 1;
  std::vector<std::int32_t> delays;
  std::int32_t loop = -1;
  // frames of a stream: its picture's bytes, read whole (see ImageCodec::frames).
  std::vector<std::uint8_t> bytes;
};

// 24-bit pixels in the byte order of a BMP row (blue, green, red), no alpha:
// the row shown at the top starts at `top`, each next row `step` bytes
// further (negative for bottom-up storage).
struct BgrRows {
  std::uint8_t* top = nullptr;
  std::ptrdiff_t step = 0;
};

struct PictureInfo {
  std::int32_t width = 0, height = 0;
  std::int32_t x_pixels_per_metre = 0, y_pixels_per_metre = 0;
};

// What the tool hands a decoder: where the rows go, once their size is known.
class DecodeTarget {
 public:
  // Called once, before any row is written, with what the picture carries
  // besides its pixels (so that an encoder fed as rows arrive can start).
  // May throw (the picture limits, no memory); the exception passes through
  // the decoder unchanged.
  virtual void Allocate(const PictureInfo& info, const PictureMetadata& metadata) = 0;
  // Then, strip by strip from the top, on a thread of the decoder's: where
  // rows [top, top + n) go, in `rows`, where n (returned) is at least 1 and
  // at most `count` (the rest of a strip is asked for again), and, once they
  // are written, StripDone(top, n). No rows (0) or a false from StripDone
  // end the decoding with WriteFailed; the target keeps why. Neither throws.
  virtual std::int32_t StripRows(std::int32_t top, std::int32_t count, BgrRows& rows) noexcept = 0;
  virtual bool StripDone(std::int32_t top, std::int32_t count) noexcept = 0;

 protected:
  ~DecodeTarget() = default;
};

struct DecodeRequest {
  const char* path = nullptr;          // a file (opened by the caller where `fd` is given), or
  std::span<const std::uint8_t> data;  // bytes in memory, or a stream's first bytes:
  // A pipe (standard input) read on from here after `data`, as far as the
  // library asks and at most `stream_limit` bytes in all (further: TooLarge).
  int stream_fd = -1;
  std::uint64_t stream_limit = 0;
  // `path` open for reading already: read at its offsets, never opened again (-1: opened by its name).
  int fd = -1;
  // A picture of more pixels is refused from its header, before its pixels
  // are read or their memory is asked for (0: no limit).
  std::uint64_t max_pixels = 0;
  // Transparent pixels are laid over this colour.
  std::uint8_t red = 255, green = 255, blue = 255;
  // The frame (page) read, from 0: of an animated GIF or WebP, a multi-page
  // TIFF or a HEIF with several pictures; other formats have frame 0 only.
  std::int32_t page = 0;
};

// Rows handed to an encoder as they are made, so that it writes while the
// picture is still being decoded and transformed. Called on the library's
// threads, several at once, for rows in about top-down order, each row's
// pixels asked for once. Neither call throws.
class EncodeSource {
 public:
  // Waits until row `top` is ready; then `rows` holds rows [top, top + n),
  // where n (returned) is at least 1 and at most `count`. 0: the rows will
  // never come (the source keeps why), which ends the encoding.
  virtual std::int32_t Rows(std::int32_t top, std::int32_t count, BgrRows& rows) noexcept = 0;
  // `width` pixels of each of rows [top, top + count) have been copied out:
  // once every pixel of a row has been, its memory may be used again.
  virtual void Copied(std::int32_t top, std::int32_t count, std::int32_t width) noexcept = 0;

 protected:
  ~EncodeSource() = default;
};

struct EncodeRequest {
  PictureInfo info;
  const std::uint8_t* top = nullptr;  // as BgrRows, read only, or
  std::ptrdiff_t step = 0;
  EncodeSource* source = nullptr;  // rows as they are made
  EncodedFormat format = EncodedFormat::Png;
  int quality = 90;                           // JPEG and WebP
  bool quality_given = false;                 // WebP is lossless unless a quality was asked for
  bool rows_repeat = false;                   // stripe art: most rows repeat the one above (PNG's filter)
  const PictureMetadata* metadata = nullptr;  // written where the format holds it
  bool strip = false;                         // no metadata, profile or EXIF block of the writer's own
  int fd = -1;                                // written from its current position, left open
  // Several frames of info.height / frames rows each, stacked top to bottom
  // in the rows (WebP and GIF: an animation; TIFF: pages), shown for
  // `delays` milliseconds each (empty: the writer's default) and played
  // `loop` times (0: for ever; -1: the writer's default).
  std::int32_t frames = 1;
  const std::vector<std::int32_t>* delays = nullptr;
  std::int32_t loop = -1;
};

struct ImageCodec {
  // The format of a picture that starts with `head`, as users know it
  // ("PNG"), or nullptr when it is none the module reads: lets a stream be
  // refused before it is read on.
  const char* (*recognise)(std::span<const std::uint8_t> head);
  // Reads a PNG, JPEG, TIFF, WebP, GIF or HEIF/AVIF picture (its `page`),
  // recognised by content, turned the right way up (EXIF orientation),
  // brought into sRGB through its ICC profile or colour space, with
  // transparency laid over the request's colour and 16-bit channels rounded
  // to 8 bits. The result carries the input's metadata.
  CodecResult (*decode)(const DecodeRequest& request, DecodeTarget& target);
  // Writes sRGB, tagged so where the format holds a profile; JPEG never
  // subsamples chroma.
  CodecResult (*encode)(const EncodeRequest& request);
  // How many threads the library may run for one picture (0: its default).
  void (*set_threads)(int threads);
  // The most memory a decoder or encoder that holds a whole picture (WebP,
  // GIF, progressive JPEG, interlaced PNG, HEIF, a TIFF on a pipe; WebP's
  // encoder) may take for one picture, checked from the header before it
  // starts (0: no limit).
  void (*set_memory_budget)(std::uint64_t bytes);
  // Ends the library's worker threads; nothing may be coded afterwards.
  void (*shut_down)();
  // How many frames the request's picture has, with their delays and loop
  // (CodecResult::frames), from its header; the request's `page` ignored.
  // A stream whose picture the library holds whole to read it (GIF, TIFF,
  // WebP, HEIF) is read whole into `bytes`, as far as the picture goes and
  // within the memory budget, and counted from them; the picture is then
  // read from those bytes (as `data`, with no stream), each frame as a
  // file's. Any other stream tells one frame and is left to the decoder.
  // Refused (cut short, too large, over the budget): the status says why,
  // and the stream is spent.
  CodecResult (*frames)(const DecodeRequest& request);
};

// Raised whenever anything this header declares changes shape or meaning.
inline constexpr std::uint32_t kImageCodecInterface = 7;

// What tool and module must agree on besides this header's text: its
// version, the C++ ABI and standard library that lay out std::string and
// virtual calls, and the sizes of what crosses. Plain integers, so that a
// module of another build can be read and refused safely.
struct ImageCodecStamp {
  std::uint32_t interface = kImageCodecInterface;
  std::uint32_t compiler_abi = __GXX_ABI_VERSION;
#if defined(_LIBCPP_VERSION)
  std::uint32_t library = 0x100000u + _LIBCPP_ABI_VERSION;
#else
  std::uint32_t library = _GLIBCXX_USE_CXX11_ABI;
#endif
  std::uint32_t sizes[8] = {sizeof(std::string),   sizeof(PictureMetadata), sizeof(CodecResult), sizeof(PictureInfo),
                            sizeof(DecodeRequest), sizeof(EncodeRequest),   sizeof(ImageCodec),  sizeof(BgrRows)};

  bool operator==(const ImageCodecStamp&) const = default;
};

inline constexpr const char* kImageCodecEntry = "quellmark_image_codec";
// The module's stamp, read before its entry is called.
inline constexpr const char* kImageCodecStampEntry = "quellmark_image_codec_stamp";
inline constexpr const char* kImageCodecModule = "quellmark-cli-vips.so";

// Loads the module on first use (beside the tool, then where it is
// installed). Throws platform::Exception when it cannot be loaded.
const ImageCodec& LoadImageCodec();

// The number of threads the module may run for one picture once it is
// loaded (0: the library's default). Call before the first use.
void SetImageCodecThreads(int threads);

// The memory one picture held whole may take (see set_memory_budget), in
// bytes. Call before the first use.
void SetImageCodecMemoryBudget(std::uint64_t bytes);
std::uint64_t ImageCodecMemoryBudget();

// The budget when --max-memory is not given: half the machine's memory, and
// half of what an address-space or data limit leaves, at most 2 GiB.
std::uint64_t DefaultMemoryBudget();

// Ends the module's threads if it was loaded, so that the process exits with
// no thread of the library still running (checks made at exit, such as the
// leak checker's, would otherwise race them). Call once every use has ended.
void ShutDownImageCodec();

}  // namespace cli
