// The operating system's message for an error code, as failure messages quote it.
#pragma once

#include <string>

namespace platform {

// strerror-style text for an errno value, with every trailing character of
// code 0 to 32 and every trailing full stop removed.
std::string SystemText(int error_code);

// The trimming rule on its own, for texts that come from elsewhere.
std::string TrimSystemText(std::string text);

}  // namespace platform
