// Running the per-file jobs of one command line, on worker threads, with
// one error line per failed file and a progress line on a terminal.
#pragma once

#include "cli/arguments.h"

namespace cli {

// The name that error lines give the built-in picture.
inline constexpr const char* kBuiltinName = "(built-in)";

// Throws UsageError when several inputs are given and the output is not an
// existing folder, or when two inputs would write the same file. Returns
// true when every file succeeded.
bool RunBatch(const Arguments& arguments);

}  // namespace cli
