/*
 * Fetches the C library's text for an error code and trims its end.
 */
#include "platform/system_text.h"

#include <system_error>

namespace platform {

std::string TrimSystemText(std::string text) {
  while (!text.empty()) {
    // As a signed char, a UTF-8 byte from 0x80 up would be negative and get trimmed.
    const auto last = static_cast<unsigned char>(text.back());
    if (last > 32 && last != '.') break;
    text.pop_back();
  }
  return text;
}

std::string SystemText(int error_code) { return TrimSystemText(std::generic_category().message(error_code)); }

}  // namespace platform
