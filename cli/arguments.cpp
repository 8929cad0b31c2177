#include "cli/arguments.h"

#include <charconv>
#include <string_view>

namespace cli {

namespace {

enum class Target { Period, Gap, ColourWidth, Red, Green, Blue, Bpp, Output, Jobs };

struct OptionSpec {
  std::string_view long_name;   // "--period"; empty when there is none
  std::string_view short_name;  // "-o"; empty when there is none
  Target target;
  bool transforms;  // valid for cmy and rgb
  bool copy;        // valid for copy
};

// Every option takes exactly one value.
constexpr OptionSpec kOptions[] = {
    {"--period", "", Target::Period, true, false},
    {"--gap", "", Target::Gap, true, false},
    {"--colour-width", "", Target::ColourWidth, true, false},
    {"--red", "", Target::Red, true, false},
    {"--green", "", Target::Green, true, false},
    {"--blue", "", Target::Blue, true, false},
    {"--bpp", "", Target::Bpp, false, true},
    {"--output", "-o", Target::Output, true, true},
    {"--jobs", "-j", Target::Jobs, true, true},
};

unsigned ParseJobs(const std::string& text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || ptr != end || value == 0 || value > 1024)
    throw UsageError("-j needs a number of files from 1 to 1024, not '" + text + "'");
  return value;
}

void Apply(Arguments& arguments, Target target, const std::string& name, std::string value) {
  auto& f = arguments.fields;
  switch (target) {
    case Target::Period: f.Edit1 = std::move(value); break;
    case Target::Gap: f.Edit2 = std::move(value); break;
    case Target::ColourWidth: f.Edit7 = std::move(value); break;
    case Target::Red: f.Edit4 = std::move(value); break;
    case Target::Green: f.Edit5 = std::move(value); break;
    case Target::Blue: f.Edit6 = std::move(value); break;
    case Target::Bpp:
      if (value != "24") throw UsageError(name + " takes only 24, not '" + value + "'");
      arguments.copy_as_24_bit = true;
      break;
    case Target::Output: arguments.output = std::move(value); break;
    case Target::Jobs: arguments.jobs = ParseJobs(value); break;
  }
}

// The option that `arg` names, with its value when it is attached
// ("--period=-5", "-oout.bmp"); nullptr when `arg` names none.
const OptionSpec* Match(std::string_view arg, std::optional<std::string>& attached) {
  for (const auto& spec : kOptions) {
    if (arg == spec.long_name || (!spec.short_name.empty() && arg == spec.short_name)) return &spec;
    if (arg.size() > spec.long_name.size() && arg.starts_with(spec.long_name) &&
        arg[spec.long_name.size()] == '=') {
      attached = std::string(arg.substr(spec.long_name.size() + 1));
      return &spec;
    }
    if (!spec.short_name.empty() && arg.size() > 2 && arg.starts_with(spec.short_name)) {
      attached = std::string(arg.substr(2));
      return &spec;
    }
  }
  return nullptr;
}

}  // namespace

constexpr char kSynopsis[] =
    "Usage:\n"
    "  quellmark-cli cmy  [OPTIONS] [INPUT...] -o OUTPUT\n"
    "  quellmark-cli rgb  [OPTIONS] [INPUT...] -o OUTPUT\n"
    "  quellmark-cli copy [--bpp 24] [INPUT...] -o OUTPUT\n"
    "  quellmark-cli --help | --version\n";

const char* ShortUsageText() {
  static const std::string text = std::string(kSynopsis) + "Run 'quellmark-cli --help' for the options.\n";
  return text.c_str();
}

const char* UsageText() {
  static const std::string text = std::string(kSynopsis) +
         "\n"
         "Turns pictures into stripe art. No INPUT: the built-in picture. One INPUT:\n"
         "OUTPUT is the file to write. Several: OUTPUT is an existing folder, and each\n"
         "result goes there under its input's name. Inputs ending in .png, .jpg or\n"
         ".jpeg are read as such, an OUTPUT ending in .png is written as PNG;\n"
         "everything else is BMP.\n"
         "\n"
         "OPTIONS (texts converted as the window's fields are):\n"
         "  --period TEXT        height of a cell in pixels (default 6)\n"
         "  --gap TEXT           thickness of the gap bands (default 0)\n"
         "  --colour-width TEXT  width of one colour column (default 2)\n"
         "  --red TEXT, --green TEXT, --blue TEXT\n"
         "                       background colour (default 255 each)\n"
         "  -j N, --jobs N       files worked on at once (default: one per core)\n"
         "  --bpp 24             copy: write uncompressed 24-bit pixels\n"
         "Every option also takes the form --option=TEXT; '--' ends the options.\n";
  return text.c_str();
}

Arguments ParseArguments(const std::vector<std::string>& args) {
  Arguments arguments;
  if (args.empty()) throw UsageError("no command given");
  const std::string& command = args[0];
  if (command == "--help" || command == "-h") return arguments;
  if (command == "--version") {
    arguments.action = Action::Version;
    return arguments;
  }
  if (command == "cmy") arguments.action = Action::Cmy;
  else if (command == "rgb") arguments.action = Action::Rgb;
  else if (command == "copy") arguments.action = Action::Copy;
  else throw UsageError("unknown command '" + command + "'");

  bool have_output = false;
  bool options_ended = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      arguments.inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      arguments.action = Action::Help;
      return arguments;
    }
    std::optional<std::string> value;
    const OptionSpec* spec = Match(arg, value);
    const bool is_copy = arguments.action == Action::Copy;
    if (!spec || !(is_copy ? spec->copy : spec->transforms))
      throw UsageError("unknown option '" + arg + "' for " + command);
    // The next argument is the value whatever it looks like: "-5" and "" included.
    if (!value) {
      if (i + 1 == args.size()) throw UsageError("option " + arg + " needs a value");
      value = args[++i];
    }
    if (spec->target == Target::Output) have_output = true;
    Apply(arguments, spec->target, std::string(spec->long_name), std::move(*value));
  }
  if (!have_output) throw UsageError("missing -o OUTPUT");
  if (arguments.output.empty()) throw UsageError("OUTPUT must not be empty");
  return arguments;
}

}  // namespace cli
