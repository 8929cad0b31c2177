#include "cli/arguments.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>

#include "cli/image_format.h"

namespace cli {

namespace {

// Options that take a value, as they may be written apart from it.
constexpr std::pair<std::string_view, std::string_view> kValueOptions[] = {
    {"--period", "--period"}, {"--gap", "--gap"},     {"--colour-width", "--colour-width"},
    {"--red", "--red"},       {"--green", "--green"}, {"--blue", "--blue"},
    {"--bpp", "--bpp"},       {"--format", "--format"}, {"--quality", "--quality"},
    {"--output", "--output"}, {"-o", "--output"},     {"--jobs", "--jobs"},
    {"-j", "--jobs"},         {"--max-pixels", "--max-pixels"},
};

// The next argument is an option's value whatever it looks like ("-5",
// "--", ""), as it always was: each option and its value become one
// "--name=value" argument, and "--name=" one with an empty value, before
// CLI11 sees them.
std::vector<std::string> JoinOptionValues(const std::vector<std::string>& args) {
  std::vector<std::string> joined;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      joined.insert(joined.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    bool done = false;
    for (const auto& [name, long_name] : kValueOptions) {
      if (arg == name && i + 1 < args.size()) {
        const std::string& value = args[++i];
        if (value.empty()) joined.insert(joined.end(), {std::string(long_name), value});
        else joined.push_back(std::string(long_name) + "=" + value);
        done = true;
      } else if (arg.size() == name.size() + 1 && arg.starts_with(name) && arg.back() == '=') {
        joined.insert(joined.end(), {std::string(long_name), ""});
        done = true;
      }
      if (done) break;
    }
    if (!done) joined.push_back(arg);
  }
  return joined;
}

unsigned ParseNumber(const std::string& text, unsigned low, unsigned high, const std::string& what) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || ptr != end || value < low || value > high)
    throw UsageError(what + " needs a number from " + std::to_string(low) + " to " + std::to_string(high) +
                     ", not '" + text + "'");
  return value;
}

constexpr char kSynopsis[] =
    "Usage: quellmark-cli cmy  [OPTIONS] [INPUT...] -o OUTPUT\n"
    "  or:  quellmark-cli rgb  [OPTIONS] [INPUT...] -o OUTPUT\n"
    "  or:  quellmark-cli copy [--bpp 24] [INPUT...] -o OUTPUT\n"
    "  or:  quellmark-cli --help | --version\n";

}  // namespace

const char* ShortUsageText() {
  static const std::string text = std::string(kSynopsis) + "Run 'quellmark-cli --help' for the options.\n";
  return text.c_str();
}

const char* UsageText() {
  static const std::string text =
      std::string(kSynopsis) +
      "\n"
      "Turns pictures into stripe art, as the window's two transforms do; copy\n"
      "converts between formats. No INPUT: the built-in picture. One INPUT:\n"
      "OUTPUT is the file to write, or a folder to write into under the input's\n"
      "name. Several: OUTPUT is an existing folder. '-' as INPUT reads standard\n"
      "input, '-o -' writes standard output.\n"
      "\n"
      "Inputs are recognised by content: BMP, PNG, JPEG, TIFF, WebP, GIF (first\n"
      "frame) and HEIF/AVIF where the system's libvips reads it. Pictures are\n"
      "turned upright by their EXIF orientation; transparent ones are laid over\n"
      "the background colour; 16-bit channels are rounded to 8 bits. cmy and rgb\n"
      "write 24-bit pictures; copy keeps a BMP's format unless --bpp 24.\n"
      "OUTPUT is written in the format its extension names: .bmp, .png, .jpg,\n"
      ".jpeg, .tif, .tiff or .webp; no extension writes BMP. An output that is one\n"
      "of the inputs is refused unless --in-place is given, and one input's\n"
      "result never replaces another input.\n"
      "\n"
      "Options of cmy and rgb (the window's fields, taken as texts):\n"
      "  --period TEXT        height of a cell in pixels (default 6)\n"
      "  --gap TEXT           thickness of the gap bands (default 0)\n"
      "  --colour-width TEXT  width of one colour column (default 2)\n"
      "  --red TEXT, --green TEXT, --blue TEXT\n"
      "                       background colour (default 255 each)\n"
      "Options of copy:\n"
      "  --bpp 24             write uncompressed 24-bit pixels\n"
      "Options of every command:\n"
      "  -o, --output OUTPUT  the file or folder to write; '-' for standard output\n"
      "  --format NAME        bmp, png, jpeg, tiff or webp: the format of standard\n"
      "                       output (default bmp), or of the files written into a\n"
      "                       folder (each named after its input, with this\n"
      "                       format's extension)\n"
      "  --quality N          JPEG and WebP quality, 1 to 100 (default 90)\n"
      "  --max-pixels N       refuse inputs of more than N pixels, from their\n"
      "                       headers (default 400000000: 20000 x 20000)\n"
      "  --in-place           let an output replace its own input\n"
      "  -j, --jobs N         threads in all: files worked on at once, each picture\n"
      "                       taking what is left over (default: one per core)\n"
      "  -q, --quiet          no progress line and no summary\n"
      "  --progress           progress and summary also when standard error is no\n"
      "                       terminal (one line per file)\n"
      "  -h, --help           this text\n"
      "  --version            the version\n"
      "Every option also takes the form --option=TEXT; '--' ends the options.\n"
      "\n"
      "Field texts are converted as the window converts them: blanks at the start\n"
      "only, an optional + or -, then decimal digits (a 32-bit value) or a\n"
      "hexadecimal number after $, x, X, 0x or 0X; nothing after the last digit.\n"
      "The background is red + 256 * green + 65536 * blue, wrapping, and drawn\n"
      "as its low three bytes. A text that is no integer, or a period or colour\n"
      "width of 0, fails that file with the window's message.\n"
      "\n"
      "Messages are in English, in Japanese where LC_ALL, LC_MESSAGES or LANG\n"
      "starts with 'ja'. On a terminal, a run of more than about half a second\n"
      "shows its progress on standard error, and a batch ends with a summary.\n"
      "\n"
      "Exit status:\n"
      "  0  every file was written\n"
      "  1  at least one file failed (one line each on standard error); the\n"
      "     others were written\n"
      "  2  the command line cannot be run as given (usage error, unknown output\n"
      "     extension, an output that would replace an input); nothing written\n";
  return text.c_str();
}

Arguments ParseArguments(const std::vector<std::string>& args) {
  Arguments arguments;
  if (args.empty()) throw UsageError("no command given");

  CLI::App app("quellmark-cli", "quellmark-cli");
  app.set_help_flag();
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  bool help = false, version = false;
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);

  std::string bpp, format, quality, jobs, max_pixels;
  const auto add_command = [&](const char* name, bool transform) {
    CLI::App* command = app.add_subcommand(name);
    command->set_help_flag();
    command->add_flag("-h,--help", help);
    command->add_option("-o,--output", arguments.output);
    command->add_option("--format", format);
    command->add_option("--quality", quality);
    command->add_option("-j,--jobs", jobs);
    command->add_option("--max-pixels", max_pixels);
    command->add_flag("--in-place", arguments.in_place);
    command->add_flag("-q,--quiet", arguments.quiet);
    command->add_flag("--progress", arguments.progress);
    command->add_flag("--strip", arguments.strip);
    command->add_option("INPUT", arguments.inputs);
    if (transform) {
      auto& f = arguments.fields;
      command->add_option("--period", f.Edit1);
      command->add_option("--gap", f.Edit2);
      command->add_option("--colour-width", f.Edit7);
      command->add_option("--red", f.Edit4);
      command->add_option("--green", f.Edit5);
      command->add_option("--blue", f.Edit6);
    } else {
      command->add_option("--bpp", bpp);
    }
    return command;
  };
  CLI::App* cmy = add_command("cmy", true);
  CLI::App* rgb = add_command("rgb", true);
  add_command("copy", false);

  std::vector<std::string> reversed = JoinOptionValues(args);
  std::reverse(reversed.begin(), reversed.end());  // CLI11 takes them from the back
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    throw UsageError(e.what());
  }
  if (help) {
    arguments.action = Action::Help;
    return arguments;
  }
  if (version && app.get_subcommands().empty()) {
    arguments.action = Action::Version;
    return arguments;
  }
  if (app.get_subcommands().empty()) throw UsageError("no command given (cmy, rgb or copy)");
  const CLI::App* command = app.get_subcommands().front();
  arguments.action = command == cmy ? Action::Cmy : command == rgb ? Action::Rgb : Action::Copy;

  if (arguments.action == Action::Copy && command->count("--bpp") > 0) {
    if (bpp != "24") throw UsageError("--bpp takes only 24, not '" + bpp + "'");
    arguments.copy_as_24_bit = true;
  }
  if (command->count("--format") > 0) {
    arguments.format = FormatOfName(format);
    if (!arguments.format) throw UsageError("--format takes bmp, png, jpeg, tiff or webp, not '" + format + "'");
  }
  if (command->count("--quality") > 0) arguments.quality = static_cast<int>(ParseNumber(quality, 1, 100, "--quality"));
  arguments.quality_given = command->count("--quality") > 0;
  if (command->count("--jobs") > 0) arguments.jobs = ParseNumber(jobs, 1, 1024, "-j");
  if (command->count("--max-pixels") > 0) {
    const char* end = max_pixels.data() + max_pixels.size();
    const auto [ptr, error] = std::from_chars(max_pixels.data(), end, arguments.max_pixels);
    if (error != std::errc() || ptr != end || arguments.max_pixels == 0)
      throw UsageError("--max-pixels needs a number of pixels from 1 to " +
                       std::to_string(std::numeric_limits<std::uint64_t>::max()) + ", not '" + max_pixels + "'");
  }
  if (command->count("--output") == 0) throw UsageError("missing -o OUTPUT");
  if (arguments.output.empty()) throw UsageError("OUTPUT must not be empty");
  return arguments;
}

}  // namespace cli
