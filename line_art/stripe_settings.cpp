/*
 * Turns setting texts into numbers, packs the background colour and tests whether the numbers can
 * form a grid.
 */
#include "line_art/stripe_settings.h"

#include "line_art/grid_settings.h"
#include "platform/str_to_int.h"
#include "platform/wrap_arithmetic.h"

namespace line_art {

platform::TColor BackgroundOf(const StripeSettings& s) {
  using platform::AddWrap;
  using platform::MulWrap;
  // Red is the lowest byte: 1, 2, 3 give 1 + 512 + 196608 = 197121. Nothing is clamped, so red 256
  // counts as green 1.
  return AddWrap(AddWrap(s.red, MulWrap(256, s.green)), MulWrap(65536, s.blue));
}

StripeSettings ConvertSettings(const SettingTexts& texts,
                               const std::function<void(platform::TColor)>& colours_converted) {
  using platform::StrToInt;
  StripeSettings s;
  s.red = StrToInt(texts.red);
  s.green = StrToInt(texts.green);
  s.blue = StrToInt(texts.blue);
  // Called before the remaining texts are converted, so the colour is passed on even if one of
  // those throws.
  if (colours_converted) colours_converted(BackgroundOf(s));
  s.period = StrToInt(texts.period);
  s.gap = StrToInt(texts.gap);
  s.signal = StrToInt(texts.signal);
  s.colour_width = StrToInt(texts.colour_width);
  return s;
}

bool CellsHaveSamples(const StripeSettings& s) { return s.period >= 1 && s.colour_width >= 1; }

void CheckDivisions(const StripeSettings& s, std::int32_t width, std::int32_t height) {
  // The result is dropped; only whether the call completes matters.
  GridSettingsOf(s.period, s.gap, s.colour_width, width, height);
}

}  // namespace line_art
