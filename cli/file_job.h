// The work on one file: read, transform or copy, write.
#pragma once

#include <cstddef>
#include <functional>

#include "cli/arguments.h"
#include "cli/job_plan.h"
#include "cli/progress.h"
#include "cli/settings_check.h"

namespace cli {

struct JobOptions {
  std::size_t band_bytes = std::size_t{1} << 20;  // a band holds about this many bytes, at least a cell row
};

// Runs the command of `arguments` (cmy, rgb or copy) with the `settings`
// checked for the whole command line on the job's input and writes the
// result to its output, telling `stage` where it is. Throws the first
// failure; the output is replaced whole, only once every byte of it is
// written, so a failure leaves an existing output file as it was. The input
// is opened once and recognised by its first bytes; a source for it (a BMP
// read a band at a time, the libvips module, the built-in picture) and a
// sink for the output go into the one loop of strip_pipeline.h. Settings
// that sample nothing draw the whole picture from the settings, once it is
// read. The reading and the transform run on `threads` threads (0: as many
// as suit the machine and the picture). `rows_done`, where given, is told
// the rows written as each band is.
void RunFileJob(const Arguments& arguments, const CheckedSettings& settings, const Job& job, int threads,
                const std::function<void(Stage)>& stage, const RowsDone& rows_done = {},
                const JobOptions& options = {});

}  // namespace cli
