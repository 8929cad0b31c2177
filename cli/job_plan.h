// Which file each input's result goes to, in which format, decided for the
// whole command line before any file is read: nothing is written when the
// command line cannot be run as given.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/image_format.h"

namespace cli {

struct Job {
  std::optional<std::string> input;  // nullopt: the built-in picture; "-": standard input
  std::string output;                // "-": standard output
  OutputFormat format = OutputFormat::Bmp;
  std::string name;  // how messages name the input (ShownName: one line whatever the name)
};

// Outputs that would replace inputs: one line per file ("NAME: message.").
// Exit status 2, without the usage text.
class RefusedOutputs : public std::runtime_error {
 public:
  explicit RefusedOutputs(std::vector<std::string> lines)
      : std::runtime_error("outputs refused"), lines_(std::move(lines)) {}
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// The names that messages give the built-in picture and standard input.
inline constexpr const char* kBuiltinName = "(built-in)";
inline constexpr const char* kStandardInputName = "(standard input)";

// A file that --no-clobber keeps: the failure of its input, one line.
class OutputKept : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws UsageError for a command line that names no run (several inputs
// without a folder, an extension no writer has, two results for one file,
// standard input into a folder), RefusedOutputs when an output is the same
// file as an input (by device and inode, so also through another name or a
// link) and --in-place does not allow it. Another input is never replaced.
// An OUTPUT holding kInputNameField names each input's result: the input's
// name without its folder and last extension in its place, the format by
// the name's extension.
std::vector<Job> PlanJobs(const Arguments& arguments);

// Throws OutputKept when --no-clobber is given and the job's output is a
// file that exists (also through a link). Checked as the job starts, before
// its input is read.
void KeepExistingOutput(const Arguments& arguments, const Job& job);
// The same line for a file that appeared while the job's output was written.
[[noreturn]] void ThrowOutputKept(const Job& job);

// The one-line warning for an option that the jobs' outputs ignore
// (--quality with lossless formats), if any.
std::optional<std::string> IgnoredOptionWarning(const Arguments& arguments, const std::vector<Job>& jobs);

}  // namespace cli
