#include "cli/codec/quiet_logs.h"

#include <glib.h>

#include <initializer_list>

namespace cli::codec {
namespace {

void DropLogMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}
GLogWriterOutput DropStructuredLog(GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; }

}  // namespace

void SilenceLibraryLogs() {
  g_log_set_writer_func(DropStructuredLog, nullptr, nullptr);
  g_log_set_default_handler(DropLogMessage, nullptr);
  for (const char* domain : {"VIPS", "GLib", "GLib-GObject", "GLib-GIO"})
    g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                      DropLogMessage, nullptr);
}

}  // namespace cli::codec
