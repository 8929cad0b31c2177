/* quellmark:stripe-art, the stripe-art transforms as a GEGL operation.
 *
 * GEGL asks for rectangles of any size, from any thread. Each is computed from
 * its whole cells, with the grid and the gap bands anchored on the input's
 * bounding box, so every split gives the pixels of the whole-picture result.
 * Pixels are taken as 8-bit sRGB, where the engine's averages are exact.
 */
/* GEGL's enum registration asks for a text domain; the names stay English. */
#define GETTEXT_PACKAGE "quellmark"

#include <gegl.h>
#include <gegl-plugin.h>
#include <glib/gi18n-lib.h>

#ifdef GEGL_PROPERTIES

enum_start (quellmark_stripe_art_mode)
  enum_value (QUELLMARK_STRIPE_ART_CMY, "cmy", "CMY")
  enum_value (QUELLMARK_STRIPE_ART_RGB, "rgb", "RGB")
enum_end (QuellmarkStripeArtMode)

property_enum (mode, "Mode", QuellmarkStripeArtMode, quellmark_stripe_art_mode,
               QUELLMARK_STRIPE_ART_CMY)
  description ("CMY: cyan, magenta and yellow stripes, strongest where the picture is light. "
               "RGB: red, green and blue stripes, palest where the picture is light.")

property_int (period, "Period", 6)
  description ("Height of a cell in pixels")
  value_range (1, 1024)
  ui_range (1, 64)

property_int (gap, "Gap", 0)
  description ("Thickness in pixels of the background bands over the boundaries between rows of cells")
  value_range (0, 1024)
  ui_range (0, 32)

property_int (colour_width, "Colour width", 2)
  description ("Width of one colour column in pixels; a cell is three columns wide")
  value_range (1, 1024)
  ui_range (1, 32)

property_color (background, "Background", "white")
  description ("Colour of the gap bands, and what transparent pixels are laid over")

#else

#define GEGL_OP_FILTER
#define GEGL_OP_NAME     stripe_art
#define GEGL_OP_C_SOURCE stripe_art_op.c

#include "gegl-op.h"

#include "gegl_op/stripe_art_region.h"

static QuellmarkStripeSettings
settings_of (GeglOperation *operation)
{
  GeglProperties         *o = GEGL_PROPERTIES (operation);
  QuellmarkStripeSettings s;

  s.mode = o->mode == QUELLMARK_STRIPE_ART_RGB ? QUELLMARK_STRIPES_RGB : QUELLMARK_STRIPES_CMY;
  s.period = o->period;
  s.gap = o->gap;
  s.colour_width = o->colour_width;
  gegl_color_get_pixel (o->background, babl_format ("R'G'B' u8"), s.background);
  return s;
}

static GeglRectangle
input_box (GeglOperation *operation)
{
  const GeglRectangle *box = gegl_operation_source_get_bounding_box (operation, "input");
  GeglRectangle        empty = { 0, 0, 0, 0 };

  return box ? *box : empty;
}

/* `rect` grown to the whole cells it touches, in GEGL's coordinates. */
static GeglRectangle
cells_around (GeglOperation *operation, const GeglRectangle *rect)
{
  QuellmarkStripeSettings s = settings_of (operation);
  GeglRectangle           box = input_box (operation);
  QuellmarkRect           r = { (gint64) rect->x - box.x, (gint64) rect->y - box.y,
                                rect->width, rect->height };
  GeglRectangle           result = { 0, 0, 0, 0 };

  if (!quellmark_stripe_settings_valid (&s) || gegl_rectangle_is_empty (&box))
    return result;
  r = quellmark_stripe_cells_around (&s, box.width, box.height, r);
  result.x = (gint) (r.x + box.x);
  result.y = (gint) (r.y + box.y);
  result.width = (gint) r.width;
  result.height = (gint) r.height;
  return result;
}

static void
prepare (GeglOperation *operation)
{
  const Babl *source = gegl_operation_get_source_format (operation, "input");
  const Babl *space = source ? babl_format_get_space (source) : NULL;

  /* Opaque input is read as it is stored; only input with alpha needs the
   * wider format and the laying over the background. */
  if (source && babl_format_has_alpha (source))
    gegl_operation_set_format (operation, "input", babl_format_with_space ("R'G'B'A u8", space));
  else
    gegl_operation_set_format (operation, "input", babl_format_with_space ("R'G'B' u8", space));
  gegl_operation_set_format (operation, "output", babl_format_with_space ("R'G'B' u8", space));
}

static GeglRectangle
get_required_for_output (GeglOperation       *operation,
                         const gchar         *input_pad,
                         const GeglRectangle *roi)
{
  (void) input_pad;
  return cells_around (operation, roi);
}

static GeglRectangle
get_invalidated_by_change (GeglOperation       *operation,
                           const gchar         *input_pad,
                           const GeglRectangle *input_roi)
{
  (void) input_pad;
  return cells_around (operation, input_roi);
}

/* Renders `roi` (inside the input's box) in one go. */
static gboolean
process_rectangle (GeglOperation                 *operation,
                   const QuellmarkStripeSettings *s,
                   const GeglRectangle           *box,
                   GeglBuffer                    *input,
                   GeglBuffer                    *output,
                   const GeglRectangle           *roi)
{
  const Babl   *in_format = gegl_operation_get_format (operation, "input");
  const Babl   *out_format = gegl_operation_get_format (operation, "output");
  gint          in_bpp = babl_format_get_bytes_per_pixel (in_format);
  GeglRectangle cells = cells_around (operation, roi);
  guint8       *in_pixels = g_try_malloc ((gsize) cells.width * cells.height * in_bpp);
  guint8       *out_pixels = g_try_malloc ((gsize) roi->width * roi->height * 3);
  QuellmarkRect r = { (gint64) roi->x - box->x, (gint64) roi->y - box->y, roi->width, roi->height };
  gchar         error[256] = "no memory for the pixels";
  gboolean      ok = FALSE;

  if (in_pixels && out_pixels)
    {
      gegl_buffer_get (input, &cells, 1.0, in_format, in_pixels,
                       cells.width * in_bpp, GEGL_ABYSS_NONE);
      ok = quellmark_stripe_render (s, box->width, box->height,
                                    in_pixels, in_bpp, (ptrdiff_t) cells.width * in_bpp,
                                    out_pixels, (ptrdiff_t) roi->width * 3, r,
                                    error, sizeof error) == 0;
    }
  if (ok)
    gegl_buffer_set (output, roi, 0, out_format, out_pixels, roi->width * 3);
  else
    g_warning ("quellmark:stripe-art: %s", error);
  g_free (in_pixels);
  g_free (out_pixels);
  return ok;
}

/* A large rectangle goes in strips of whole rows of cells, so that the
 * copies in and out stay small and in cache; each strip is exact on its own. */
static gboolean
process (GeglOperation       *operation,
         GeglBuffer          *input,
         GeglBuffer          *output,
         const GeglRectangle *result,
         gint                 level)
{
  const gint              strip_pixels = 1 << 20;
  QuellmarkStripeSettings s = settings_of (operation);
  GeglRectangle           box = input_box (operation);
  GeglRectangle           roi;
  gint                    cell_rows;
  gint                    y;

  (void) level;
  if (!quellmark_stripe_settings_valid (&s) || !gegl_rectangle_intersect (&roi, result, &box))
    return TRUE;
  cell_rows = MAX (1, strip_pixels / roi.width / s.period);
  for (y = roi.y; y < roi.y + roi.height;)
    {
      /* The next boundary between rows of cells, cell_rows rows further on. */
      gint64        next = box.y + ((gint64) (y - box.y) / s.period + cell_rows) * s.period;
      GeglRectangle strip = { roi.x, y, roi.width, (gint) (MIN (next, (gint64) roi.y + roi.height) - y) };

      if (!process_rectangle (operation, &s, &box, input, output, &strip))
        return FALSE;
      y += strip.height;
    }
  return TRUE;
}

static void
gegl_op_class_init (GeglOpClass *klass)
{
  GeglOperationClass       *operation_class = GEGL_OPERATION_CLASS (klass);
  GeglOperationFilterClass *filter_class = GEGL_OPERATION_FILTER_CLASS (klass);

  operation_class->prepare = prepare;
  operation_class->get_required_for_output = get_required_for_output;
  operation_class->get_invalidated_by_change = get_invalidated_by_change;
  operation_class->threaded = TRUE;
  filter_class->process = process;

  gegl_operation_class_set_keys (operation_class,
    "name",        "quellmark:stripe-art",
    "title",       "Stripe Art",
    "categories",  "artistic",
    "description", "Redraws the picture as narrow colour stripes: each cell of "
                   "three colour columns carries the cell's average red, green "
                   "and blue, as cyan, magenta and yellow or as red, green and "
                   "blue strokes, with optional background bands between rows",
    NULL);
}

#endif
