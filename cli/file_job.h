// The work on one file: read, transform or copy, write.
#pragma once

#include <functional>

#include "cli/arguments.h"
#include "cli/job_plan.h"
#include "cli/progress.h"
#include "cli/settings_check.h"

namespace cli {

// Runs the command of `arguments` (cmy, rgb or copy) with the `settings`
// checked for the whole command line on the job's input and writes the result to its output, telling `stage` where it
// is. Throws the first failure; the output is replaced whole, only once every byte of it is written, so a failure
// leaves an existing output file as it was. The way is chosen once from the input and the output: an uncompressed BMP
// file to a BMP file a band of rows at a time (bmp_band_job.h); any other input read from a file or standard input
// streamed through bands into its writer (strip_pipeline.h); the built-in picture, the other BMP forms and settings
// that sample nothing the whole picture at once. The reading of a large BMP
// and the transform run on `threads` threads (0: as many as suit the machine
// and the picture).
// `rows_done`, where given, is told the rows written of a streamed picture.
void RunFileJob(const Arguments& arguments, const CheckedSettings& settings, const Job& job, int threads,
                const std::function<void(Stage)>& stage, const RowsDone& rows_done = {});

}  // namespace cli
