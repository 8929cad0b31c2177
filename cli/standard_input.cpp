#include "cli/standard_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "cli/messages.h"

namespace cli {

StandardInput KindOfStandardInput() {
  if (::isatty(STDIN_FILENO)) return StandardInput::Terminal;
  struct stat in {};
  if (::fstat(STDIN_FILENO, &in) != 0) return StandardInput::Nothing;
  // The standard input of daemons, cron jobs, test harnesses and "< /dev/null".
  struct stat null {};
  if (S_ISCHR(in.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && in.st_rdev == null.st_rdev)
    return StandardInput::Nothing;
  return StandardInput::Data;
}

void UseStandardInput(Arguments& arguments, StandardInput kind) {
  if (arguments.action != Action::Cmy && arguments.action != Action::Rgb && arguments.action != Action::Copy) return;
  const bool named =
      std::find(arguments.inputs.begin(), arguments.inputs.end(), kStandardStream) != arguments.inputs.end();
  if (named && kind == StandardInput::Terminal)
    throw UsageError(
        Tr("no picture read from a terminal: send a file or a pipe to standard input (< FILE, COMMAND |), or give "
           "INPUT"));
  if (arguments.inputs.empty() && kind == StandardInput::Data) arguments.inputs.push_back(kStandardStream);
}

}  // namespace cli
