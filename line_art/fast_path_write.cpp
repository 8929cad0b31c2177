// The fast path's writing: pattern rows copied into the grid row's target
// rows, with the background and the gap bands.
#include "line_art/fast_path_plan.h"

#include <algorithm>
#include <cstring>

namespace line_art {

using namespace fast_path;

bool FastPathPainter::Plan::InBand(std::int64_t y) const { return InGapBand(s, last_band, y); }

void FastPathPainter::Plan::WriteRow(std::uint8_t* row, std::int64_t y, std::int64_t c0, std::int64_t c1,
                                     const std::uint8_t* pattern, std::int64_t base, Strip* hold) const {
  if (InBand(y)) {
    const std::int64_t split = std::clamp(fill_width, c0, c1);
    WriteBackground(row, c0, split, hold);
    WriteSpan(row, split, c1, pattern, base, hold);
  } else {
    WriteSpan(row, c0, c1, pattern, base, hold);
  }
}

void FastPathPainter::Plan::WriteBackground(std::uint8_t* row, std::int64_t x1, std::int64_t x2, Strip* hold) const {
  for (std::int64_t x = x1; x < x2; x += strip_pixels) {
    const std::int64_t base = x - x % target_format.pixels_per_byte;
    WriteSpan(row, x, std::min(x + strip_pixels, x2), background.data(), base, hold);
  }
}

void FastPathPainter::Plan::WriteSpan(std::uint8_t* row, std::int64_t x1, std::int64_t x2, const std::uint8_t* from,
                                      std::int64_t base, Strip* hold) const {
  if (x1 >= x2) return;
  const std::int64_t offset = target_format.ByteOf(base);
  if (target_format.bits >= 8) {
    Copy(row + x1 * target_format.bytes, from + x1 * target_format.bytes - offset,
         static_cast<std::size_t>((x2 - x1) * target_format.bytes), hold);
    return;
  }
  const std::int64_t per_byte = target_format.pixels_per_byte;
  const std::int64_t whole_from = (x1 + per_byte - 1) / per_byte, whole_to = x2 / per_byte;
  if (whole_from > whole_to) {  // within one byte
    Merge(row + x1 / per_byte, from[x1 / per_byte - offset], target_format.MaskOf(x1 % per_byte, x2 % per_byte));
    return;
  }
  if (x1 % per_byte != 0)
    Merge(row + x1 / per_byte, from[x1 / per_byte - offset], target_format.MaskOf(x1 % per_byte, per_byte));
  Copy(row + whole_from, from + whole_from - offset, static_cast<std::size_t>(whole_to - whole_from), hold);
  if (x2 % per_byte != 0) Merge(row + whole_to, from[whole_to - offset], target_format.MaskOf(0, x2 % per_byte));
}

// Keeps the pixels of the byte outside `mask`, which belong to neighbouring spans.
void FastPathPainter::Plan::Merge(std::uint8_t* out, std::uint8_t value, std::uint8_t mask) {
  *out = static_cast<std::uint8_t>((*out & ~mask) | (value & mask));
}

void FastPathPainter::Plan::Copy(std::uint8_t* out, const std::uint8_t* from, std::size_t bytes, Strip* hold) const {
  if (hold != nullptr && hold->held.size() < hold->held.capacity())
    hold->held.push_back({out, from, bytes});
  else if (streaming)
    kernels->copy_streaming(out, from, bytes);
  else
    std::memcpy(out, from, bytes);
}

void FastPathPainter::Plan::WriteHeld(Strip& strip, std::size_t budget) const {
  while (budget > 0 && strip.held_written < strip.held.size()) {
    HeldCopy& copy = strip.held[strip.held_written];
    std::size_t bytes = copy.bytes;
    if (bytes > budget) {
      // Streaming stores fill whole lines: the rest starts on one.
      const auto at = reinterpret_cast<std::uintptr_t>(copy.out);
      bytes = std::min(bytes, static_cast<std::size_t>(((at + budget + 63) & ~std::uintptr_t{63}) - at));
    }
    Copy(copy.out, copy.from, bytes);
    copy.out += bytes;
    copy.from += bytes;
    copy.bytes -= bytes;
    budget -= std::min(budget, bytes);
    if (copy.bytes == 0) ++strip.held_written;
  }
  if (strip.held_written == strip.held.size()) {
    strip.held.clear();
    strip.held_written = 0;
  }
}

void FastPathPainter::Plan::PaintOutsideTheGrid(const platform::WritablePixelRows& target, std::int64_t first,
                                                std::int64_t end) const {
  for (std::int64_t y = first; y < end; ++y) {
    std::uint8_t* row = target.Row(static_cast<std::int32_t>(y));
    if (y >= grid_height) {
      // Only bands are painted below the grid. The fill is not needed there, since n = h div t
      // makes (n + 1) * t exceed h: h = 100 and t = 30 give 120 rows.
      if (InBand(y)) WriteBackground(row, 0, fill_width);
    } else if (fill_width > grid_width && (InBand(y) || y < fill_height)) {
      WriteBackground(row, grid_width, fill_width);
    }
  }
}

}  // namespace line_art
