#include "cli/arguments.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string_view>

#include "cli/colour_text.h"
#include "cli/image_format.h"
#include "cli/messages.h"

namespace cli {

namespace {

// Options that take a value, as they may be written apart from it.
constexpr std::pair<std::string_view, std::string_view> kValueOptions[] = {
    {"--period", "--period"},
    {"--gap", "--gap"},
    {"--colour-width", "--colour-width"},
    {"--color-width", "--colour-width"},
    {"--red", "--red"},
    {"--green", "--green"},
    {"--blue", "--blue"},
    {"--background", "--background"},
    {"--bpp", "--bpp"},
    {"--format", "--format"},
    {"--quality", "--quality"},
    {"--output", "--output"},
    {"-o", "--output"},
    {"--jobs", "--jobs"},
    {"-j", "--jobs"},
    {"--max-pixels", "--max-pixels"},
    {"--max-memory", "--max-memory"},
    {"--frame", "--frame"},
    {"--page", "--frame"},
};

// Options that take no value.
constexpr std::string_view kFlags[] = {"--in-place", "-q",           "--quiet", "--progress", "--strip",
                                       "-n",         "--no-clobber", "-h",      "--help",     "--version"};

// The options each command knows, for the nearest one to an unknown option.
constexpr std::string_view kCommonOptions[] = {"--output",     "--format", "--quality",  "--jobs",  "--max-pixels",
                                               "--in-place",   "--quiet",  "--progress", "--strip", "--no-clobber",
                                               "--background", "--help",   "--frame",    "--page"};
constexpr std::string_view kFieldOptions[] = {"--period", "--gap",   "--colour-width", "--color-width",
                                              "--red",    "--green", "--blue"};
constexpr std::string_view kCopyOptions[] = {"--bpp"};
constexpr std::string_view kTopOptions[] = {"--help", "--version"};

// The command line split at its first "--" that is no option's value.
struct SplitLine {
  std::vector<std::string> options;   // with each option joined to its value
  std::vector<std::string> operands;  // after "--": INPUTs whatever they look like
  bool ended = false;
};

// The next argument is an option's value whatever it looks like ("-5",
// "--", ""), as it always was: each option and its value become one
// "--name=value" argument, and "--name=" one with an empty value, before
// CLI11 sees them. The first "--" left over ends the options, as getopt
// ends them: CLI11 would take it for an unknown option once a command has
// extras allowed.
SplitLine JoinOptionValues(const std::vector<std::string>& args) {
  SplitLine line;
  std::vector<std::string>& joined = line.options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      line.operands.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      line.ended = true;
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
  return line;
}

// Optimal string alignment distance: edits, with a swap of two neighbours
// as one ("--perido").
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The known option nearest to `given`, where one is near enough to be what
// was meant: a unique one it begins ("--max"), or one a typo or two away.
std::optional<std::string_view> NearestOption(std::string_view given, const std::vector<std::string_view>& known) {
  const auto canonical = [](std::string_view name) {
    return name == "--color-width" ? std::string_view("--colour-width") : name;
  };
  std::optional<std::string_view> prefixed;
  std::size_t prefixes = 0;
  if (given.starts_with("--") && given.size() >= 5)
    for (const std::string_view name : known)
      if (name.starts_with(given) && canonical(name) != prefixed) {
        prefixed = canonical(name);
        ++prefixes;
      }
  if (prefixes == 1) return prefixed;
  std::optional<std::string_view> best;
  std::size_t best_distance = std::string_view::npos;
  for (const std::string_view name : known) {
    const std::size_t distance = EditDistance(given, name);
    if (distance < best_distance) best = canonical(name), best_distance = distance;
  }
  // Short names are all a letter apart: only long ones are suggested.
  const std::size_t letters = given.size() - std::min<std::size_t>(given.size(), 2);
  if (!best || given.size() < 3 || best_distance > (letters >= 5 ? 2 : 1)) return std::nullopt;
  return best;
}

[[noreturn]] void RefuseUnknownOption(const std::string& option, Action action) {
  std::vector<std::string_view> known;
  const auto add = [&known](const auto& names) { known.insert(known.end(), std::begin(names), std::end(names)); };
  const bool transform = action == Action::Cmy || action == Action::Rgb;
  if (action == Action::Help) {
    add(kTopOptions);
  } else {
    add(kCommonOptions);
    if (transform)
      add(kFieldOptions);
    else
      add(kCopyOptions);
    // An option of the other commands is named as such.
    const auto is_in = [&option](const auto& names) {
      return std::find(std::begin(names), std::end(names), option) != std::end(names);
    };
    if (!transform && is_in(kFieldOptions))
      throw UsageError(Fill(Tr("%s is an option of cmy and rgb, not of copy"), {option}));
    if (transform && is_in(kCopyOptions)) throw UsageError(Fill(Tr("%s is an option of copy only"), {option}));
  }
  if (const auto nearest = NearestOption(option, known))
    throw UsageError(Fill(Tr("unknown option '%s' (did you mean %s?)"), {ShownName(option), std::string(*nearest)}));
  throw UsageError(Fill(Tr("unknown option '%s'"), {ShownName(option)}));
}

// Reads the whole text as a decimal number from low to high, or throws UsageError naming the
// option through `what`. std::from_chars takes no leading blank and no sign for an unsigned value,
// so " 5", "+5" and "-5" all fail, as does an empty text.
unsigned ParseNumber(const std::string& text, unsigned low, unsigned high, const std::string& what) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, value);
  // Four ways to fail: no digits or a number too large for unsigned (error), something after the
  // digits (ptr short of end, as in "90%"), below low, above high. With 1 to 100, "100" passes
  // while "0" and "101" are refused.
  if (error != std::errc() || ptr != end || value < low || value > high)
    throw UsageError(Fill(Tr("%s needs a number from %s to %s, not '%s'"),
                          {what, std::to_string(low), std::to_string(high), ShownName(text)}));
  return value;
}

// Handed to Tr as one text, like each paragraph below, so a change in one line changes the whole
// text that is to be translated.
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
    "No INPUT: standard input when it is a pipe or a file, as filters read it,\n"
    "else (a terminal, /dev/null) the built-in picture. One INPUT: OUTPUT is the\n"
    "file to write, or an existing folder to write into under the input's name.\n"
    "Several: OUTPUT is an existing folder. Any number: OUTPUT may be a name\n"
    "with %s, which stands for each input's name without its folder and last\n"
    "extension ('out/%s-x.png' writes out/a-x.png for a.jpg), and whose\n"
    "extension chooses the format. '-' as INPUT reads standard input, '-o -'\n"
    "writes standard output, neither a terminal. An output that is one of the\n"
    "inputs is refused unless --in-place is given, two inputs never get one\n"
    "output, and one input's result never replaces another input; with -n, no\n"
    "file that exists is replaced.\n",
    "Inputs are recognised by content: BMP, PNG, JPEG, TIFF, WebP, GIF and\n"
    "HEIF/AVIF where the system's libvips reads it. Pictures are\n"
    "turned upright by their EXIF orientation and brought into sRGB through\n"
    "their ICC profile or colour space; transparent ones are laid over the\n"
    "background colour; 16-bit channels are rounded to 8 bits. cmy and rgb\n"
    "write 24-bit pictures; copy keeps a BMP's format unless --bpp 24.\n",
    "Animated GIF and WebP and multi-page TIFF are worked frame by frame (page\n"
    "by page), each frame as it would be alone (its cells counted from its own\n"
    "top-left corner), one frame at a time, into an animation or pages with the\n"
    "input's delays and loop count: OUTPUT .webp (lossless), .gif or .tif. A\n"
    "format that holds one picture is refused for them; --frame N picks one\n"
    "frame, counted from 0, for any output. On standard input they are held\n"
    "in memory as their file's bytes (within --max-memory) and worked alike.\n",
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
    "  .gif                  a palette of at most 256 colours, undithered: a\n"
    "                        picture of more colours (most stripe art of a\n"
    "                        photo) has each stripe's colour rounded to the\n"
    "                        nearest in it, so near colours merge and smooth\n"
    "                        shading bands; stripes stay solid columns\n"
    "  .heic .heif .avif     HEIF (HEVC) and AVIF (AV1): lossless unless\n"
    "                        --quality is given, full colour resolution\n"
    "                        (4:4:4) at every quality; the YCbCr they store\n"
    "                        rounds each channel by a level at most\n"
    "EXIF, XMP and IPTC metadata of the input are carried into the outputs that\n"
    "can hold them (the EXIF orientation reset to upright), and the outputs are\n"
    "tagged sRGB; --strip writes the pixels alone: no metadata, no profile.\n",
    "The texts of --period, --gap, --colour-width, --red, --green and --blue\n"
    "are integers written as the window takes them: blanks at the start only,\n"
    "an optional + or -, then decimal digits (a 32-bit value) or a hexadecimal\n"
    "number after $, x, X, 0x or 0X; nothing after the last digit.\n"
    "The background is red + 256 * green + 65536 * blue, wrapping, and drawn as\n"
    "its low three bytes (--red 300 makes 44, 0, 0 of the default green and\n"
    "blue: a warning says so). They are converted once, before any file is read: a\n"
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
    "  --background COLOUR  the background colour as #rrggbb, #rgb, rgb(r, g, b)\n"
    "                       or a CSS colour name (white, black, teal...), in place\n"
    "                       of --red, --green and --blue; copy: the colour that\n"
    "                       transparent pictures are laid over (default white)\n"
    "  --bpp 24             copy: write uncompressed 24-bit pixels (default: a\n"
    "                       BMP keeps its own format)\n"
    "  -o, --output OUTPUT  the file or folder to write, or a name with %s for\n"
    "                       each input's name; '-' for standard output (required,\n"
    "                       once)\n"
    "  --format NAME        bmp, png, jpeg, tiff, webp, gif, heif or avif: the\n"
    "                       format of standard output (default bmp), or of the\n"
    "                       files written into a folder (default: each input's\n"
    "                       own extension)\n"
    "  --quality N          JPEG, WebP, HEIF and AVIF quality, 1 to 100 (default:\n"
    "                       JPEG 90, the others lossless); a warning where an\n"
    "                       output is lossless\n"
    "  --strip              no EXIF, XMP, IPTC or colour profile in the outputs\n"
    "                       (default: kept, and tagged sRGB)\n"
    "  -n, --no-clobber     keep every output file that exists: its input fails\n"
    "                       with one line saying so, and the exit status is 1\n"
    "  --frame N            only frame (page) N of an animated or multi-page\n"
    "                       input, counted from 0 (default: every frame)\n"
    "  --page N             --frame N\n"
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
    "field texts. --color-width is --colour-width. Every option also takes the\n"
    "form --option=TEXT; '--' ends the options, so every argument after it is\n"
    "an INPUT, even one that starts with '-'.\n",
    "Messages: one line for each failed file, on standard error; on a terminal,\n"
    "a run of more than about half a second shows its progress, and a batch\n"
    "ends with a summary.\n",
    "Exit status:\n"
    "  0  every file was written\n"
    "  1  at least one file failed (one line each on standard error), or was\n"
    "     kept by -n; the others were written\n"
    "  2  the command line cannot be run as given (a usage error, a field text\n"
    "     that is no integer, a zero divisor, an unknown output extension, an\n"
    "     output that would replace an input, two inputs for one output, a\n"
    "     terminal as the picture's standard input or output); nothing written\n",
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
    "  $ cat photo.png | quellmark-cli cmy - -o - --format png > piped.png\n"
    "  $ quellmark-cli rgb --format png -o - < photo.jpg > filtered.png\n"
    "  $ mkdir -p out && quellmark-cli cmy -n *.png -o 'out/%s-stripes.webp'\n"
    "  $ quellmark-cli cmy --background '#1ec85a' --gap 2 photo.jpg -o green.png\n"
    "  $ quellmark-cli copy --background black -o flat.jpg -- photo.png\n"
    "  $ quellmark-cli cmy clip.gif -o clip-stripes.webp\n"
    "  $ quellmark-cli rgb clip.gif --frame 2 -o frame-2.png\n"
    "  $ cat clip.gif | quellmark-cli cmy -o clip-stripes.gif\n",
};

}  // namespace

// Builds the help once, on the first call, and keeps it for the rest of the run, so the returned
// pointer stays valid and must not be freed. The translations are fixed at that first call as
// well: a language chosen later would not show.
const char* UsageText() {
  static const std::string text = [] {
    std::string help = Tr(kSynopsis);
    // Each block ends in its own line break, so the one added in front leaves an empty line
    // between blocks.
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

  std::string bpp, format, quality, jobs, max_pixels, background, max_memory, frame;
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
    command->add_option("--background", background);
    command->add_option("--max-memory", max_memory);
    command->add_option("--frame,--page", frame);
    command->add_flag("--in-place", arguments.in_place);
    command->add_flag("-q,--quiet", arguments.quiet);
    command->add_flag("--progress", arguments.progress);
    command->add_flag("--strip", arguments.strip);
    command->add_flag("-n,--no-clobber", arguments.no_clobber);
    command->add_option("INPUT", arguments.inputs);
    if (transform) {
      auto& settings = arguments.settings;
      command->add_option("--period", settings.period);
      command->add_option("--gap", settings.gap);
      // GEGL's spelling, the operation's property, is taken too.
      command->add_option("--colour-width,--color-width", settings.colour_width);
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
  CLI::App* copy = add_command("copy", false);

  SplitLine line = JoinOptionValues(args);
  arguments.options_ended = line.ended;
  // "quellmark-cli -- cmy ...": the command is the first operand.
  const auto is_command = [](const std::string& arg) { return arg == "cmy" || arg == "rgb" || arg == "copy"; };
  if (!line.operands.empty() && std::none_of(line.options.begin(), line.options.end(), is_command)) {
    line.options.push_back(line.operands.front());
    line.operands.erase(line.operands.begin());
  }
  std::vector<std::string> reversed = line.options;
  std::reverse(reversed.begin(), reversed.end());  // CLI11 takes them from the back
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // Nothing known reaches here; the library's own words, should it be.
    throw UsageError(Fill(Tr("the command line cannot be read: %s"), {e.what()}));
  }
  const CLI::App* command = app.get_subcommands().empty() ? nullptr : app.get_subcommands().front();
  const Action action = command == cmy    ? Action::Cmy
                        : command == rgb  ? Action::Rgb
                        : command == copy ? Action::Copy
                                          : Action::Help;
  // Extras come back in the order CLI11 took them, the command line's.
  const auto refuse_extras = [action](const CLI::App& from, bool top) {
    const std::vector<std::string> extras = from.remaining();
    if (extras.empty()) return;
    const std::string& first = extras.front();
    if (first.starts_with("-")) RefuseUnknownOption(first.substr(0, first.find('=')), top ? Action::Help : action);
    if (top) throw UsageError(Fill(Tr("unknown command '%s' (cmy, rgb or copy)"), {ShownName(first)}));
    throw UsageError(Fill(Tr("unexpected argument '%s'"), {ShownName(first)}));
  };
  for (const CLI::App* sub : app.get_subcommands()) refuse_extras(*sub, false);
  refuse_extras(app, true);
  if (help) {
    arguments.action = Action::Help;
    return arguments;
  }
  if (version && !command) {
    arguments.action = Action::Version;
    return arguments;
  }
  if (!command) throw UsageError(Tr("no command given (cmy, rgb or copy)"));
  arguments.action = action;
  arguments.inputs.insert(arguments.inputs.end(), line.operands.begin(), line.operands.end());

  if (arguments.action == Action::Copy && command->count("--bpp") > 0) {
    if (bpp != "24") throw UsageError(Fill(Tr("--bpp takes only 24, not '%s'"), {ShownName(bpp)}));
    arguments.copy_as_24_bit = true;
  }
  if (command->count("--format") > 0) {
    arguments.format = FormatOfName(format);
    if (!arguments.format)
      throw UsageError(
          Fill(Tr("--format takes bmp, png, jpeg, tiff, webp, gif, heif or avif, not '%s'"), {ShownName(format)}));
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
  if (command->count("--background") > 0) {
    arguments.background = ParseColour(background);
    if (!arguments.background)
      throw UsageError(
          Fill(Tr("--background takes #rrggbb, rgb(r, g, b) or a CSS colour name, not '%s'"), {ShownName(background)}));
    for (const char* field : {"--red", "--green", "--blue"})
      if (command->get_option_no_throw(field) && command->count(field) > 0)
        throw UsageError(Fill(Tr("--background and %s both set the background colour: give one of them"), {field}));
    // The fields' texts of that colour: converted as the window converts them.
    arguments.settings.red = std::to_string(arguments.background->red);
    arguments.settings.green = std::to_string(arguments.background->green);
    arguments.settings.blue = std::to_string(arguments.background->blue);
  }
  if (command->count("--max-memory") > 0)
    arguments.max_memory = std::uint64_t{ParseNumber(max_memory, 1, 1u << 24, "--max-memory")} << 20;
  if (command->count("--frame") > 0)
    arguments.frame = static_cast<std::int32_t>(ParseNumber(frame, 0, 0x7FFFFFFF, "--frame"));
  if (command->count("--output") == 0)
    throw UsageError(arguments.options_ended ? Tr("missing -o OUTPUT (every argument after '--' is an INPUT)")
                                             : Tr("missing -o OUTPUT"));
  // The last of two would win without a word, and a batch goes elsewhere.
  if (command->count("--output") > 1)
    throw UsageError(Tr("-o OUTPUT given more than once: give one file, folder or name template"));
  if (arguments.output.empty()) throw UsageError(Tr("OUTPUT must not be empty"));
  return arguments;
}

}  // namespace cli
