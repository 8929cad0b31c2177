#include "cli/job_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <variant>

#include "cli/image_format.h"
#include "cli/messages.h"
#include "files/save_target.h"
#include "platform/report_text.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

bool IsStream(const std::string& name) { return name == kStandardStream; }

// The extension must be a writable one even when --format is given: `a.xyz` with png is refused by
// the first test. Formats are compared, not spellings, so `a.jpeg` and `a.jpg` both agree with
// jpeg.
OutputFormat FormatForFile(const std::string& path, const std::optional<OutputFormat>& asked) {
  const std::optional<OutputFormat> named = FormatOfOutputName(path);
  if (!named)
    throw UsageError(Fill(Tr("cannot write '%s': its extension names no format written (%s, or none for BMP)"),
                          {ShownName(path), kWritableExtensions}));
  if (!asked) return *named;
  // A name without extension comes back as BMP, so without the has_extension test `out` with
  // --format png would count as a disagreement.
  if (fs::path(path).has_extension() && *named != *asked)
    throw UsageError(
        Fill(Tr("--format %s and the extension of '%s' disagree"), {DisplayNameOf(*asked), ShownName(path)}));
  return *asked;
}

Job IntoFolder(const std::string& input, const std::string& folder, const std::optional<OutputFormat>& asked) {
  if (IsStream(input)) throw UsageError(Tr("standard input has no name to write into a folder: give -o FILE or -o -"));
  fs::path name = fs::path(input).filename();
  // A path ending in a slash has an empty filename, and the two dot names stand for folders, so
  // none of them can name a result.
  if (name.empty() || name == "." || name == "..")
    throw UsageError(Fill(Tr("input '%s' names no file"), {ShownName(input)}));
  // Only the last extension is replaced: `a.b.jpg` with png becomes `a.b.png`. Without --format
  // the input's own extension chooses the format, and an input with none is written as BMP.
  if (asked) name.replace_extension(ExtensionOf(*asked));
  const std::string output = (fs::path(folder) / name).string();
  if (!asked && !FormatOfOutputName(output))
    throw UsageError(Fill(Tr("cannot write '%s': its extension names no format written (%s); --format chooses one"),
                          {ShownName(output), kWritableExtensions}));
  return {input, output, asked ? *asked : *FormatOfOutputName(output), ShownName(input)};
}

bool IsTemplate(const std::string& output) { return output.find(kInputNameField) != std::string::npos; }

// The job of `input` whose output the template `pattern` names.
Job FromTemplate(const std::string& input, const std::string& pattern, const std::optional<OutputFormat>& asked) {
  if (IsStream(input))
    throw UsageError(Fill(Tr("standard input has no name for %s in OUTPUT: give -o FILE or -o -"), {kInputNameField}));
  const fs::path name = fs::path(input).filename();
  if (name.empty() || name == "." || name == "..")
    throw UsageError(Fill(Tr("input '%s' names no file"), {ShownName(input)}));
  const std::string stem = name.stem().string();
  std::string output;
  for (std::size_t at = 0;;) {
    const std::size_t field = pattern.find(kInputNameField, at);
    output.append(pattern, at, field == std::string::npos ? std::string::npos : field - at);
    if (field == std::string::npos) break;
    output.append(stem);
    at = field + std::char_traits<char>::length(kInputNameField);
  }
  return {input, output, FormatForFile(output, asked), ShownName(input)};
}

// Identifies a file whatever path leads to it. The defaulted comparison gives the ordering that
// std::map needs for its keys.
struct FileId {
  dev_t device;
  ino_t inode;
  friend auto operator<=>(const FileId&, const FileId&) = default;
};

// stat follows symbolic links, so a link has the id of its target. When stat fails, as for an
// output that does not exist yet, there is no id and the caller treats the file as matching no
// input.
std::optional<FileId> IdOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

// Collects a line for each offending output and throws once at the end, so the user sees them
// together. The first loop maps each input file to its job; emplace keeps the first job when one
// file is given twice.
void RefuseReplacedInputs(const std::vector<Job>& jobs, bool in_place) {
  std::map<FileId, std::size_t> inputs;
  for (std::size_t i = 0; i < jobs.size(); ++i)
    if (jobs[i].input && !IsStream(*jobs[i].input))
      if (const auto id = IdOf(*jobs[i].input)) inputs.emplace(*id, i);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (IsStream(jobs[i].output)) continue;
    const auto id = IdOf(jobs[i].output);
    const auto input = id ? inputs.find(*id) : inputs.end();
    if (input == inputs.end()) continue;
    // In-place replacement excuses a job only for its own input. An output that is the input of
    // another job is refused even then.
    if (input->second == i && in_place) continue;
    const std::string text =
        input->second == i
            ? Fill(Tr("The output %s is this input; nothing was written. --in-place allows replacing it"),
                   {ShownName(jobs[i].output)})
            : Fill(Tr("The output %s of %s is this input; nothing was written"),
                   {ShownName(jobs[i].output), jobs[i].name});
    lines.push_back(jobs[input->second].name + ": " + platform::ReportText(text));
  }
  if (!lines.empty()) throw RefusedOutputs(std::move(lines));
}

// By the file each save would write, resolved as saving resolves it: two
// names are one file through any link, also one to a file not yet made.
void RefuseSharedOutputs(const std::vector<Job>& jobs) {
  std::set<std::variant<files::SaveTargetId, fs::path>> outputs;
  for (const Job& job : jobs) {
    if (IsStream(job.output)) continue;
    std::variant<files::SaveTargetId, fs::path> where = fs::absolute(job.output).lexically_normal();
    if (auto id = files::IdentifySaveTarget(job.output)) where = std::move(*id);
    if (!outputs.insert(std::move(where)).second)
      throw UsageError(Fill(Tr("two inputs would be written to '%s'"), {ShownName(job.output)}));
  }
}

}  // namespace

std::vector<Job> PlanJobs(const Arguments& arguments) {
  const std::string& output = arguments.output;
  const auto& inputs = arguments.inputs;
  std::error_code error;
  const bool folder =
      !IsStream(output) && !IsTemplate(output) && (fs::is_directory(output, error) || output.ends_with('/'));
  if (folder && !fs::is_directory(output, error))
    throw UsageError(Fill(Tr("the folder '%s' does not exist"), {ShownName(output)}));
  std::size_t streams = 0;
  for (const auto& input : inputs) streams += IsStream(input) ? 1 : 0;
  if (streams > 1) throw UsageError(Tr("standard input can be read only once"));

  std::vector<Job> jobs;
  if (!IsStream(output) && IsTemplate(output)) {
    if (inputs.empty())
      throw UsageError(Fill(Tr("the built-in picture has no name for %s in OUTPUT: give -o FILE"), {kInputNameField}));
    for (const auto& input : inputs) jobs.push_back(FromTemplate(input, output, arguments.format));
  } else if (IsStream(output)) {
    if (inputs.size() > 1) throw UsageError(Tr("standard output takes one picture: give one INPUT"));
    const OutputFormat format = arguments.format.value_or(OutputFormat::Bmp);
    if (inputs.empty())
      jobs.push_back({std::nullopt, output, format, kBuiltinName});
    else
      jobs.push_back({inputs[0], output, format, IsStream(inputs[0]) ? kStandardInputName : ShownName(inputs[0])});
  } else if (inputs.empty()) {
    if (folder) throw UsageError(Tr("the built-in picture has no name to write into a folder: give -o FILE"));
    jobs.push_back({std::nullopt, output, FormatForFile(output, arguments.format), kBuiltinName});
  } else if (folder) {
    for (const auto& input : inputs) jobs.push_back(IntoFolder(input, output, arguments.format));
  } else {
    if (inputs.size() > 1)
      throw UsageError(Fill(Tr("with several inputs, OUTPUT must be an existing folder: '%s'"), {ShownName(output)}));
    const std::string& input = inputs[0];
    jobs.push_back({input, output, FormatForFile(output, arguments.format),
                    IsStream(input) ? kStandardInputName : ShownName(input)});
  }
  RefuseSharedOutputs(jobs);
  RefuseReplacedInputs(jobs, arguments.in_place);
  return jobs;
}

void KeepExistingOutput(const Arguments& arguments, const Job& job) {
  if (!arguments.no_clobber || IsStream(job.output)) return;
  // A file that exists, directly or through a link; a device or a pipe
  // holds nothing that writing to it would replace.
  struct stat info {};
  if (::stat(job.output.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ThrowOutputKept(job);
}

void ThrowOutputKept(const Job& job) {
  throw OutputKept(Fill(Tr("%s exists: kept, as --no-clobber asks"), {ShownName(job.output)}));
}

std::optional<std::string> IgnoredOptionWarning(const Arguments& arguments, const std::vector<Job>& jobs) {
  if (!arguments.quality_given) return std::nullopt;
  std::vector<std::string> lossless;
  for (const OutputFormat format : {OutputFormat::Png, OutputFormat::Gif, OutputFormat::Tiff, OutputFormat::Bmp})
    if (std::any_of(jobs.begin(), jobs.end(), [format](const Job& job) { return job.format == format; }))
      lossless.push_back(DisplayNameOf(format));
  if (lossless.empty()) return std::nullopt;
  std::string names = lossless[0];
  for (std::size_t i = 1; i < lossless.size(); ++i)
    names = Fill(Tr(i + 1 == lossless.size() ? "%s and %s" : "%s, %s"), {names, lossless[i]});
  return platform::ReportText(
      Fill(Tr("warning: --quality applies to JPEG, WebP, HEIF and AVIF only, and is ignored for %s"), {names}));
}

}  // namespace cli
