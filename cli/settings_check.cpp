#include "cli/settings_check.h"

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "cli/messages.h"
#include "platform/exceptions.h"
#include "platform/report_text.h"

namespace cli {

namespace {

struct Field {
  const char* option;
  const std::string& text;
};

// The options in the order a click converts their fields.
std::vector<Field> InClickOrder(const line_art::SettingTexts& s) {
  return {{"--red", s.red},
          {"--green", s.green},
          {"--blue", s.blue},
          {"--period", s.period},
          {"--gap", s.gap},
          {"", s.signal},
          {"--colour-width", s.colour_width}};
}

// "--period 0": the option as it was given, one line whatever its text.
std::string Given(const char* option, const std::string& text) { return std::string(option) + " " + ShownName(text); }

[[noreturn]] void Refuse(const std::string& what, const std::exception& error) {
  throw UnusableSettings(what.empty() ? FailureText(error) : what + ": " + FailureText(error));
}

// "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& items) {
  std::string listed = items.empty() ? "" : items[0];
  for (std::size_t i = 1; i < items.size(); ++i)
    listed = Fill(Tr(i + 1 == items.size() ? "%s and %s" : "%s, %s"), {listed, items[i]});
  return listed;
}

std::optional<std::string> BackgroundWarning(const line_art::StripeSettings& values,
                                             const line_art::SettingTexts& texts) {
  std::vector<std::string> outside;
  const Field fields[] = {{"--red", texts.red}, {"--green", texts.green}, {"--blue", texts.blue}};
  const std::int32_t channels[] = {values.red, values.green, values.blue};
  for (int i = 0; i < 3; ++i)
    if (channels[i] < 0 || channels[i] > 255) outside.push_back(Given(fields[i].option, fields[i].text));
  if (outside.empty()) return std::nullopt;
  const platform::TColor colour = line_art::BackgroundOf(values);
  return platform::ReportText(
      Fill(Tr("warning: %s: outside 0 to 255, so the background is (%s, %s, %s): red + "
              "256 × green + 65536 × blue, as the window makes it"),
           {Listed(outside), std::to_string(platform::RedOf(colour)), std::to_string(platform::GreenOf(colour)),
            std::to_string(platform::BlueOf(colour))}));
}

}  // namespace

CheckedSettings CheckSettings(const Arguments& arguments) {
  CheckedSettings settings;
  if (arguments.action != Action::Cmy && arguments.action != Action::Rgb) {
    if (arguments.background) {
      settings.values.red = arguments.background->red;
      settings.values.green = arguments.background->green;
      settings.values.blue = arguments.background->blue;
    }
    return settings;
  }
  const line_art::SettingTexts& texts = arguments.settings;
  try {
    settings.values = line_art::ConvertSettings(texts);
    // The tallest picture fails least: a period of 0 fails every picture,
    // a colour width of 0 every picture that a positive period cuts into
    // rows, while a negative one leaves this picture no grid row to divide.
    line_art::CheckDivisions(settings.values, 0, std::numeric_limits<std::int32_t>::max());
  } catch (const platform::EConvertError& error) {
    // The first field in the click's order whose text is the refused one is
    // the field that failed: an earlier one with the same text would have
    // failed first.
    for (const Field& field : InClickOrder(texts))
      if (!error.Arguments().empty() && field.text == error.Arguments()[0]) Refuse(field.option, error);
    Refuse("", error);
  } catch (const platform::EDivByZero& error) {
    const bool period = settings.values.period == 0;
    Refuse(period ? Given("--period", texts.period) : Given("--colour-width", texts.colour_width), error);
  }

  settings.background_warning = BackgroundWarning(settings.values, texts);

  std::vector<std::string> idle;
  if (settings.values.period < 1) idle.push_back(Given("--period", texts.period));
  if (settings.values.colour_width < 1) idle.push_back(Given("--colour-width", texts.colour_width));
  if (!idle.empty()) {
    const std::string what = Listed(idle);
    settings.warning = platform::ReportText(
        Fill(Tr("warning: %s: no pixel is sampled, so every result is drawn from the settings alone, as the "
                "window draws it"),
             {what}));
  }
  return settings;
}

}  // namespace cli
