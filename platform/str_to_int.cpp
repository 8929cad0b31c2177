/*
 * Strips blanks, one sign and a prefix in that order; the prefix then decides the base and the
 * limit that the digit loop works with.
 */
#include "platform/str_to_int.h"

#include <string>

#include "platform/exceptions.h"
#include "platform/wrap_arithmetic.h"

namespace platform {
namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Returns false for no digits at all, so a lone "-" or "$" is refused. On failure `value` may hold
// a partial result.
bool ParseDigits(std::string_view digits, std::uint32_t base, std::uint64_t limit, std::uint64_t& value) {
  if (digits.empty()) return false;
  value = 0;
  for (char c : digits) {
    const int d = base == 16 ? HexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return false;
    value = value * base + static_cast<std::uint64_t>(d);
    if (value > limit) return false;  // checked per digit, so value never overflows
  }
  return true;
}

}  // namespace

std::int32_t StrToInt(std::string_view text) {
  // Captures `text`, not `rest`, so the message quotes the blanks and sign too.
  const auto fail = [&] { return EConvertError::NotAnInteger(std::string(text)); };
  std::string_view rest = text;
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  std::uint64_t value = 0;
  if (rest.starts_with("0x") || rest.starts_with("0X")) {
    rest.remove_prefix(2);
  } else if (rest.starts_with("$") || rest.starts_with("x") || rest.starts_with("X")) {
    rest.remove_prefix(1);
  } else {
    // The sign must be known here: "-2147483648" passes while "2147483648" is refused.
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    if (!ParseDigits(rest, 10, limit, value)) throw fail();
    return WrapToInt32(negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value));
  }
  if (!ParseDigits(rest, 16, 0xFFFFFFFFu, value)) throw fail();
  const auto pattern = static_cast<std::uint32_t>(value);
  // Unsigned negation wraps: "$FFFFFFFF" gives -1, and "-$FFFFFFFF" gives 0 - 0xFFFFFFFF = 1.
  return WrapToInt32(negative ? 0u - pattern : pattern);
}

}  // namespace platform
