// Standard input as filters take it: with no INPUT, a pipe or a file on
// standard input is the picture (as gzip, sort and cat read it), and a
// terminal is never read for one.
#pragma once

#include "cli/arguments.h"

namespace cli {

enum class StandardInput {
  Terminal,  // a person typing: never read for a picture
  Nothing,   // /dev/null or closed: holds no picture
  Data,      // a pipe, a file, a socket or another device: the picture it holds
};

// What file descriptor 0 is.
StandardInput KindOfStandardInput();

// `arguments` with no INPUT read standard input ("-") where it is `kind`
// Data; the built-in picture stays for a terminal and for nothing. Throws
// UsageError for '-' as INPUT while standard input is a terminal, which
// would wait for a picture to be typed.
void UseStandardInput(Arguments& arguments, StandardInput kind);

}  // namespace cli
