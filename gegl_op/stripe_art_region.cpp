// Stripe art for one rectangle: the rectangle's whole cells are copied into
// 24-bit rows of their own and transformed by the engine, whose grid then
// starts on a cell boundary of the full picture. Where the cells reach past
// the full picture, the small picture ends too, so the engine reads white
// there exactly as it does for the whole picture. The gap bands depend on the
// full picture's height, which the small picture does not have, so they are
// laid here, in full-picture rows, after the engine has drawn; each row is
// looked up on its own, so a rectangle pays for its rows only.
#include "gegl_op/stripe_art_region.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "line_art/cell_grid.h"
#include "line_art/grid_settings.h"
#include "line_art/laid_over_background.h"
#include "line_art/stripe_colouring.h"
#include "line_art/stripe_transform.h"
#include "platform/canvas.h"
#include "platform/wrap_arithmetic.h"

namespace {

// What one rectangle may hold in memory at once: its input, 24-bit copy and
// output stay below a few GB.
constexpr std::int64_t kMaxRegionPixels = std::int64_t{1} << 28;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return -FloorDiv(-a, b); }

// One channel laid over the background and rounded to 8 bits, as
// quellmark-cli does for a file of that depth: over the background in the
// file's own depth, rounded, then to 8 bits, rounded.
using line_art::LaidOverBackground;
inline std::uint8_t Over16(std::uint64_t c, std::uint64_t a, std::uint64_t bg) {
  const std::uint64_t laid = (c * a + bg * 257 * (65535 - a) + 32767) / 65535;
  return static_cast<std::uint8_t>((laid * 255 + 32767) / 65535);
}
// Floats hold 0 .. 1; what lies outside (and NaN) is clamped first.
inline double Clamp01(float v) { return v > 0 ? (v < 1 ? double{v} : 1.0) : 0.0; }
inline std::uint8_t OverFloat(float c, float a, std::uint8_t bg) {
  const double alpha = Clamp01(a);
  const double laid = Clamp01(c) * alpha + (bg / 255.0) * (1 - alpha);
  return static_cast<std::uint8_t>(std::min(255.0, std::floor(laid * 255 + 0.5)));
}

// One row of input to blue, green, red bytes.
template <typename T>
void ToBgr(const T* in, int channels, std::int32_t width, const std::uint8_t bg[3], std::uint8_t* out) {
  const bool grey = channels <= 2;
  const bool alpha = channels == 2 || channels == 4;
  for (std::int32_t x = 0; x < width; ++x, in += channels, out += 3) {
    for (int c = 0; c < 3; ++c) {  // c: red, green, blue
      const T value = in[grey ? 0 : c];
      std::uint8_t v;
      if constexpr (std::is_same_v<T, std::uint8_t>) {
        v = alpha ? LaidOverBackground(value, in[channels - 1], bg[c]) : value;
      } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        v = Over16(value, alpha ? in[channels - 1] : 65535, bg[c]);
      } else {
        v = OverFloat(value, alpha ? in[channels - 1] : 1.0f, bg[c]);
      }
      out[2 - c] = v;
    }
  }
}

// Plain blue, green, red rows of the caller's memory as the engine's canvas;
// the engine draws them row by row (the canvas operations serve settings
// that sample nothing, which the operation never hands it).
class RowsCanvas final : public platform::TCanvas {
 public:
  RowsCanvas(std::uint8_t* rows, std::int32_t width, std::int32_t height)
      : rows_(rows), width_(width), height_(height) {}

  std::int32_t Width() const override { return width_; }
  std::int32_t Height() const override { return height_; }
  platform::TColor Pixels(std::int32_t x, std::int32_t y) const override {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return platform::kOutsideColor;
    const std::uint8_t* p = Row(y) + 3 * std::size_t(x);
    return platform::RgbColor(p[2], p[1], p[0]);
  }
  void Rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) override {
    Fill(x1, y1, x2, y2, Brush.Color);
  }
  std::optional<platform::ReadOnlyPixelRows> ReadableRows() const override {
    return platform::ReadOnlyPixelRows{rows_, Stride(), width_, height_, 24, nullptr, 0};
  }
  std::optional<platform::WritablePixelRows> WritableRows(bool) override {
    return platform::WritablePixelRows{rows_, Stride(), width_, height_, 24, nullptr, 0};
  }

 protected:
  void DrawSpan(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) override {
    Fill(x1, y1, x2, y2, Pen.Color);
  }

 private:
  std::ptrdiff_t Stride() const { return std::ptrdiff_t{width_} * 3; }
  std::uint8_t* Row(std::int64_t y) const { return rows_ + Stride() * y; }
  void Fill(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2, platform::TColor colour) {
    x1 = std::max<std::int64_t>(x1, 0), y1 = std::max<std::int64_t>(y1, 0);
    x2 = std::min<std::int64_t>(x2, width_), y2 = std::min<std::int64_t>(y2, height_);
    const std::uint8_t bgr[3] = {platform::BlueOf(colour), platform::GreenOf(colour), platform::RedOf(colour)};
    for (std::int64_t y = y1; y < y2; ++y)
      for (std::int64_t x = x1; x < x2; ++x) std::memcpy(Row(y) + 3 * x, bgr, 3);
  }

  std::uint8_t* rows_;
  std::int32_t width_, height_;
};

// Memory kept by each thread for the next rectangle, so that a rendering of
// many rectangles does not map, zero and fault in fresh pages for each.
struct Scratch {
  std::unique_ptr<std::uint8_t[]> block[3];
  std::size_t size[3] = {0, 0, 0};
};
thread_local Scratch scratch;
// What stays kept after a rectangle: a few strips' worth.
constexpr std::size_t kKeptScratchBytes = std::size_t{32} << 20;

// The input of `cells` as blue, green, red rows, width * 3 bytes apart.
void InputRows(const QuellmarkStripeSettings& s, const QuellmarkInputPixels& input, std::int32_t width,
               std::int32_t height, std::uint8_t* rows) {
  for (std::int32_t y = 0; y < height; ++y) {
    const auto* in = static_cast<const std::uint8_t*>(input.data) + input.stride * y;
    std::uint8_t* out = rows + std::size_t{3} * width * y;
    switch (input.type) {
      case QUELLMARK_SAMPLES_U8: ToBgr(in, input.channels, width, s.background, out); break;
      case QUELLMARK_SAMPLES_U16:
        ToBgr(reinterpret_cast<const std::uint16_t*>(in), input.channels, width, s.background, out);
        break;
      case QUELLMARK_SAMPLES_FLOAT:
        ToBgr(reinterpret_cast<const float*>(in), input.channels, width, s.background, out);
        break;
    }
  }
}

line_art::StripeKind KindOf(const QuellmarkStripeSettings& s) {
  return s.mode == QUELLMARK_STRIPES_RGB ? line_art::StripeKind::Rgb : line_art::StripeKind::Cmy;
}

void Transform(const QuellmarkStripeSettings& s, RowsCanvas& canvas) {
  line_art::StripeValues values;
  values.period = s.period;
  values.gap = 0;  // the bands are laid afterwards, in full-picture rows
  values.colour_width = s.colour_width;
  values.background = s.background[0] + 256 * s.background[1] + 65536 * s.background[2];
  // The rows are plain 24-bit, so the source may be the working canvas.
  // The operation spreads strips of cells over GEGL's threads; the engine
  // stays on the calling one.
  line_art::FastPathOptions options;
  options.threads = 1;
  line_art::RunStripeTransform(KindOf(s), values, canvas.Width(), canvas.Height(), canvas, canvas, options);
}

void CopyOut(const std::uint8_t* rows, const QuellmarkRect& cells, const QuellmarkRect& roi, std::uint8_t* output,
             std::ptrdiff_t stride) {
  const std::int64_t dx = roi.x - cells.x, dy = roi.y - cells.y;
  for (std::int64_t y = 0; y < roi.height; ++y) {
    const std::uint8_t* in = rows + 3 * (cells.width * (dy + y) + dx);
    std::uint8_t* out = output + stride * y;
    for (std::int64_t x = 0; x < roi.width; ++x, in += 3, out += 3) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
  }
}

// A cell cut by the picture's right or bottom edge, with the averages of its
// pixels inside the picture.
struct CutCell {
  std::int64_t left, top, right, bottom;  // the part inside the picture
  std::int32_t average[3];                // by line_art::Driver: red, green, blue
};

// The cut cells that `roi` touches, averaged from `rows` (the 24-bit
// input of `cells`, before the transform): Round(sum / count), ties to even,
// as the engine rounds a whole cell.
std::vector<CutCell> CutCells(const QuellmarkStripeSettings& s, std::int64_t picture_width,
                              std::int64_t picture_height, const std::uint8_t* rows,
                              const QuellmarkRect& cells, const QuellmarkRect& roi) {
  std::vector<CutCell> cut;
  const std::int64_t cell_w = 3 * std::int64_t{s.colour_width};
  const std::int64_t cell_h = s.period;
  const std::int64_t last_x = picture_width / cell_w * cell_w;  // left of the cut column of cells
  const std::int64_t last_y = picture_height / cell_h * cell_h;
  const bool right_cut = last_x < picture_width, bottom_cut = last_y < picture_height;
  const std::int64_t first_left = FloorDiv(roi.x, cell_w) * cell_w;
  const std::int64_t roi_right = roi.x + roi.width;
  for (std::int64_t top = FloorDiv(roi.y, cell_h) * cell_h; top < roi.y + roi.height; top += cell_h) {
    const bool whole_row = bottom_cut && top == last_y;
    if (!whole_row && !(right_cut && last_x < roi_right)) continue;
    for (std::int64_t left = whole_row ? first_left : last_x; left < roi_right; left += cell_w) {
      CutCell c{left, top, std::min(left + cell_w, picture_width), std::min(top + cell_h, picture_height), {}};
      std::uint64_t sums[3] = {0, 0, 0};  // blue, green, red
      for (std::int64_t y = c.top; y < c.bottom; ++y) {
        const std::uint8_t* p = rows + 3 * (cells.width * (y - cells.y) + (c.left - cells.x));
        for (std::int64_t x = c.left; x < c.right; ++x, p += 3) {
          sums[0] += p[0];
          sums[1] += p[1];
          sums[2] += p[2];
        }
      }
      const auto count = static_cast<std::uint64_t>((c.right - c.left) * (c.bottom - c.top));
      for (int k = 0; k < 3; ++k) {
        const std::uint64_t sum = sums[2 - k];
        std::uint64_t q = sum / count;
        const std::uint64_t r = sum % count;
        if (2 * r > count || (2 * r == count && (q & 1) != 0)) ++q;
        c.average[k] = static_cast<std::int32_t>(q);
      }
      cut.push_back(c);
    }
  }
  return cut;
}

// The cut cells redrawn from their own averages: the six strokes of a cell,
// each column cw wide, the top half ht = Round(t / 2) rows high, coloured as
// the engine colours them.
void RedrawCutCells(const QuellmarkStripeSettings& s, const std::vector<CutCell>& cut, const QuellmarkRect& roi,
                    std::uint8_t* output, std::ptrdiff_t stride) {
  const std::int64_t ht = platform::Round(s.period / 2.0);
  const line_art::StripeColouring& colouring = line_art::ColouringOf(KindOf(s));
  int stroke_of[3][2];  // by column and half (top, bottom): the stroke drawn there
  for (int i = 0; i < 6; ++i) {
    const line_art::StrokePlace& place = line_art::kStrokeTable[static_cast<std::size_t>(i)];
    stroke_of[place.column][place.half == line_art::Half::Top ? 0 : 1] = i;
  }
  for (const CutCell& c : cut) {
    const std::int64_t y0 = std::max(c.top, roi.y), y1 = std::min(c.bottom, roi.y + roi.height);
    const std::int64_t x0 = std::max(c.left, roi.x), x1 = std::min(c.right, roi.x + roi.width);
    for (std::int64_t y = y0; y < y1; ++y) {
      const int half = y - c.top < ht ? 0 : 1;
      std::uint8_t* out = output + stride * (y - roi.y) + 3 * (x0 - roi.x);
      for (std::int64_t x = x0; x < x1; ++x, out += 3) {
        const int stroke = stroke_of[(x - c.left) / s.colour_width][half];
        const auto driver = static_cast<int>(line_art::kStrokeTable[static_cast<std::size_t>(stroke)].driver);
        const platform::TColor colour = colouring.stroke_colour(stroke, c.average[driver]);
        out[0] = platform::RedOf(colour);
        out[1] = platform::GreenOf(colour);
        out[2] = platform::BlueOf(colour);
      }
    }
  }
}

// The bands of the whole picture, as the engine places them, on the
// rectangle's rows: band k (0 .. last) covers rows [k*t - hlt, k*t - hlt + lt)
// of the picture, so row y lies in one when some k in that range has
// y + hlt - lt < k*t <= y + hlt.
void LayGapBands(const QuellmarkStripeSettings& s, std::int64_t picture_height, const QuellmarkRect& roi,
                 std::uint8_t* output, std::ptrdiff_t stride) {
  if (s.gap <= 0) return;
  const std::int64_t t = s.period;
  const std::int64_t hlt = platform::Round(s.gap / 2.0);
  const std::int64_t last_band = picture_height / t + line_art::ColouringOf(KindOf(s)).extra_gap_bands;
  const std::int64_t end = std::min(roi.y + roi.height, picture_height);
  for (std::int64_t y = std::max<std::int64_t>(roi.y, 0); y < end; ++y) {
    const std::int64_t first = std::max<std::int64_t>(0, CeilDiv(y + hlt - s.gap + 1, t));
    const std::int64_t last = std::min(last_band, FloorDiv(y + hlt, t));
    if (first > last) continue;
    std::uint8_t* out = output + stride * (y - roi.y);
    for (std::int64_t x = 0; x < roi.width; ++x, out += 3) std::memcpy(out, s.background, 3);
  }
}

}  // namespace

extern "C" void* quellmark_stripe_scratch(int slot, std::size_t bytes) {
  if (scratch.size[slot] < bytes) {
    scratch.block[slot].reset();
    scratch.size[slot] = 0;
    scratch.block[slot].reset(new (std::nothrow) std::uint8_t[bytes]);
    if (!scratch.block[slot]) return nullptr;
    scratch.size[slot] = bytes;
  }
  return scratch.block[slot].get();
}

extern "C" void quellmark_stripe_scratch_trim(void) {
  for (int slot = 0; slot < 3; ++slot) {
    if (scratch.size[slot] > kKeptScratchBytes) {
      scratch.block[slot].reset();
      scratch.size[slot] = 0;
    }
  }
}

extern "C" int quellmark_stripe_settings_valid(const QuellmarkStripeSettings* s) {
  return s->period >= 1 && s->colour_width >= 1 && s->colour_width <= 0x7FFFFFFF / 3 && s->gap >= 0;
}

extern "C" QuellmarkRect quellmark_stripe_cells_around(const QuellmarkStripeSettings* s,
                                                       std::int64_t picture_width,
                                                       std::int64_t picture_height,
                                                       QuellmarkRect rect) {
  if (rect.width <= 0 || rect.height <= 0) return QuellmarkRect{rect.x, rect.y, 0, 0};
  const std::int64_t cell_w = 3 * static_cast<std::int64_t>(s->colour_width);
  const std::int64_t cell_h = s->period;
  const std::int64_t x0 = std::max<std::int64_t>(0, FloorDiv(rect.x, cell_w) * cell_w);
  const std::int64_t y0 = std::max<std::int64_t>(0, FloorDiv(rect.y, cell_h) * cell_h);
  const std::int64_t x1 = std::min(picture_width, CeilDiv(rect.x + rect.width, cell_w) * cell_w);
  const std::int64_t y1 = std::min(picture_height, CeilDiv(rect.y + rect.height, cell_h) * cell_h);
  if (x1 <= x0 || y1 <= y0) return QuellmarkRect{rect.x, rect.y, 0, 0};
  return QuellmarkRect{x0, y0, x1 - x0, y1 - y0};
}

extern "C" int quellmark_stripe_region_fits(QuellmarkRect rect) {
  return rect.width <= kMaxRegionPixels && rect.height <= kMaxRegionPixels &&
         rect.width * rect.height <= kMaxRegionPixels;
}

extern "C" int quellmark_stripe_render(const QuellmarkStripeSettings* s, std::int64_t picture_width,
                                       std::int64_t picture_height, const QuellmarkInputPixels* input,
                                       std::uint8_t* output, std::ptrdiff_t output_stride, QuellmarkRect roi,
                                       char* error, std::size_t error_size) {
  std::string message;
  try {
    if (!quellmark_stripe_settings_valid(s)) {
      message = "stripe-art settings out of range";
    } else if (input->channels < 1 || input->channels > 4) {
      message = "stripe-art input has an unknown pixel layout";
    } else {
      const QuellmarkRect cells = quellmark_stripe_cells_around(s, picture_width, picture_height, roi);
      if (roi.width <= 0 || roi.height <= 0) return 0;
      if (!quellmark_stripe_region_fits(cells)) {
        message = "cells too large for one region";
      } else {
        auto* rows = static_cast<std::uint8_t*>(
            quellmark_stripe_scratch(2, static_cast<std::size_t>(cells.width * cells.height * 3)));
        if (rows == nullptr) throw std::bad_alloc();
        const auto width = static_cast<std::int32_t>(cells.width), height = static_cast<std::int32_t>(cells.height);
        InputRows(*s, *input, width, height, rows);
        const std::vector<CutCell> cut =
            s->clip_cells ? CutCells(*s, picture_width, picture_height, rows, cells, roi) : std::vector<CutCell>{};
        RowsCanvas canvas(rows, width, height);
        Transform(*s, canvas);
        CopyOut(rows, cells, roi, output, output_stride);
        RedrawCutCells(*s, cut, roi, output, output_stride);
        LayGapBands(*s, picture_height, roi, output, output_stride);
        return 0;
      }
    }
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "stripe-art engine failed";
  }
  if (error != nullptr && error_size > 0) {
    const std::size_t length = std::min(message.size(), error_size - 1);
    std::memcpy(error, message.data(), length);
    error[length] = '\0';
  }
  return 1;
}
