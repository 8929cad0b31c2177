// Whatever the libraries under libvips report is dropped: the tool turns a
// failure's status into its own one-line message, and nothing else may
// reach standard error.
#pragma once

namespace cli::codec {

// GLib's and libvips' log handlers replaced by ones that drop every
// message, fatal ones' text included; before libvips starts.
void SilenceLibraryLogs();

}  // namespace cli::codec
