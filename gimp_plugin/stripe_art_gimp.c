/* Filters → Artistic → Stripe Art… in GIMP 2.10: a plug-in that runs the
 * GEGL operation quellmark:stripe-art on the active layer, as GIMP's own
 * GEGL-based filters appear in its menus. GIMP's GEGL tool gives an
 * operation no context colours, so the background is taken here, from
 * GIMP's background colour, each time the dialog opens. */
/* GIMP's and GEGL's C conventions, not the tree's. */
/* clang-format off */
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#define PROCEDURE "plug-in-quellmark-stripe-art"
#define BINARY    "quellmark-stripe-art"
#define OPERATION "quellmark:stripe-art"

typedef struct
{
  gint32   mode;        /* 0 CMY, 1 RGB */
  gint32   period;
  gint32   gap;
  gint32   color_width;
  GimpRGB  background;
  gint32   clip_cells;
} StripeArtValues;

static StripeArtValues values = { 0, 6, 0, 2, { 1.0, 1.0, 1.0, 1.0 }, FALSE };

static void query (void);
static void run   (const gchar *name, gint nparams, const GimpParam *param,
                   gint *nreturn_vals, GimpParam **return_vals);

const GimpPlugInInfo PLUG_IN_INFO = { NULL, NULL, query, run };

MAIN ()

static void
query (void)
{
  static const GimpParamDef args[] =
  {
    { GIMP_PDB_INT32,    "run-mode",    "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }" },
    { GIMP_PDB_IMAGE,    "image",       "Input image (unused)" },
    { GIMP_PDB_DRAWABLE, "drawable",    "Input drawable" },
    { GIMP_PDB_INT32,    "mode",        "0: cyan, magenta and yellow columns; 1: red, green and blue" },
    { GIMP_PDB_INT32,    "period",      "Height of a cell in pixels (1 or more)" },
    { GIMP_PDB_INT32,    "gap",         "Thickness of the gap bands in pixels (0 or more)" },
    { GIMP_PDB_INT32,    "color-width", "Width of one colour column in pixels (1 or more)" },
    { GIMP_PDB_COLOR,    "background",  "Colour of the gap bands, and under transparent pixels" },
    { GIMP_PDB_INT32,    "clip-cells",  "Cells cut by the layer's edge average only the pixels inside (TRUE, FALSE)" }
  };

  gimp_install_procedure (PROCEDURE,
                          "Turn the layer into stripe art",
                          "Cuts the layer into cells of 3 x color width by period pixels, averages each "
                          "and redraws it as three narrow columns (cyan, magenta and yellow, or red, "
                          "green and blue), with gap bands of the background colour between rows of "
                          "cells: the GEGL operation " OPERATION ".",
                          "Quellmark", "Quellmark", "2027",
                          "_Stripe Art...",
                          "RGB*, GRAY*",
                          GIMP_PLUGIN,
                          G_N_ELEMENTS (args), 0, args, NULL);
  gimp_plugin_menu_register (PROCEDURE, "<Image>/Filters/Artistic");
}

static gboolean
ask (void)
{
  GtkWidget *dialog, *grid, *combo, *colour, *clip;
  GtkObject *period, *gap, *width;
  gboolean   ok;

  gimp_ui_init (BINARY, FALSE);
  dialog = gimp_dialog_new ("Stripe Art", BINARY, NULL, 0, gimp_standard_help_func, PROCEDURE,
                            "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, NULL);
  gimp_window_set_transient (GTK_WINDOW (dialog));

  grid = gtk_table_new (6, 3, FALSE);
  gtk_table_set_col_spacings (GTK_TABLE (grid), 6);
  gtk_table_set_row_spacings (GTK_TABLE (grid), 4);
  gtk_container_set_border_width (GTK_CONTAINER (grid), 12);
  gtk_box_pack_start (GTK_BOX (gtk_dialog_get_content_area (GTK_DIALOG (dialog))), grid, TRUE, TRUE, 0);

  combo = gimp_int_combo_box_new ("CMY", 0, "RGB", 1, NULL);
  gimp_int_combo_box_connect (GIMP_INT_COMBO_BOX (combo), values.mode,
                              G_CALLBACK (gimp_int_combo_box_get_active), &values.mode);
  gimp_table_attach_aligned (GTK_TABLE (grid), 0, 0, "_Mode:", 0.0, 0.5, combo, 2, FALSE);

  period = gimp_scale_entry_new (GTK_TABLE (grid), 0, 1, "_Period:", 160, 6, values.period,
                                 1, 64, 1, 8, 0, FALSE, 1, G_MAXINT, NULL, NULL);
  g_signal_connect (period, "value-changed", G_CALLBACK (gimp_int_adjustment_update), &values.period);
  gap = gimp_scale_entry_new (GTK_TABLE (grid), 0, 2, "_Gap:", 160, 6, values.gap,
                              0, 32, 1, 4, 0, FALSE, 0, G_MAXINT, NULL, NULL);
  g_signal_connect (gap, "value-changed", G_CALLBACK (gimp_int_adjustment_update), &values.gap);
  width = gimp_scale_entry_new (GTK_TABLE (grid), 0, 3, "Color _width:", 160, 6, values.color_width,
                                1, 32, 1, 4, 0, FALSE, 1, G_MAXINT / 3, NULL, NULL);
  g_signal_connect (width, "value-changed", G_CALLBACK (gimp_int_adjustment_update), &values.color_width);

  colour = gimp_color_button_new ("Background", 48, 20, &values.background, GIMP_COLOR_AREA_FLAT);
  g_signal_connect (colour, "color-changed", G_CALLBACK (gimp_color_button_get_color), &values.background);
  gimp_table_attach_aligned (GTK_TABLE (grid), 0, 4, "_Background:", 0.0, 0.5, colour, 1, FALSE);

  clip = gtk_check_button_new_with_mnemonic ("Average inside the _layer only");
  gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (clip), values.clip_cells);
  g_signal_connect (clip, "toggled", G_CALLBACK (gimp_toggle_button_update), &values.clip_cells);
  gtk_table_attach_defaults (GTK_TABLE (grid), clip, 0, 3, 5, 6);

  gtk_widget_show_all (dialog);
  ok = gimp_dialog_run (GIMP_DIALOG (dialog)) == GTK_RESPONSE_OK;
  gtk_widget_destroy (dialog);
  return ok;
}

/* The whole layer is the operation's input, so that the grid starts at the
 * layer's corner as quellmark-cli's does on the picture; only the
 * selection's bounds are rendered, and GIMP blends them in through it. */
static const gchar *
apply (gint32 drawable)
{
  gint        x, y, w, h;
  GeglBuffer *source, *shadow;
  GeglNode   *graph, *input, *op;
  GeglColor  *background;
  GeglRectangle area;

  if (! gimp_drawable_mask_intersect (drawable, &x, &y, &w, &h))
    return NULL;
  if (! gegl_has_operation (OPERATION))
    return "The GEGL operation " OPERATION " is not installed (the package gegl-quellmark has it)";

  source = gimp_drawable_get_buffer (drawable);
  shadow = gimp_drawable_get_shadow_buffer (drawable);
  background = gegl_color_new (NULL);
  gegl_color_set_pixel (background, babl_format ("R'G'B'A double"), &values.background);

  graph = gegl_node_new ();
  input = gegl_node_new_child (graph, "operation", "gegl:buffer-source", "buffer", source, NULL);
  op = gegl_node_new_child (graph, "operation", OPERATION,
                            "mode", values.mode, "period", values.period, "gap", values.gap,
                            "color-width", values.color_width, "background", background,
                            "clip-cells", values.clip_cells, NULL);
  gegl_node_link (input, op);
  area.x = x; area.y = y; area.width = w; area.height = h;
  gegl_node_blit_buffer (op, shadow, &area, 0, GEGL_ABYSS_NONE);
  gegl_buffer_flush (shadow);

  g_object_unref (graph);
  g_object_unref (background);
  g_object_unref (shadow);
  g_object_unref (source);
  gimp_drawable_merge_shadow (drawable, TRUE);
  gimp_drawable_update (drawable, x, y, w, h);
  return NULL;
}

static void
run (const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals, GimpParam **return_vals)
{
  static GimpParam results[2];
  GimpRunMode      run_mode = param[0].data.d_int32;
  gint32           drawable = param[2].data.d_drawable;
  const gchar     *failure = NULL;

  (void) name;
  *nreturn_vals = 1;
  *return_vals = results;
  results[0].type = GIMP_PDB_STATUS;
  results[0].data.d_status = GIMP_PDB_SUCCESS;
  gegl_init (NULL, NULL);

  switch (run_mode)
    {
    case GIMP_RUN_INTERACTIVE:
      gimp_get_data (PROCEDURE, &values);
      gimp_context_get_background (&values.background);
      if (! ask ())
        {
          results[0].data.d_status = GIMP_PDB_CANCEL;
          return;
        }
      break;
    case GIMP_RUN_NONINTERACTIVE:
      if (nparams != 9 || param[4].data.d_int32 < 1 || param[5].data.d_int32 < 0 ||
          param[6].data.d_int32 < 1 || param[6].data.d_int32 > G_MAXINT / 3 ||
          (param[3].data.d_int32 != 0 && param[3].data.d_int32 != 1))
        {
          results[0].data.d_status = GIMP_PDB_CALLING_ERROR;
          return;
        }
      values.mode = param[3].data.d_int32;
      values.period = param[4].data.d_int32;
      values.gap = param[5].data.d_int32;
      values.color_width = param[6].data.d_int32;
      values.background = param[7].data.d_color;
      values.clip_cells = param[8].data.d_int32 != 0;
      break;
    default:
      gimp_get_data (PROCEDURE, &values);
      break;
    }

  gimp_progress_init ("Stripe Art");
  failure = apply (drawable);
  if (failure != NULL)
    {
      *nreturn_vals = 2;
      results[0].data.d_status = GIMP_PDB_EXECUTION_ERROR;
      results[1].type = GIMP_PDB_STRING;
      results[1].data.d_string = (gchar *) failure;
      return;
    }
  if (run_mode != GIMP_RUN_NONINTERACTIVE)
    gimp_displays_flush ();
  if (run_mode == GIMP_RUN_INTERACTIVE)
    gimp_set_data (PROCEDURE, &values, sizeof values);
}
