#include "cli/batch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "cli/file_job.h"
#include "platform/report_text.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

struct Job {
  std::optional<std::string> input;  // nullopt: the built-in picture
  std::string output;
};

std::vector<Job> PlanJobs(const Arguments& arguments) {
  if (arguments.inputs.empty()) return {{std::nullopt, arguments.output}};
  if (arguments.inputs.size() == 1) return {{arguments.inputs[0], arguments.output}};
  std::error_code error;
  if (!fs::is_directory(arguments.output, error))
    throw UsageError("with several inputs, OUTPUT must be an existing folder: '" + arguments.output + "'");
  std::vector<Job> jobs;
  std::set<std::string> names;
  for (const auto& input : arguments.inputs) {
    const std::string name = fs::path(input).filename().string();
    if (name.empty() || name == "." || name == "..")
      throw UsageError("input '" + input + "' names no file");
    // Two results under one name would overwrite each other.
    if (!names.insert(name).second) throw UsageError("two inputs are named '" + name + "'");
    jobs.push_back({input, (fs::path(arguments.output) / name).string()});
  }
  return jobs;
}

// The report text of whatever a job threw.
std::string FailureText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return platform::ReportText(platform::FailureMessage(e));
  } catch (...) {
    return "unknown failure";
  }
}

// Standard error is shared by the workers: one writer at a time, and the
// progress line is cleared before an error line so that each stays whole.
class Reporter {
 public:
  Reporter(std::size_t total, bool progress) : total_(total), progress_(progress) {}

  void Failed(const std::string& name, const std::string& text) {
    const std::lock_guard lock(mutex_);
    ClearProgress();
    std::fprintf(stderr, "%s: %s\n", name.c_str(), text.c_str());
    std::fflush(stderr);
  }
  void Done() {
    const std::lock_guard lock(mutex_);
    ++done_;
    if (!progress_) return;
    std::fprintf(stderr, "\r%zu/%zu files", done_, total_);
    std::fflush(stderr);
    shown_ = true;
  }
  void Finish() {
    const std::lock_guard lock(mutex_);
    ClearProgress();
  }

 private:
  void ClearProgress() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

  std::mutex mutex_;
  const std::size_t total_;
  const bool progress_;
  std::size_t done_ = 0;
  bool shown_ = false;
};

}  // namespace

bool RunBatch(const Arguments& arguments) {
  const std::vector<Job> jobs = PlanJobs(arguments);
  unsigned workers = arguments.jobs != 0 ? arguments.jobs : std::max(1u, std::thread::hardware_concurrency());
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, jobs.size()));

  Reporter reporter(jobs.size(), jobs.size() > 1 && ::isatty(STDERR_FILENO));
  std::atomic<std::size_t> next{0};
  std::atomic<bool> all_succeeded{true};
  // Each file's work is independent; workers take the next file in order.
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      const Job& job = jobs[i];
      try {
        RunFileJob(arguments, job.input, job.output);
      } catch (...) {
        all_succeeded = false;
        reporter.Failed(job.input ? *job.input : kBuiltinName, FailureText());
      }
      reporter.Done();
    }
  };
  if (workers <= 1) {
    work();
  } else {
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < workers; ++t) threads.emplace_back(work);
  }
  reporter.Finish();
  return all_succeeded;
}

}  // namespace cli
