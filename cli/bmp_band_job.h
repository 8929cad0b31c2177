// A large uncompressed 24-bit BMP file to a BMP file, a band of rows at a
// time: each band is read from the input, transformed in place (cmy, rgb) or
// left as it is (copy), and written to the output while the next is read, on
// several threads. The output's bytes are those of the whole-picture path
// (read the picture, transform it, write it) and the same guarantees hold
// (the output replaced whole, a failure leaving it as it was), with memory
// of a few bands instead of the picture and no pass over a fresh pixel array.
#pragma once

#include <cstddef>
#include <functional>

#include "cli/arguments.h"
#include "cli/job_plan.h"
#include "cli/progress.h"
#include "line_art/stripe_settings.h"

namespace cli {

struct BandOptions {
  std::size_t band_bytes = std::size_t{1} << 20;  // a band's rows hold about this many bytes
};

// Runs the job as above and returns true; returns false, having written
// nothing, for a job it is not for (an input that is not such a file, an
// output that is not a BMP file, settings the transform refuses or that
// sample nothing), which the whole-picture path then runs. Failures as
// RunFileJob's. `rows_done`, where given, is told the rows written as each
// band is.
bool RunBmpBandJob(const Arguments& arguments, const line_art::StripeSettings& settings, const Job& job, int threads,
                   const std::function<void(Stage)>& stage, const BandOptions& options = {},
                   const RowsDone& rows_done = {});

}  // namespace cli
