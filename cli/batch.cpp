#include "cli/batch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/cli_errors.h"
#include "cli/file_job.h"
#include "cli/image_codec.h"
#include "cli/job_plan.h"
#include "cli/messages.h"
#include "cli/progress.h"
#include "cli/settings_check.h"
#include "cli/thread_share.h"
#include "platform/usable_cpus.h"

namespace cli {

namespace {

ProgressMode ModeFor(const Arguments& arguments) {
  if (arguments.quiet) return ProgressMode::Off;
  // Progress goes to standard error, so that stream decides, even when standard output is piped.
  if (::isatty(STDERR_FILENO)) return ProgressMode::Terminal;
  return arguments.progress ? ProgressMode::Lines : ProgressMode::Off;
}

// The report text of whatever a job threw.
std::string CurrentFailureText() {
  try {
    // Rethrowing needs an exception in flight: called outside a catch block, this would end the
    // program.
    throw;
  } catch (const std::exception& e) {
    return FailureText(e);
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

bool RunBatch(const Arguments& arguments) {
  const CheckedSettings settings = CheckSettings(arguments);
  // Binary data would only garble the terminal, as gzip's would.
  if (arguments.output == kStandardStream && ::isatty(STDOUT_FILENO))
    throw UsageError(
        Tr("picture data not written to a terminal: send standard output to a file or a pipe "
           "(> FILE, | COMMAND), or give -o FILE"));
  const std::vector<Job> jobs = PlanJobs(arguments);
  for (const auto& warning : {settings.background_warning, settings.warning, IgnoredOptionWarning(arguments, jobs)})
    if (warning) std::fprintf(stderr, "quellmark-cli: %s\n", warning->c_str());
  const ThreadShare share = ShareThreads(arguments.jobs, jobs.size(), platform::UsableCpus());
  const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(share.workers, jobs.size()));
  SetImageCodecThreads(share.per_picture);
  SetImageCodecMemoryBudget(arguments.max_memory ? arguments.max_memory : DefaultMemoryBudget());

  Progress progress(jobs.size(), workers, ModeFor(arguments));
  std::atomic<std::size_t> next{0};
  std::atomic<bool> all_succeeded{true};
  // A file whose threads (the libraries' or ours) could not start while
  // other files took theirs is worked on again once the others are done,
  // alone: at a thread limit fewer threads do the same work. Standard input
  // and output cannot be gone over twice.
  std::mutex set_aside_mutex;
  std::vector<std::size_t> set_aside;
  std::atomic<unsigned> started{0};  // workers that took files
  const auto run = [&](unsigned worker, std::size_t i, bool last_try) {
    const Job& job = jobs[i];
    progress.Started(worker, job.name);
    try {
      KeepExistingOutput(arguments, job);
      RunFileJob(
          arguments, settings, job, share.per_picture, [&](Stage stage) { progress.SetStage(worker, stage); },
          [&](std::int64_t done, std::int64_t rows) { progress.SetRows(worker, done, rows); });
      progress.Succeeded(worker);
    } catch (const ThreadStartError&) {
      const bool streams = job.input == kStandardStream || job.output == kStandardStream;
      if (!last_try && !streams && started.load() > 1) {
        const std::lock_guard lock(set_aside_mutex);
        set_aside.push_back(i);
        progress.SetAside(worker);
        return;
      }
      all_succeeded = false;
      progress.Failed(worker, job.name, CurrentFailureText());
    } catch (...) {
      all_succeeded = false;
      progress.Failed(worker, job.name, CurrentFailureText());
    }
  };
  // Each file's work is independent; workers take the next file in order.
  const auto work = [&](unsigned worker) {
    ++started;
    for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) run(worker, i, false);
  };
  {
    std::vector<std::jthread> threads;
    for (unsigned t = 1; t < workers; ++t) {
      try {
        threads.emplace_back(work, t);
      } catch (const std::system_error&) {
        break;  // at a thread limit fewer workers take the same files
      }
    }
    work(0);
  }
  std::sort(set_aside.begin(), set_aside.end());
  for (const std::size_t i : set_aside) run(0, i, true);
  progress.Finish();
  return all_succeeded;
}

}  // namespace cli
