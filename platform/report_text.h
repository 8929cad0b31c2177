// The text of an error report, shared by the window's error box and the
// command-line tool, so that both show the same words.
#pragma once

#include <exception>
#include <string>

namespace platform {

// The message with a full stop appended when its last character (as one
// UTF-16 unit) has a code above that of "." (46). Japanese messages that end
// in kana or kanji thus gain an ASCII full stop; a message ending in a space
// keeps its end.
std::string ReportText(const std::string& message);

// The message a failure reports: its own for the platform's exceptions and
// any other std::exception, the out-of-memory text for std::bad_alloc.
std::string FailureMessage(const std::exception& error);

}  // namespace platform
