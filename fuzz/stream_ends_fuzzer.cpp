// The libvips module's own byte parsing on any bytes (cli/codec/stream_ends.h):
// never a crash or a read past the data, and the same answers however the
// bytes arrive. The first two bytes choose how: the length of the head the
// tool has read before the module reads on, and the size of each read.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "cli/codec/stream_ends.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// A pipe over `data`, read on from `at` in reads of at most `piece` bytes.
cli::codec::StreamRead Pipe(std::span<const std::uint8_t> data, std::size_t& at, std::size_t piece) {
  return [data, &at, piece](std::span<std::uint8_t> into) -> long {
    const std::size_t n = std::min({into.size(), data.size() - at, piece});
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, into.begin());
    at += n;
    return static_cast<long>(n);
  };
}

cli::codec::FileRead File(std::span<const std::uint8_t> data) {
  return [data](std::uint64_t offset, std::span<std::uint8_t> into) -> std::size_t {
    if (offset >= data.size()) return 0;
    const std::size_t n = std::min<std::size_t>(into.size(), data.size() - offset);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), n, into.begin());
    return n;
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t raw_size) {
  if (raw_size < 2) return 0;
  const std::size_t piece = std::size_t{raw[1]} + 1;
  const std::span<const std::uint8_t> data(raw + 2, raw_size - 2);
  const std::size_t head_size = std::min<std::size_t>(data.size(), std::size_t{raw[0]} * 4);
  const std::span<const std::uint8_t> head = data.first(head_size);

  cli::codec::FormatOfSignature(data);
  const std::uint64_t riff_end = cli::codec::RiffEnd(head);
  Check(head.size() < 8 ? riff_end == 0 : riff_end >= 8);
  cli::codec::JpegEndWatch watch;
  for (std::size_t at = 0; at < data.size(); at += piece)
    watch.Passed(data.subspan(at, std::min(piece, data.size() - at)));
  Check(watch.Ended() == (data.size() >= 2 && data[data.size() - 2] == 0xFF && data.back() == 0xD9));

  // The GIF on a pipe: a prefix of the data, the same one whatever the reads' sizes.
  std::size_t at = head_size;
  std::vector<std::uint8_t> bytes;
  Check(cli::codec::ReadGifStream(head, data.size() + 1, Pipe(data, at, piece), bytes, piece));
  Check(bytes.size() <= data.size() && std::equal(bytes.begin(), bytes.end(), data.begin()));
  std::size_t whole_at = head_size;
  std::vector<std::uint8_t> whole;
  Check(cli::codec::ReadGifStream(head, data.size() + 1, Pipe(data, whole_at, data.size() + 1), whole));
  Check(whole == bytes);
  // A limit below the GIF's length is a failure, never a shorter GIF.
  if (!bytes.empty()) {
    std::size_t short_at = std::min(head_size, bytes.size() - 1);
    std::vector<std::uint8_t> cut;
    const bool read =
        cli::codec::ReadGifStream(head.first(short_at), bytes.size() - 1, Pipe(data, short_at, piece), cut, piece);
    Check(!read);
  }

  // The frames' checks: the same in any piece size, and on the bytes the
  // stream read as on the whole; a first frame cut is a GIF cut.
  for (const auto frames : {cli::codec::GifFrames::First, cli::codec::GifFrames::Every}) {
    const bool cut_short = cli::codec::GifCutShort(File(data), frames);
    Check(cli::codec::GifCutShort(File(data), frames, piece) == cut_short);
    Check(cli::codec::GifCutShort(File(bytes), frames, piece) == cut_short);
    Check(frames == cli::codec::GifFrames::Every || !cut_short ||
          cli::codec::GifCutShort(File(data), cli::codec::GifFrames::Every));
  }
  // A TIFF on a pipe: a prefix of the data, the same whatever the reads' sizes.
  std::size_t tiff_at = head_size;
  std::vector<std::uint8_t> tiff;
  const cli::codec::StreamEnd tiff_end =
      cli::codec::ReadTiffStream(head, data.size() + 1, Pipe(data, tiff_at, piece), tiff, piece);
  Check(tiff_end != cli::codec::StreamEnd::Failed);
  Check(tiff.size() <= data.size() && std::equal(tiff.begin(), tiff.end(), data.begin()));
  std::size_t whole_tiff_at = head_size;
  std::vector<std::uint8_t> whole_tiff;
  Check(cli::codec::ReadTiffStream(head, data.size() + 1, Pipe(data, whole_tiff_at, data.size() + 1), whole_tiff) ==
        tiff_end);
  // (What a TIFF claiming more than the limit left read is never used.)
  Check(tiff_end != cli::codec::StreamEnd::Read || whole_tiff == tiff);

  // A WebP's RIFF length or the whole stream: a prefix of the data, the
  // same whatever the reads' sizes, refused past the limit.
  for (const std::uint64_t end : {riff_end, std::uint64_t{0}}) {
    for (const std::uint64_t limit : {std::uint64_t{data.size()}, std::uint64_t{data.size() / 2}}) {
      std::size_t to_at = head_size;
      std::vector<std::uint8_t> to;
      const cli::codec::StreamEnd to_end =
          cli::codec::ReadStreamTo(head, end, limit, Pipe(data, to_at, piece), to, piece);
      Check(to_end != cli::codec::StreamEnd::Failed);
      Check(to.size() <= data.size() && std::equal(to.begin(), to.end(), data.begin()));
      if (to_end == cli::codec::StreamEnd::Read)
        Check(to.size() == std::min<std::uint64_t>(end != 0 && end <= limit ? end : data.size(), data.size()));
      else
        Check(data.size() > limit);
    }
  }

  // A HEIF's boxes: a prefix of the data, the same whatever the reads' sizes.
  std::size_t box_at = head_size;
  std::vector<std::uint8_t> boxes;
  const cli::codec::StreamEnd box_end =
      cli::codec::ReadBoxStream(head, data.size(), Pipe(data, box_at, piece), boxes, piece);
  Check(box_end == cli::codec::StreamEnd::Read);
  Check(boxes.size() <= data.size() && std::equal(boxes.begin(), boxes.end(), data.begin()));
  std::size_t whole_box_at = head_size;
  std::vector<std::uint8_t> whole_boxes;
  Check(cli::codec::ReadBoxStream(head, data.size(), Pipe(data, whole_box_at, data.size() + 1), whole_boxes) ==
        box_end);
  Check(whole_boxes == boxes);

  // A TIFF's colour map, in the file as it is and in a cut one.
  cli::codec::TiffColourMapCut(File(data), data.size());
  cli::codec::TiffColourMapCut(File(data.first(data.size() / 2)), data.size() / 2);
  // Its pages: a file whose pages are all there is still so with more after it.
  if (!cli::codec::TiffPagesCut(File(data.first(data.size() / 2)), data.size() / 2))
    Check(!cli::codec::TiffPagesCut(File(data), data.size()) || data.size() / 2 < 16);
  std::uint64_t tile_width = 0, tile_height = 0;
  Check(cli::codec::TiffTileSize(File(data), data.size(), tile_width, tile_height) == (tile_width && tile_height));
  return 0;
}
