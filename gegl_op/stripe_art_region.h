/* Stripe art for one rectangle of a larger picture: the narrow C interface
 * between the GEGL operation and the engine.
 *
 * Coordinates count from the picture's top-left corner (the input's bounding
 * box), so the grid of cells and the gap bands sit where they sit in the whole
 * picture, and any rectangle comes out exactly as that part of the
 * whole-picture result. Output pixels are 8-bit R, G, B bytes in that order.
 */
#ifndef QUELLMARK_GEGL_OP_STRIPE_ART_REGION_H
#define QUELLMARK_GEGL_OP_STRIPE_ART_REGION_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum { QUELLMARK_STRIPES_CMY = 0, QUELLMARK_STRIPES_RGB = 1 } QuellmarkStripeMode;

typedef struct {
  QuellmarkStripeMode mode;
  int32_t period;        /* t, at least 1 */
  int32_t gap;           /* lt, at least 0 */
  int32_t colour_width;  /* cw, at least 1, 3 * cw within 32 bits */
  uint8_t background[3]; /* red, green, blue, in the input's own colour space */
  /* Cells cut by the picture's right or bottom edge average only the pixels
   * inside it; otherwise (as quellmark-cli) the part outside counts white. */
  int clip_cells;
} QuellmarkStripeSettings;

typedef struct {
  int64_t x, y, width, height;
} QuellmarkRect;

typedef enum {
  QUELLMARK_SAMPLES_U8 = 0,
  QUELLMARK_SAMPLES_U16 = 1,
  QUELLMARK_SAMPLES_FLOAT = 2 /* 0 .. 1, clamped */
} QuellmarkSampleType;

/* Input pixels: `channels` samples a pixel of `type`, in this order: grey (1),
 * grey and alpha (2), R G B (3) or R G B A (4); rows `stride` bytes apart.
 * Colour values are the stored (non-linear) ones; alpha is not premultiplied. */
typedef struct {
  const void* data;
  QuellmarkSampleType type;
  int channels;
  ptrdiff_t stride;
} QuellmarkInputPixels;

/* Whether the engine can take these settings: period and colour width at
 * least 1 (3 * colour width within 32 bits) and gap at least 0. */
int quellmark_stripe_settings_valid(const QuellmarkStripeSettings* settings);

/* `rect` grown to whole cells and clipped to a picture of `picture_width` x
 * `picture_height`. It is both the input that an output rectangle needs and
 * the output that a change of input pixels reaches (gap bands depend on no
 * pixel). An empty rectangle stays empty. */
QuellmarkRect quellmark_stripe_cells_around(const QuellmarkStripeSettings* settings, int64_t picture_width,
                                            int64_t picture_height, QuellmarkRect rect);

/* Whether a rectangle of input is small enough to be worked on at once (and
 * asked of the graph): at most 2^28 pixels. */
int quellmark_stripe_region_fits(QuellmarkRect rect);

/* Memory of at least `bytes` for this thread's `slot` (0 and 1 for the
 * caller, 2 is the renderer's own), reused by the next call on the same
 * thread; NULL when there is no memory. quellmark_stripe_scratch_trim lets go
 * of the large blocks, so that one huge rectangle leaves nothing behind. */
void* quellmark_stripe_scratch(int slot, size_t bytes);
void quellmark_stripe_scratch_trim(void);

/* Renders output rectangle `roi` (R, G, B rows, `output_stride` bytes apart).
 * `input` holds the pixels of quellmark_stripe_cells_around(roi). Each pixel
 * is laid over the background where it has alpha and rounded to 8 bits once,
 * as quellmark-cli reads files of that depth.
 * Returns 0 on success; otherwise the engine's message is copied into
 * `error` (at most `error_size` bytes, terminated) and the output is left
 * unspecified. */
int quellmark_stripe_render(const QuellmarkStripeSettings* settings, int64_t picture_width, int64_t picture_height,
                            const QuellmarkInputPixels* input, uint8_t* output, ptrdiff_t output_stride,
                            QuellmarkRect roi, char* error, size_t error_size);

#ifdef __cplusplus
}
#endif

#endif /* QUELLMARK_GEGL_OP_STRIPE_ART_REGION_H */
