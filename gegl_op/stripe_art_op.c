/* quellmark:stripe-art, the stripe-art transforms as a GEGL operation.
 *
 * GEGL asks for rectangles of any size, from any thread. Each is computed from
 * its whole cells, with the grid and the gap bands anchored on the input's
 * bounding box, so every split gives the pixels of the whole-picture result.
 * Pixels are read in the input's own depth, grey or colour, and colour space;
 * each is laid over the background and rounded to 8 bits once, as
 * quellmark-cli reads a file of that depth, and the result stays in the
 * input's colour space.
 */
/* GEGL's own conventions (GNU layout, its chant macros), not the tree's. */
/* clang-format off */
/* GEGL's enum registration asks for a text domain; the names stay English. */
#define GETTEXT_PACKAGE "quellmark"

#include <gegl.h>
#include <gegl-plugin.h>
#include <glib/gi18n-lib.h>
#include <string.h>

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
  value_range (1, G_MAXINT)
  ui_range (1, 64)
  ui_meta ("unit", "pixel-distance")
  ui_meta ("axis", "y")

property_int (gap, "Gap", 0)
  description ("Thickness in pixels of the background bands over the boundaries between rows of cells")
  value_range (0, G_MAXINT)
  ui_range (0, 32)
  ui_meta ("unit", "pixel-distance")
  ui_meta ("axis", "y")

/* 3 * color-width stays within 32 bits, where a cell's width is counted. */
property_int (color_width, "Color width", 2)
  description ("Width of one color column in pixels; a cell is three columns wide")
  value_range (1, G_MAXINT / 3)
  ui_range (1, 32)
  ui_meta ("unit", "pixel-distance")
  ui_meta ("axis", "x")

property_color (background, "Background color", "white")
  description ("Color of the gap bands, and what transparent pixels are laid over")
  ui_meta ("role", "color-secondary")

property_boolean (clip_cells, "Average inside the input only", FALSE)
  description ("Cells cut by the input's right or bottom edge average only the pixels inside it, "
               "as suits a selection; off, the part outside counts as white, as quellmark-cli "
               "does for a whole picture")

#else

#define GEGL_OP_FILTER
#define GEGL_OP_NAME     stripe_art
#define GEGL_OP_C_SOURCE stripe_art_op.c

#include "gegl-op.h"

#include "gegl_op/stripe_art_region.h"

/* The settings; the background is filled in by background_of once the
 * formats are known. */
static QuellmarkStripeSettings
settings_of (GeglOperation *operation)
{
  GeglProperties         *o = GEGL_PROPERTIES (operation);
  QuellmarkStripeSettings s;

  memset (&s, 0, sizeof s);
  s.mode = o->mode == QUELLMARK_STRIPE_ART_RGB ? QUELLMARK_STRIPES_RGB : QUELLMARK_STRIPES_CMY;
  s.period = o->period;
  s.gap = o->gap;
  s.colour_width = o->color_width;
  s.clip_cells = o->clip_cells;
  return s;
}

/* The background as 8-bit R'G'B' in the space the pixels are read and
 * written in, so that the bands show the color the user picked. */
static void
background_of (GeglOperation *operation, QuellmarkStripeSettings *s)
{
  GeglProperties *o = GEGL_PROPERTIES (operation);
  const Babl     *space = babl_format_get_space (gegl_operation_get_format (operation, "output"));

  gegl_color_get_pixel (o->background, babl_format_with_space ("R'G'B' u8", space), s->background);
}

static GeglRectangle
input_box (GeglOperation *operation)
{
  const GeglRectangle *box = gegl_operation_source_get_bounding_box (operation, "input");
  GeglRectangle        empty = { 0, 0, 0, 0 };

  return box ? *box : empty;
}

static QuellmarkRect
relative_to (const GeglRectangle *box, const GeglRectangle *rect)
{
  QuellmarkRect r = { (gint64) rect->x - box->x, (gint64) rect->y - box->y, rect->width, rect->height };

  return r;
}

/* `rect` grown to the whole cells it touches, in GEGL's coordinates; `rect`
 * itself where the settings are invalid or the cells too large to be worked
 * on at once (such a rectangle then keeps its input's pixels). */
static GeglRectangle
cells_around (GeglOperation *operation, const GeglRectangle *rect)
{
  QuellmarkStripeSettings s = settings_of (operation);
  GeglRectangle           box = input_box (operation);
  QuellmarkRect           r;
  GeglRectangle           result;

  if (!quellmark_stripe_settings_valid (&s) || gegl_rectangle_is_empty (&box) ||
      gegl_rectangle_is_empty (rect))
    return *rect;
  r = quellmark_stripe_cells_around (&s, box.width, box.height, relative_to (&box, rect));
  if (r.width <= 0 || r.height <= 0 || !quellmark_stripe_region_fits (r))
    return *rect;
  result.x = (gint) (r.x + box.x);
  result.y = (gint) (r.y + box.y);
  result.width = (gint) r.width;
  result.height = (gint) r.height;
  gegl_rectangle_bounding_box (&result, &result, rect);
  return result;
}

/* The input's space, where pixels are read and written; sRGB for a CMYK
 * input, whose colors the engine cannot average. */
static const Babl *
working_space (const Babl *source)
{
  const Babl *space = source ? babl_format_get_space (source) : NULL;

  return space && babl_space_is_cmyk (space) ? NULL : space;
}

static void
prepare (GeglOperation *operation)
{
  const Babl *source = gegl_operation_get_source_format (operation, "input");
  const Babl *space = working_space (source);
  const char *model = "R'G'B'";
  const char *type = "u8";
  gchar      *name;

  /* Read as stored, in its own depth and color model, so that no conversion
   * of GEGL's rounds before ours. */
  if (source)
    {
      const Babl *stored = babl_format_get_type (source, 0);
      gboolean    grey = (babl_get_model_flags (babl_format_get_model (source)) & BABL_MODEL_FLAG_GRAY) != 0;
      gboolean    alpha = babl_format_has_alpha (source);

      if (stored == babl_type ("u16"))
        type = "u16";
      else if (stored != babl_type ("u8"))
        type = "float";
      model = grey ? (alpha ? "Y'A" : "Y'") : (alpha ? "R'G'B'A" : "R'G'B'");
    }
  name = g_strdup_printf ("%s %s", model, type);
  gegl_operation_set_format (operation, "input", babl_format_with_space (name, space));
  gegl_operation_set_format (operation, "output", babl_format_with_space ("R'G'B' u8", space));
  g_free (name);
}

static GeglRectangle
get_required_for_output (GeglOperation       *operation,
                         const gchar         *input_pad,
                         const GeglRectangle *roi)
{
  (void) input_pad;
  return cells_around (operation, roi);
}

/* A request is computed for its whole cells at once and kept in the node's
 * cache, so that pieces of one large cell do not each compute it again. */
static GeglRectangle
get_cached_region (GeglOperation       *operation,
                   const GeglRectangle *roi)
{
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

/* Renders `roi` (inside the input's box) in one go; FALSE, with the reason
 * in `error`, when it cannot. */
static gboolean
process_rectangle (GeglOperation                 *operation,
                   const QuellmarkStripeSettings *s,
                   const GeglRectangle           *box,
                   GeglBuffer                    *input,
                   GeglBuffer                    *output,
                   const GeglRectangle           *roi,
                   gchar                         *error,
                   gsize                          error_size)
{
  const Babl          *in_format = gegl_operation_get_format (operation, "input");
  const Babl          *out_format = gegl_operation_get_format (operation, "output");
  const Babl          *in_type = babl_format_get_type (in_format, 0);
  gint                 in_bpp = babl_format_get_bytes_per_pixel (in_format);
  QuellmarkRect        r = relative_to (box, roi);
  QuellmarkRect        c = quellmark_stripe_cells_around (s, box->width, box->height, r);
  GeglRectangle        cells;
  guint8              *in_pixels = NULL;
  guint8              *out_pixels = NULL;
  QuellmarkInputPixels pixels;
  gboolean             ok = FALSE;

  g_strlcpy (error, "cells too large for one region", error_size);
  if (!quellmark_stripe_region_fits (c))
    return FALSE;
  cells.x = (gint) (c.x + box->x);
  cells.y = (gint) (c.y + box->y);
  cells.width = (gint) c.width;
  cells.height = (gint) c.height;
  g_strlcpy (error, "no memory for the pixels", error_size);
  in_pixels = quellmark_stripe_scratch (0, (gsize) cells.width * cells.height * in_bpp);
  out_pixels = quellmark_stripe_scratch (1, (gsize) roi->width * roi->height * 3);
  if (in_pixels && out_pixels)
    {
      gegl_buffer_get (input, &cells, 1.0, in_format, in_pixels,
                       cells.width * in_bpp, GEGL_ABYSS_NONE);
      pixels.data = in_pixels;
      pixels.type = in_type == babl_type ("u8") ? QUELLMARK_SAMPLES_U8
                    : in_type == babl_type ("u16") ? QUELLMARK_SAMPLES_U16 : QUELLMARK_SAMPLES_FLOAT;
      pixels.channels = babl_format_get_n_components (in_format);
      pixels.stride = (ptrdiff_t) cells.width * in_bpp;
      ok = quellmark_stripe_render (s, box->width, box->height, &pixels,
                                    out_pixels, (ptrdiff_t) roi->width * 3, r,
                                    error, error_size) == 0;
    }
  if (ok)
    gegl_buffer_set (output, roi, 0, out_format, out_pixels, roi->width * 3);
  quellmark_stripe_scratch_trim ();
  return ok;
}

/* A rectangle goes in strips of whole rows of cells, each exact on its own
 * and computed once, spread over GEGL's threads. */
typedef struct
{
  GeglOperation           *operation;
  QuellmarkStripeSettings  settings;
  GeglRectangle            box;
  GeglRectangle            roi;
  GeglBuffer              *input;
  GeglBuffer              *output;
  gint64                   first_cell_row; /* of the roi's top row, from the box's top */
  gint64                   cell_rows;      /* a strip's rows of cells */
} StripJob;

static GeglRectangle
strip_of (const StripJob *job, gsize k)
{
  gint64        period = job->settings.period;
  gint64        top = job->box.y + (job->first_cell_row + (gint64) k * job->cell_rows) * period;
  gint64        bottom = top + job->cell_rows * period;
  gint64        y0 = MAX (top, (gint64) job->roi.y);
  gint64        y1 = MIN (bottom, (gint64) job->roi.y + job->roi.height);
  GeglRectangle strip = { job->roi.x, (gint) y0, job->roi.width, (gint) (y1 - y0) };

  return strip;
}

static void
process_strips (gsize offset, gsize size, gpointer data)
{
  const StripJob *job = data;
  gsize           k;

  for (k = offset; k < offset + size; ++k)
    {
      GeglRectangle strip = strip_of (job, k);
      gchar         error[256];

      if (!process_rectangle (job->operation, &job->settings, &job->box, job->input, job->output,
                              &strip, error, sizeof error))
        {
          /* The input's pixels are left there, never an empty area. */
          g_warning ("quellmark:stripe-art: %s; rows %d to %d are left as they were",
                     error, strip.y, strip.y + strip.height - 1);
          gegl_buffer_copy (job->input, &strip, GEGL_ABYSS_NONE, job->output, &strip);
        }
    }
}

static gboolean
process (GeglOperation       *operation,
         GeglBuffer          *input,
         GeglBuffer          *output,
         const GeglRectangle *result,
         gint                 level)
{
  const gint64 strip_pixels = 1 << 20;
  StripJob     job;
  gint64       last_cell_row;

  (void) level;
  job.operation = operation;
  job.settings = settings_of (operation);
  job.box = input_box (operation);
  job.input = input;
  job.output = output;
  if (!gegl_rectangle_intersect (&job.roi, result, &job.box))
    return TRUE;
  if (!quellmark_stripe_settings_valid (&job.settings))
    {
      g_warning ("quellmark:stripe-art: settings out of range; the input is left as it was");
      gegl_buffer_copy (input, &job.roi, GEGL_ABYSS_NONE, output, &job.roi);
      return TRUE;
    }
  background_of (operation, &job.settings);
  job.cell_rows = MAX (1, strip_pixels / job.roi.width / job.settings.period);
  job.first_cell_row = ((gint64) job.roi.y - job.box.y) / job.settings.period;
  last_cell_row = ((gint64) job.roi.y + job.roi.height - 1 - job.box.y) / job.settings.period;
  gegl_parallel_distribute_range ((gsize) ((last_cell_row - job.first_cell_row) / job.cell_rows + 1),
                                  4096.0 / (gdouble) MIN (strip_pixels, (gint64) job.roi.width * job.roi.height),
                                  process_strips, &job);
  return TRUE;
}

static void
gegl_op_class_init (GeglOpClass *klass)
{
  GeglOperationClass       *operation_class = GEGL_OPERATION_CLASS (klass);
  GeglOperationFilterClass *filter_class = GEGL_OPERATION_FILTER_CLASS (klass);

  operation_class->prepare = prepare;
  operation_class->get_required_for_output = get_required_for_output;
  operation_class->get_cached_region = get_cached_region;
  operation_class->get_invalidated_by_change = get_invalidated_by_change;
  /* process() spreads strips of whole cells over the threads itself. */
  operation_class->threaded = FALSE;
  filter_class->process = process;

  gegl_operation_class_set_keys (operation_class,
    "name",        "quellmark:stripe-art",
    "title",       "Stripe Art",
    "categories",  "artistic",
    /* The grid is anchored on the input's corner. */
    "position-dependent", "true",
    "description", "Redraws the picture as narrow color stripes: each cell of "
                   "three color columns carries the cell's average red, green "
                   "and blue, as cyan, magenta and yellow or as red, green and "
                   "blue strokes, with optional background bands between rows",
    NULL);
}

#endif
