#include "platform/report_text.h"

#include <new>

#include "platform/exceptions.h"

namespace platform {

std::string ReportText(const std::string& message) {
  if (message.empty()) return message;
  // The last code point decides: a character outside the basic plane ends in
  // a low surrogate in UTF-16, which is above 46 as well, and so is every
  // other non-ASCII character; for ASCII the byte is the code.
  const auto last = static_cast<unsigned char>(message.back());
  if (last >= 0x80 || last > '.') return message + ".";
  return message;
}

std::string FailureMessage(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error)) return EOutOfMemory().Message();
  return error.what();
}

}  // namespace platform
