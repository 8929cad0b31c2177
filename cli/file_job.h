// The work on one file: read, transform or copy, write.
#pragma once

#include <optional>
#include <string>

#include "cli/arguments.h"

namespace cli {

// Runs `action` (Cmy, Rgb or Copy) on the picture of `input` (the built-in
// picture when nullopt) and writes the result to `output`. Throws the
// platform exception of the first failure; the output is written only after
// all work on the picture succeeded, and replaced whole, so a failure leaves
// an existing output file as it was.
void RunFileJob(const Arguments& arguments, const std::optional<std::string>& input, const std::string& output);

}  // namespace cli
