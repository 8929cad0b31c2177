/* Stripe art of a whole picture for the page: the narrow C interface between
 * the page's worker and the engine. Pixels are 8-bit R, G, B, A bytes, the
 * top row first, rows width * 4 bytes apart, alpha not premultiplied. */
#ifndef QUELLMARK_WEB_STRIPE_ART_WEB_H
#define QUELLMARK_WEB_STRIPE_ART_WEB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The result is that of quellmark-cli on a picture of these pixels:
 * transparent pixels laid over the background ((c * a + bg * (255 - a)) /
 * 255, rounded to the nearest) and the cells averaged, the output opaque.
 * `mode` 0 is CMY, 1 RGB; period and colour width at least 1 (3 * colour
 * width within 32 bits), gap at least 0; `background` is 0xRRGGBB. `threads`
 * 0 lets the engine choose (one without thread support). `rgba_out` may be
 * `rgba`. Returns 0, or 1 for settings out of range, 2 for a lack of memory
 * and 3 for any other failure, with quellmark_web_message saying why. */
int quellmark_web_stripes(const uint8_t* rgba, int32_t width, int32_t height, int32_t mode, int32_t period, int32_t gap,
                          int32_t colour_width, uint32_t background, int32_t threads, uint8_t* rgba_out);

/* The same in two steps, for a page that redraws one picture many times: the
 * pixels laid over the background once, as B, G, R bytes (width * 3 a row)
 * into `laid`, then the stripes drawn from those for each change of the other
 * settings, with the same `background` for the gap bands. Same returns. */
int quellmark_web_lay_over(const uint8_t* rgba, int32_t width, int32_t height, uint32_t background, uint8_t* laid);
int quellmark_web_stripes_from_laid(const uint8_t* laid, int32_t width, int32_t height, int32_t mode, int32_t period,
                                    int32_t gap, int32_t colour_width, uint32_t background, int32_t threads,
                                    uint8_t* rgba_out);

/* A slider's redraw a band of rows at a time, for a page that hands each band
 * on while it is still in the caches: quellmark_web_begin_bands takes the
 * laid rows and the settings as quellmark_web_stripes_from_laid does (same
 * returns) and sets `*band_rows` to the rows of every band but the last,
 * whole grid rows of about `band_bytes` of RGBA; quellmark_web_paint_band
 * paints rows [first, first + count) into `rgba_out` (their first row at
 * rgba_out, width * 4 bytes a row), `first` a multiple of *band_rows and
 * `count` *band_rows or what is left. Each band is painted on `threads`
 * threads (at least 1): this one and threads - 1 kept waiting between
 * redraws, started by the first call that needs them (fewer where no more
 * can be started). The laid rows are read until quellmark_web_end_bands. */
int quellmark_web_begin_bands(const uint8_t* laid, int32_t width, int32_t height, int32_t mode, int32_t period,
                              int32_t gap, int32_t colour_width, uint32_t background, int32_t threads,
                              int32_t band_bytes, int32_t* band_rows);
int quellmark_web_paint_band(int32_t first, int32_t count, uint8_t* rgba_out);
void quellmark_web_end_bands(void);

/* The reason for the last failure on this thread, in English. */
const char* quellmark_web_message(void);

#ifdef __cplusplus
}
#endif

#endif /* QUELLMARK_WEB_STRIPE_ART_WEB_H */
