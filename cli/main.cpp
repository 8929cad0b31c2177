// quellmark-cli: the stripe-art transforms without the window.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/batch.h"
#include "cli/image_codec.h"
#include "cli/job_plan.h"
#include "cli/messages.h"
#include "resources/version.h"

int main(int argc, char** argv) {
  constexpr int kFailed = 1, kUsage = 2;
  cli::SetUpMessages();
  try {
    const cli::Arguments arguments = cli::ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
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
    std::fprintf(stderr, "quellmark-cli: %s\n\n%s", e.what(), cli::ShortUsageText());
    return kUsage;
  } catch (const cli::RefusedOutputs& e) {
    for (const std::string& line : e.Lines()) std::fprintf(stderr, "%s\n", line.c_str());
    return kUsage;
  }
}
