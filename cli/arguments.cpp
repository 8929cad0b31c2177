#include "cli/arguments.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>

#include "cli/image_format.h"
#include "cli/messages.h"

namespace cli {

namespace {

// Options that take a value, as they may be written apart from it.
constexpr std::pair<std::string_view, std::string_view> kValueOptions[] = {
    {"--period", "--period"},
    {"--gap", "--gap"},
    {"--colour-width", "--colour-width"},
    {"--red", "--red"},
    {"--green", "--green"},
    {"--blue", "--blue"},
    {"--bpp", "--bpp"},
    {"--format", "--format"},
    {"--quality", "--quality"},
    {"--output", "--output"},
    {"-o", "--output"},
    {"--jobs", "--jobs"},
    {"-j", "--jobs"},
    {"--max-pixels", "--max-pixels"},
    {"--max-memory", "--max-memory"},
};

// Options that take no value.
constexpr std::string_view kFlags[] = {"--in-place", "-q", "--quiet", "--progress", "-h", "--help", "--version"};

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
    for (const std::string_view flag : kFlags)
      if (arg.size() > flag.size() && arg.starts_with(flag) && arg[flag.size()] == '=')
        throw UsageError(Fill(Tr("%s takes no value"), {std::string(flag)}));
    bool done = false;
    for (const auto& [name, long_name] : kValueOptions) {
      if (arg == name && i + 1 == args.size()) throw UsageError(Fill(Tr("%s needs a value"), {arg}));
      if (arg == name) {
        const std::string& value = args[++i];
        if (value.empty())
          joined.insert(joined.end(), {std::string(long_name), value});
        else
          joined.push_back(std::string(long_name) + "=" + value);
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
    throw UsageError(Fill(Tr("%s needs a number from %s to %s, not '%s'"),
                          {what, std::to_string(low), std::to_string(high), ShownName(text)}));
  return value;
}

constexpr char kSynopsis[] =
    "Usage: quellmark-cli cmy  [OPTIONS] [INPUT...] -o OUTPUT\n"
    "  or:  quellmark-cli rgb  [OPTIONS] [INPUT...] -o OUTPUT\n"
    "  or:  quellmark-cli copy [--bpp 24] [INPUT...] -o OUTPUT\n"
    "  or:  quellmark-cli --help | --version\n";

// The paragraphs of --help, each translated as a whole. Headings that end in
// a colon (Options, Environment, Examples) are what help2man makes the
// manual page's sections of; the examples are run as written by a test.
constexpr const char* kHelpParagraphs[] = {
    "Turns pictures into stripe art. A picture is cut into cells 3 x colour\n"
    "width pixels wide and period pixels high; the pixels of each cell are\n"
    "averaged to one red, green and blue value, and the cell is redrawn as three\n"
    "columns side by side, each colour width pixels wide and split into a top\n"
    "and a bottom half, whose six halves carry the three averages (each average\n"
    "drives one top and one bottom half). Bands of the background colour, gap\n"
    "pixels thick, are then laid over the boundaries between the rows of cells.\n",
    "Commands:\n"
    "  cmy    cyan, magenta and yellow columns, as strong as the averages are\n"
    "         bright: a white cell gives full cyan, magenta and yellow, a black\n"
    "         cell black (the window's \"transform to CMY\")\n"
    "  rgb    red, green and blue columns, as pale as the averages are bright: a\n"
    "         black cell gives pure red, green and blue, a white cell white (the\n"
    "         window's \"transform to RGB\")\n"
    "  copy   no stripes: each picture written in the output's format\n",
    "No INPUT: the built-in picture. One INPUT: OUTPUT is the file to write, or\n"
    "an existing folder to write into under the input's name. Several: OUTPUT\n"
    "is an existing folder. '-' as INPUT reads standard input, '-o -' writes\n"
    "standard output (never a terminal). An output that is one of the inputs is\n"
    "refused unless --in-place is given, and one input's result never replaces\n"
    "another input.\n",
    "Inputs are recognised by content: BMP, PNG, JPEG, TIFF, WebP, GIF (first\n"
    "frame) and HEIF/AVIF where the system's libvips reads it. Pictures are\n"
    "turned upright by their EXIF orientation and brought into sRGB through\n"
    "their ICC profile or colour space; transparent ones are laid over the\n"
    "background colour; 16-bit channels are rounded to 8 bits. cmy and rgb\n"
    "write 24-bit pictures; copy keeps a BMP's format unless --bpp 24.\n",
    "Output formats, by OUTPUT's extension (none: BMP), and what they do to\n"
    "the stripes:\n"
    "  .bmp .png .tif .tiff  lossless: every pixel as drawn\n"
    "  .jpg .jpeg            JPEG at --quality (default 90), at every quality\n"
    "                        with full colour resolution (4:4:4, no chroma\n"
    "                        subsampling), so that the narrow columns keep\n"
    "                        their colours; still lossy\n"
    "  .webp                 lossless unless --quality is given, then\n"
    "                        near-lossless at that quality (lossy WebP greys\n"
    "                        one-pixel colour columns)\n"
    "EXIF, XMP and IPTC metadata of the input are carried into the outputs that\n"
    "can hold them (the EXIF orientation reset to upright); --strip drops them.\n",
    "The texts of --period, --gap, --colour-width, --red, --green and --blue\n"
    "are integers written as the window takes them: blanks at the start only,\n"
    "an optional + or -, then decimal digits (a 32-bit value) or a hexadecimal\n"
    "number after $, x, X, 0x or 0X; nothing after the last digit.\n"
    "The background is red + 256 * green + 65536 * blue, wrapping, and drawn as\n"
    "its low three bytes. They are converted once, before any file is read: a\n"
    "text that is no integer, a period of 0, or a colour width of 0 with a\n"
    "positive period is reported once, with the window's message, and nothing\n"
    "is written. A period or colour width below 1 samples no pixel: a warning\n"
    "says so, and every result is drawn as the window draws it.\n",
    "Options:\n"
    "  --period TEXT        height of a cell in pixels (default 6)\n"
    "  --gap TEXT           thickness of the gap bands in pixels (default 0: none)\n"
    "  --colour-width TEXT  width of one colour column in pixels (default 2)\n"
    "  --red TEXT           red of the background colour (default 255)\n"
    "  --green TEXT         green of the background colour (default 255)\n"
    "  --blue TEXT          blue of the background colour (default 255)\n"
    "  --bpp 24             copy: write uncompressed 24-bit pixels (default: a\n"
    "                       BMP keeps its own format)\n"
    "  -o, --output OUTPUT  the file or folder to write; '-' for standard output\n"
    "                       (required)\n"
    "  --format NAME        bmp, png, jpeg, tiff or webp: the format of standard\n"
    "                       output (default bmp), or of the files written into a\n"
    "                       folder (default: each input's own extension)\n"
    "  --quality N          JPEG and WebP quality, 1 to 100 (default: JPEG 90,\n"
    "                       WebP lossless)\n"
    "  --strip              drop EXIF, XMP and IPTC metadata (default: kept)\n"
    "  --max-pixels N       refuse inputs of more than N pixels, from their\n"
    "                       headers (default 400000000: 20000 x 20000)\n"
    "  --max-memory MIB     the most memory a picture read or written whole may\n"
    "                       take (default: half the memory, at most 2048)\n"
    "  --in-place           let an output replace its own input (default: refused)\n"
    "  -j, --jobs N         threads in all: files worked on at once, each picture\n"
    "                       taking what is left over (default: one per core)\n"
    "  -q, --quiet          no progress line and no summary\n"
    "  --progress           progress and summary also when standard error is no\n"
    "                       terminal (one line per file)\n"
    "  -h, --help           this text\n"
    "  --version            the version\n"
    "Cmy and rgb take every option but --bpp; copy every option but the six\n"
    "field texts. Every option also takes the form --option=TEXT; '--' ends the\n"
    "options.\n",
    "Messages: one line for each failed file, on standard error; on a terminal,\n"
    "a run of more than about half a second shows its progress, and a batch\n"
    "ends with a summary.\n",
    "Exit status:\n"
    "  0  every file was written\n"
    "  1  at least one file failed (one line each on standard error); the\n"
    "     others were written\n"
    "  2  the command line cannot be run as given (a usage error, a field text\n"
    "     that is no integer, a zero divisor, an unknown output extension, an\n"
    "     output that would replace an input, standard output on a terminal);\n"
    "     nothing written\n",
    "Environment:\n"
    "  LC_ALL, LC_MESSAGES, LANG\n"
    "                       the first that is set and not empty chooses the\n"
    "                       language of the messages, of the system's reasons in\n"
    "                       them and of this text: Japanese where it starts with\n"
    "                       'ja', English otherwise\n",
    "Examples:\n"
    "  $ quellmark-cli cmy photo.jpg -o stripes.png\n"
    "  $ mkdir -p out && quellmark-cli rgb --period 8 --gap 2 *.png -o out/\n"
    "  $ quellmark-cli cmy --colour-width 1 --red 0 --green 0 --blue 0 --gap 2 photo.jpg -o dark.jpg\n"
    "  $ quellmark-cli copy scan.bmp -o scan.webp\n"
    "  $ cat photo.png | quellmark-cli cmy - -o - --format png > piped.png\n",
};

}  // namespace

const char* UsageText() {
  static const std::string text = [] {
    std::string help = Tr(kSynopsis);
    for (const char* paragraph : kHelpParagraphs) help.append("\n").append(Tr(paragraph));
    return help;
  }();
  return text.c_str();
}

Arguments ParseArguments(const std::vector<std::string>& args) {
  Arguments arguments;
  if (args.empty()) throw UsageError(Tr("no command given (cmy, rgb or copy)"));

  CLI::App app("quellmark-cli", "quellmark-cli");
  app.set_help_flag();
  // What CLI11 does not know is reported by us, in the user's language.
  app.allow_extras();
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  bool help = false, version = false;
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);

  std::string bpp, format, quality, jobs, max_pixels, max_memory;
  const auto add_command = [&](const char* name, bool transform) {
    CLI::App* command = app.add_subcommand(name);
    command->set_help_flag();
    command->allow_extras();
    command->add_flag("-h,--help", help);
    command->add_option("-o,--output", arguments.output);
    command->add_option("--format", format);
    command->add_option("--quality", quality);
    command->add_option("-j,--jobs", jobs);
    command->add_option("--max-pixels", max_pixels);
    command->add_option("--max-memory", max_memory);
    command->add_flag("--in-place", arguments.in_place);
    command->add_flag("-q,--quiet", arguments.quiet);
    command->add_flag("--progress", arguments.progress);
    command->add_flag("--strip", arguments.strip);
    command->add_option("INPUT", arguments.inputs);
    if (transform) {
      auto& settings = arguments.settings;
      command->add_option("--period", settings.period);
      command->add_option("--gap", settings.gap);
      command->add_option("--colour-width", settings.colour_width);
      command->add_option("--red", settings.red);
      command->add_option("--green", settings.green);
      command->add_option("--blue", settings.blue);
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
    // Nothing known reaches here; the library's own words, should it be.
    throw UsageError(Fill(Tr("the command line cannot be read: %s"), {e.what()}));
  }
  // Extras come back in the order CLI11 took them, the command line's.
  const auto refuse_extras = [](const CLI::App& from, bool top) {
    const std::vector<std::string> extras = from.remaining();
    if (extras.empty()) return;
    const std::string& first = extras.front();
    if (first.starts_with("-")) {
      const std::string option = first.substr(0, first.find('='));
      throw UsageError(Fill(Tr("unknown option '%s'"), {ShownName(option)}));
    }
    if (top) throw UsageError(Fill(Tr("unknown command '%s' (cmy, rgb or copy)"), {ShownName(first)}));
    throw UsageError(Fill(Tr("unexpected argument '%s'"), {ShownName(first)}));
  };
  for (const CLI::App* command : app.get_subcommands()) refuse_extras(*command, false);
  refuse_extras(app, true);
  if (help) {
    arguments.action = Action::Help;
    return arguments;
  }
  if (version && app.get_subcommands().empty()) {
    arguments.action = Action::Version;
    return arguments;
  }
  if (app.get_subcommands().empty()) throw UsageError(Tr("no command given (cmy, rgb or copy)"));
  const CLI::App* command = app.get_subcommands().front();
  arguments.action = command == cmy ? Action::Cmy : command == rgb ? Action::Rgb : Action::Copy;

  if (arguments.action == Action::Copy && command->count("--bpp") > 0) {
    if (bpp != "24") throw UsageError(Fill(Tr("--bpp takes only 24, not '%s'"), {ShownName(bpp)}));
    arguments.copy_as_24_bit = true;
  }
  if (command->count("--format") > 0) {
    arguments.format = FormatOfName(format);
    if (!arguments.format)
      throw UsageError(Fill(Tr("--format takes bmp, png, jpeg, tiff or webp, not '%s'"), {ShownName(format)}));
  }
  if (command->count("--quality") > 0) arguments.quality = static_cast<int>(ParseNumber(quality, 1, 100, "--quality"));
  arguments.quality_given = command->count("--quality") > 0;
  if (command->count("--jobs") > 0) arguments.jobs = ParseNumber(jobs, 1, 1024, "-j");
  if (command->count("--max-pixels") > 0) {
    const char* end = max_pixels.data() + max_pixels.size();
    const auto [ptr, error] = std::from_chars(max_pixels.data(), end, arguments.max_pixels);
    if (error != std::errc() || ptr != end || arguments.max_pixels == 0)
      throw UsageError(Fill(Tr("--max-pixels needs a number of pixels from 1 to %s, not '%s'"),
                            {std::to_string(std::numeric_limits<std::uint64_t>::max()), max_pixels}));
  }
  if (command->count("--max-memory") > 0)
    arguments.max_memory = std::uint64_t{ParseNumber(max_memory, 1, 1u << 24, "--max-memory")} << 20;
  if (command->count("--output") == 0) throw UsageError(Tr("missing -o OUTPUT"));
  if (arguments.output.empty()) throw UsageError(Tr("OUTPUT must not be empty"));
  return arguments;
}

}  // namespace cli
