// Where libvips reads a picture from: a file, bytes in memory, or a pipe read
// on as far as the picture goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cli/codec/stream_ends.h"
#include "cli/codec/vips_handles.h"
#include "cli/image_codec.h"

namespace cli::codec {

// The bytes of the request's file (open as `fd`) or of its data, from
// `offset`, as far as `into` holds.
std::size_t ReadAt(const DecodeRequest& request, int fd, std::uint64_t offset, std::span<std::uint8_t> into);

// A JPEG whose data is whole but that lacks its 2-byte end marker (EOI), as
// some cameras and cut transfers leave it, is read with the marker put back:
// the library then takes it as whole, while a file whose rows are missing
// still ends too soon, before the marker. Empty: nothing to put back (the
// file ends with the marker, or cannot be read).
std::vector<std::uint8_t> WithEndMarker(const DecodeRequest& request, int fd);

// A pipe's reads, for the stream parsers.
StreamRead ReadPipe(int fd);

// A stream whose picture libvips would hold whole to read it (GIF, TIFF,
// WebP and HEIF, whose readers go back and forth in the file), read whole
// into `bytes` here instead, as far as the picture goes (a GIF to its
// trailer, a TIFF as far as its directories point, a WebP to its RIFF
// length, a HEIF to the stream's end): the picture is then read from those
// bytes as from a file, each of its frames as often as asked, and what
// follows it in the pipe is never read. At most the request's limit
// (TooLarge) and `budget` bytes (OverMemoryBudget; 0: no budget). Ok with
// `bytes` empty: the request is no such stream, or its format streams (PNG,
// JPEG: see StreamReader).
CodecResult ReadWholeStream(const DecodeRequest& request, std::uint64_t budget, std::vector<std::uint8_t>& bytes);

// A pipe as libvips reads it: the bytes the tool has read already, then the
// descriptor, as far as the loader asks. No seek, so libvips keeps only what
// a loader may read again. A JPEG without its end marker gets one (see
// WithEndMarker), so that what follows the picture in the pipe is never
// read.
class StreamReader {
 public:
  explicit StreamReader(const DecodeRequest& request) : request_(request) {}
  // Called once the format is known: where its picture ends.
  void Recognised(std::string_view format);
  // More than the request's limit was asked for.
  bool OverLimit() const { return over_limit_; }
  // A source that reads through this reader (null: libvips could not make one).
  VipsSource* NewSource();

 private:
  static gint64 OnRead(VipsSourceCustom*, void* buffer, gint64 length, StreamReader* self);
  gint64 Read(std::uint8_t* out, std::uint64_t length);

  const DecodeRequest& request_;
  std::uint64_t done_ = 0;  // bytes handed over
  bool jpeg_ = false;
  JpegEndWatch watch_;
  bool over_limit_ = false;
  bool marker_added_ = false;
};

// A source over the request's file or data; over `replaced` where that is
// not empty.
VipsSource* NewSource(const DecodeRequest& request, int fd, const std::vector<std::uint8_t>& replaced);

}  // namespace cli::codec
