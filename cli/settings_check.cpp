#include "cli/settings_check.h"

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "cli/messages.h"
#include "line_art/grid_settings.h"
#include "platform/exceptions.h"
#include "platform/report_text.h"
#include "platform/str_to_int.h"

namespace cli {

namespace {

struct Field {
  const char* option;
  const std::string& text;
};

// The options in the order a click converts their fields.
std::vector<Field> InClickOrder(const line_art::FieldTexts& f) {
  return {{"--red", f.Edit4},  {"--green", f.Edit5}, {"--blue", f.Edit6},       {"--period", f.Edit1},
          {"--gap", f.Edit2},  {"", f.Edit3},        {"--colour-width", f.Edit7}};
}

// "--period 0": the option as it was given, one line whatever its text.
std::string Given(const char* option, const std::string& text) { return std::string(option) + " " + ShownName(text); }

[[noreturn]] void Refuse(const std::string& what, const std::exception& error) {
  throw UnusableSettings(what.empty() ? FailureText(error) : what + ": " + FailureText(error));
}

}  // namespace

StripeSettings CheckSettings(const Arguments& arguments) {
  StripeSettings settings;
  if (arguments.action != Action::Cmy && arguments.action != Action::Rgb) return settings;
  const line_art::FieldTexts& fields = arguments.fields;
  line_art::GridSettings grid;
  try {
    settings.values.background = line_art::ReadBackgroundColour(fields);
    // The tallest picture fails least: a period of 0 fails every picture,
    // a colour width of 0 every picture that a positive period cuts into
    // rows, while a negative one leaves this picture no grid row to divide.
    grid = line_art::ReadGridSettings(fields, 0, std::numeric_limits<std::int32_t>::max());
  } catch (const platform::EConvertError& error) {
    // The first field in the click's order whose text is the refused one is
    // the field that failed: an earlier one with the same text would have
    // failed first.
    for (const Field& field : InClickOrder(fields))
      if (!error.Arguments().empty() && field.text == error.Arguments()[0]) Refuse(field.option, error);
    Refuse("", error);
  } catch (const platform::EDivByZero& error) {
    const bool period = platform::StrToInt(fields.Edit1) == 0;
    Refuse(period ? Given("--period", fields.Edit1) : Given("--colour-width", fields.Edit7), error);
  }
  settings.values.period = grid.t;
  settings.values.gap = grid.lt;
  settings.values.colour_width = grid.cw;

  std::vector<std::string> idle;
  if (grid.t < 1) idle.push_back(Given("--period", fields.Edit1));
  if (grid.cw < 1) idle.push_back(Given("--colour-width", fields.Edit7));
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
