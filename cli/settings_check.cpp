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

}  // namespace

CheckedSettings CheckSettings(const Arguments& arguments) {
  CheckedSettings settings;
  if (arguments.action != Action::Cmy && arguments.action != Action::Rgb) return settings;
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

  std::vector<std::string> idle;
  if (settings.values.period < 1) idle.push_back(Given("--period", texts.period));
  if (settings.values.colour_width < 1) idle.push_back(Given("--colour-width", texts.colour_width));
  if (!idle.empty()) {
    const std::string what = idle.size() == 1 ? idle[0] : Fill(Tr("%s and %s"), {idle[0], idle[1]});
    settings.warning = platform::ReportText(
        Fill(Tr("warning: %s: no pixel is sampled, so every result is drawn from the settings alone, as the "
                "window draws it"),
             {what}));
  }
  return settings;
}

}  // namespace cli
