// Running the jobs of one command line on worker threads, with one error
// line per failed file and, where wanted, progress and a summary.
#pragma once

#include "cli/arguments.h"

namespace cli {

// Throws UsageError and RefusedOutputs (job_plan.h) before any file is read.
// Returns true when every file succeeded.
bool RunBatch(const Arguments& arguments);

}  // namespace cli
