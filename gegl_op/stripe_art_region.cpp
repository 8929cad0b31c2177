// Stripe art for one rectangle: the rectangle's whole cells are copied into a
// 24-bit picture of their own and transformed by the engine, whose grid then
// starts on a cell boundary of the full picture. Where the cells reach past
// the full picture, the small picture ends too, so the engine reads white
// there exactly as it does for the whole picture. The gap bands depend on the
// full picture's height, which the small picture does not have, so they are
// laid here, in full-picture rows, after the engine has drawn.
#include "gegl_op/stripe_art_region.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "line_art/cell_grid.h"
#include "line_art/stripe_colouring.h"
#include "line_art/stripe_transform.h"
#include "main_window/picture/picture.h"
#include "platform/wrap_arithmetic.h"

namespace {

// Largest cell whose channel sums (3*cw*t samples of at most 255) fit in int32.
constexpr std::int64_t kMaxCellPixels = 0x7FFFFFFF / 255;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return -FloorDiv(-a, b); }

// A pixel laid over the background: the nearest 8-bit value to
// (c*a + bg*(255-a)) / 255.
std::uint8_t OverBackground(std::uint8_t c, std::uint8_t a, std::uint8_t bg) {
  return static_cast<std::uint8_t>((c * a + bg * (255 - a) + 127) / 255);
}

pictures::Picture InputPicture(const QuellmarkStripeSettings& s, const std::uint8_t* input,
                               int bytes_per_pixel, std::ptrdiff_t stride, std::int32_t width,
                               std::int32_t height) {
  pictures::PictureFormat format;
  format.width = width;
  format.height = height;
  format.row_order = pictures::RowOrder::TopDown;
  format.bits_per_pixel = 24;
  pictures::Picture picture = pictures::Picture::Create(format);
  std::uint8_t* const rows = picture.PixelArrayForWriting(true).data();
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* in = input + stride * y;
    std::uint8_t* out = rows + picture.RowStride() * static_cast<std::size_t>(y);
    if (bytes_per_pixel == 4) {
      for (std::int32_t x = 0; x < width; ++x, in += 4, out += 3) {
        out[0] = OverBackground(in[2], in[3], s.background[2]);
        out[1] = OverBackground(in[1], in[3], s.background[1]);
        out[2] = OverBackground(in[0], in[3], s.background[0]);
      }
    } else {
      for (std::int32_t x = 0; x < width; ++x, in += 3, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
    }
  }
  return picture;
}

void Transform(const QuellmarkStripeSettings& s, pictures::Picture& picture) {
  line_art::StripeValues values;
  values.period = s.period;
  values.gap = 0;  // the bands are laid afterwards, in full-picture rows
  values.colour_width = s.colour_width;
  values.background = s.background[0] + 256 * s.background[1] + 65536 * s.background[2];
  // Picture rows are plain 24-bit, so the source may be the working canvas.
  // GEGL already spreads rectangles over its own threads; the engine stays on
  // the calling one.
  pictures::PictureCanvas canvas(picture);
  line_art::FastPathOptions options;
  options.threads = 1;
  line_art::RunStripeTransform(s.mode == QUELLMARK_STRIPES_RGB ? line_art::StripeKind::Rgb : line_art::StripeKind::Cmy,
                               values, picture.Width(), picture.Height(), canvas, canvas, options);
}

void CopyOut(const pictures::Picture& picture, const QuellmarkRect& cells, const QuellmarkRect& roi,
             std::uint8_t* output, std::ptrdiff_t stride) {
  const auto dx = static_cast<std::int32_t>(roi.x - cells.x);
  const auto dy = static_cast<std::int32_t>(roi.y - cells.y);
  for (std::int64_t y = 0; y < roi.height; ++y) {
    const std::uint8_t* in = picture.RowForReading(dy + static_cast<std::int32_t>(y)) + 3 * dx;
    std::uint8_t* out = output + stride * y;
    for (std::int64_t x = 0; x < roi.width; ++x, in += 3, out += 3) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
  }
}

// The bands of the whole picture, as the engine places them, clipped to the
// rectangle's rows.
void LayGapBands(const QuellmarkStripeSettings& s, std::int64_t picture_height,
                 const QuellmarkRect& roi, std::uint8_t* output, std::ptrdiff_t stride) {
  line_art::GridSettings grid;
  grid.t = s.period;
  grid.lt = s.gap;
  grid.hlt = platform::Round(s.gap / 2.0);
  const line_art::StripeColouring& colouring =
      s.mode == QUELLMARK_STRIPES_RGB ? line_art::kRgbColouring : line_art::kCmyColouring;
  const std::int64_t last_band = picture_height / s.period + colouring.extra_gap_bands;
  for (const line_art::RowRange band : line_art::GapBandRows(grid, last_band, picture_height)) {
    const std::int64_t top = std::max(roi.y, band.begin);
    const std::int64_t end = std::min(roi.y + roi.height, band.end);
    for (std::int64_t y = top; y < end; ++y) {
      std::uint8_t* out = output + stride * (y - roi.y);
      for (std::int64_t x = 0; x < roi.width; ++x, out += 3) std::memcpy(out, s.background, 3);
    }
  }
}

}  // namespace

extern "C" int quellmark_stripe_settings_valid(const QuellmarkStripeSettings* s) {
  return s->period >= 1 && s->colour_width >= 1 && s->gap >= 0 &&
         3 * static_cast<std::int64_t>(s->colour_width) * s->period <= kMaxCellPixels;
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

extern "C" int quellmark_stripe_render(const QuellmarkStripeSettings* s, std::int64_t picture_width,
                                       std::int64_t picture_height, const std::uint8_t* input,
                                       int input_bytes_per_pixel, std::ptrdiff_t input_stride,
                                       std::uint8_t* output, std::ptrdiff_t output_stride,
                                       QuellmarkRect roi, char* error, std::size_t error_size) {
  std::string message;
  try {
    if (!quellmark_stripe_settings_valid(s)) {
      message = "stripe-art settings out of range";
    } else {
      const QuellmarkRect cells = quellmark_stripe_cells_around(s, picture_width, picture_height, roi);
      if (roi.width <= 0 || roi.height <= 0) return 0;
      if (cells.width > 0x7FFFFFFF || cells.height > 0x7FFFFFFF) {
        message = "region too large for the stripe-art engine";
      } else {
        pictures::Picture picture =
            InputPicture(*s, input, input_bytes_per_pixel, input_stride,
                         static_cast<std::int32_t>(cells.width), static_cast<std::int32_t>(cells.height));
        Transform(*s, picture);
        CopyOut(picture, cells, roi, output, output_stride);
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
