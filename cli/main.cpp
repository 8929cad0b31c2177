// quellmark-cli: the stripe-art transforms without the window.
#include <stdlib.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/arguments.h"
#include "cli/batch.h"
#include "cli/image_codec.h"
#include "cli/job_plan.h"
#include "cli/messages.h"
#include "cli/settings_check.h"
#include "cli/standard_input.h"
#include "files/temporary_folder.h"
#include "resources/version.h"

int main(int argc, char** argv) {
  constexpr int kFailed = 1, kUsage = 2;
  cli::SetUpMessages();
  // A reader that leaves the output pipe early is a failed write, reported
  // with its reason and exit status 1, not a silent end by signal.
  std::signal(SIGPIPE, SIG_IGN);
  // A file grown past the size limit (ulimit -f) is a write error of that
  // file ("File too large"), and the batch goes on.
  std::signal(SIGXFSZ, SIG_IGN);
  // The libraries' temporaries (libvips decoding a picture to turn it
  // upright) go into a folder of our own, which every signal that ends the
  // process removes with them. Where none can be made, $TMPDIR stays as it
  // is, and a library that needs it fails there with the system's reason.
  std::optional<files::PrivateTemporaryFolder> temporaries;
  try {
    temporaries.emplace();
    ::setenv("TMPDIR", temporaries->Path().c_str(), 1);
  } catch (const std::system_error&) {
  }
  // libimagequant (GIF's palette) runs on OpenMP, whose runtime ends the
  // process with a message of its own when a thread of its team cannot
  // start (a thread or address-space limit): its team is the calling
  // thread alone, which the batch and libvips already share the cores
  // among. Read once, as the module's libraries load.
  ::setenv("OMP_NUM_THREADS", "1", 1);
  // Every failure is one line on standard error.
  const auto report = [](const std::string& line) { std::fprintf(stderr, "quellmark-cli: %s\n", line.c_str()); };
  try {
    cli::Arguments arguments = cli::ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
    // Data on standard input is never passed over for the built-in picture.
    cli::UseStandardInput(arguments, cli::KindOfStandardInput());
    switch (arguments.action) {
      case cli::Action::Help:
        std::fputs(cli::UsageText(), stdout);
        return 0;
      case cli::Action::Version:
        std::printf("quellmark-cli %s\n", resources::kVersion);
        return 0;
      default: {
        const bool succeeded = cli::RunBatch(arguments);
        cli::ShutDownImageCodec();
        return succeeded ? 0 : kFailed;
      }
    }
  } catch (const cli::UsageError& e) {
    report(cli::Fill(cli::Tr("%s; see 'quellmark-cli --help'"), {e.what()}));
    return kUsage;
  } catch (const cli::UnusableSettings& e) {
    report(e.what());
    return kUsage;
  } catch (const cli::RefusedOutputs& e) {
    for (const std::string& line : e.Lines()) std::fprintf(stderr, "%s\n", line.c_str());
    return kUsage;
  } catch (const std::exception& e) {
    // Before or after the files' own work (planning, starting): still one line.
    report(cli::FailureText(e));
    return kFailed;
  }
}
