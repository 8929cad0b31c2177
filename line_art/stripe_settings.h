// The seven settings of a transform, as one value: typed as texts (the
// window's fields, the command line's options) and converted once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/canvas.h"

namespace line_art {

// The settings as typed.
struct SettingTexts {
  std::string period = "6";
  std::string gap = "0";
  std::string signal = "32";  // converted like the others; its value plays no part
  std::string red = "255";    // the background colour
  std::string green = "255";
  std::string blue = "255";
  std::string colour_width = "2";
};

// The same settings as numbers.
struct StripeSettings {
  std::int32_t period = 6;  // cell height t
  std::int32_t gap = 0;     // gap band thickness
  std::int32_t signal = 32;
  std::int32_t red = 255, green = 255, blue = 255;
  std::int32_t colour_width = 2;  // cw: a cell is 3 * cw wide
};

// red + 256 * green + 65536 * blue, with carries and no range check.
platform::TColor BackgroundOf(const StripeSettings& settings);

// Converts the texts in the order a click reads its fields: red, green and
// blue, then period, gap, signal and colour width. `colours_converted`, where
// given, is told the background as soon as the three colours are converted,
// before the rest: a click takes its background colour there. Throws the
// first failing field's EConvertError.
StripeSettings ConvertSettings(const SettingTexts& texts,
                               const std::function<void(platform::TColor)>& colours_converted = {});

// Whether cells hold samples (period and colour width at least 1): only then
// do the pixels of the picture play a part, and only then is a picture
// painted a rectangle at a time (StripeEngine).
bool CellsHaveSamples(const StripeSettings& settings);

// Throws EDivByZero where a transform with `settings` divides by zero on a
// picture of `width` x `height`, as a click does: a period of 0 always, a
// colour width of 0 once the period leaves a grid row to divide.
void CheckDivisions(const StripeSettings& settings, std::int32_t width, std::int32_t height);

}  // namespace line_art
