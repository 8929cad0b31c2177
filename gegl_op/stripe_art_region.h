/* Stripe art for one rectangle of a larger picture: the narrow C interface
 * between the GEGL operation and the engine.
 *
 * Coordinates count from the picture's top-left corner (the input's bounding
 * box), so the grid of cells and the gap bands sit where they sit in the whole
 * picture, and any rectangle comes out exactly as that part of the
 * whole-picture result. Pixels are 8-bit R, G, B (and A) bytes in that order.
 */
#ifndef QUELLMARK_GEGL_OP_STRIPE_ART_REGION_H
#define QUELLMARK_GEGL_OP_STRIPE_ART_REGION_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  QUELLMARK_STRIPES_CMY = 0,
  QUELLMARK_STRIPES_RGB = 1
} QuellmarkStripeMode;

typedef struct {
  QuellmarkStripeMode mode;
  int32_t period;       /* t, at least 1 */
  int32_t gap;          /* lt, at least 0 */
  int32_t colour_width; /* cw, at least 1 */
  uint8_t background[3]; /* red, green, blue */
} QuellmarkStripeSettings;

typedef struct {
  int64_t x, y, width, height;
} QuellmarkRect;

/* Whether the engine can take these settings: period and colour width at
 * least 1, gap at least 0, and a cell small enough that its channel sums
 * cannot overflow. */
int quellmark_stripe_settings_valid(const QuellmarkStripeSettings *settings);

/* `rect` grown to whole cells and clipped to a picture of `picture_width` x
 * `picture_height`. It is both the input that an output rectangle needs and
 * the output that a change of input pixels reaches (gap bands depend on no
 * pixel). An empty rectangle stays empty. */
QuellmarkRect quellmark_stripe_cells_around(const QuellmarkStripeSettings *settings,
                                            int64_t picture_width, int64_t picture_height,
                                            QuellmarkRect rect);

/* Renders output rectangle `roi` (R, G, B rows, `output_stride` bytes apart).
 * `input` holds the pixels of quellmark_stripe_cells_around(roi), rows
 * `input_stride` bytes apart, 3 bytes a pixel (R, G, B) or 4 (R, G, B, A);
 * with alpha, each pixel is first laid over the background colour.
 * Returns 0 on success; otherwise the engine's message is copied into
 * `error` (at most `error_size` bytes, terminated) and the output is left
 * unspecified. */
int quellmark_stripe_render(const QuellmarkStripeSettings *settings,
                            int64_t picture_width, int64_t picture_height,
                            const uint8_t *input, int input_bytes_per_pixel,
                            ptrdiff_t input_stride,
                            uint8_t *output, ptrdiff_t output_stride,
                            QuellmarkRect roi,
                            char *error, size_t error_size);

#ifdef __cplusplus
}
#endif

#endif /* QUELLMARK_GEGL_OP_STRIPE_ART_REGION_H */
