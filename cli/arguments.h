// The command line of quellmark-cli, parsed with CLI11.
//
// Field values are taken as they stand: "--period -5", "--period=-5",
// "--red ''" and "--period ' 6'" all hand the text over unchanged, since a
// field's text is converted (and refused) by the transform, exactly as a
// click converts it.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/colour_text.h"
#include "cli/image_format.h"
#include "line_art/stripe_transform.h"

namespace cli {

enum class Action { Cmy, Rgb, Copy, Help, Version };

// The name that stands for standard input (as INPUT) and output (as OUTPUT).
inline constexpr const char* kStandardStream = "-";

// In OUTPUT, the name of each input without its folder and its last
// extension: "-o 'out/%s-stripes.png'".
inline constexpr const char* kInputNameField = "%s";

// The most pixels an input may have unless --max-pixels says otherwise:
// 20000 x 20000, room for a 20000 x 15000 picture (300 megapixels) and more,
// while a file claiming 37000 x 37000 (1369 megapixels, gigabytes of memory)
// is refused from its header. A whole picture of 400 megapixels takes 1.2 GB.
inline constexpr std::uint64_t kDefaultMaxPixels = 400'000'000;

struct Arguments {
  Action action = Action::Help;
  line_art::SettingTexts settings;     // cmy and rgb, as given
  bool copy_as_24_bit = false;         // copy --bpp 24
  std::vector<std::string> inputs;     // none: standard input where it is no terminal, else the built-in picture
  std::string output;                  // a file, a folder, "-", or a template holding kInputNameField
  std::optional<OutputFormat> format;  // --format
  int quality = 90;                    // --quality, JPEG and WebP
  bool quality_given = false;          // --quality given: WebP lossy, else lossless
  bool strip = false;                  // --strip: no metadata or profile in outputs
  unsigned jobs = 0;                   // 0: one per core
  bool in_place = false;               // an output may replace its own input
  bool quiet = false;                  // no progress line, no summary
  bool progress = false;               // progress and summary also off a terminal
  std::uint64_t max_pixels = kDefaultMaxPixels;  // --max-pixels: larger inputs are refused
  std::optional<Rgb> background;                 // --background: the three fields' colour, copy's too
  bool no_clobber = false;                       // -n: an output file that exists is kept, as a failure
  bool options_ended = false;                    // '--' was given: every argument after it is an INPUT
  std::uint64_t max_memory = 0;                  // --max-memory, in bytes (0: DefaultMemoryBudget)
  std::optional<std::int32_t> frame;             // --frame (--page): the one frame read, from 0 (none: every frame)
};

// A command line that names no valid run: exit status 2, one line that
// points to --help. The text is in the user's language.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `args` without the program name. Throws UsageError. What OUTPUT is on the
// file system is checked when the jobs are planned.
Arguments ParseArguments(const std::vector<std::string>& args);

// The usage text with the options, for --help (and help2man), in the
// user's language.
const char* UsageText();

}  // namespace cli
