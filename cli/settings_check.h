// The field texts of cmy and rgb, converted once for the whole command line,
// before any file is read, in the order a click converts them: a setting is
// the same for every file, so one that cannot work is a command line that
// cannot be run as given.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "cli/arguments.h"
#include "line_art/stripe_settings.h"

namespace cli {

// A field text that is no integer, or settings that fail on every picture
// (a period of 0; a colour width of 0 with a positive period): one line,
// exit status 2, nothing written.
class UnusableSettings : public std::runtime_error {
 public:
  explicit UnusableSettings(const std::string& line) : std::runtime_error(line) {}
};

struct CheckedSettings {
  line_art::StripeSettings values;  // cmy and rgb: what every transform draws with
  // Settings that sample no pixel (a period or colour width below 1) draw
  // the same whatever the picture: the one-line warning that says so.
  std::optional<std::string> warning;
  // A field of the background outside 0 to 255 carries into the next
  // channel, as in the window: the one-line warning that says which colour
  // it makes.
  std::optional<std::string> background_warning;
};

// The settings of `arguments` (for copy, which has no fields, the defaults
// with --background's colour). Throws UnusableSettings.
CheckedSettings CheckSettings(const Arguments& arguments);

}  // namespace cli
