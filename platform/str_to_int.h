// Text of a field to a 32-bit integer, as the window's fields are converted.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// Accepts: leading U+0020 blanks only; at most one "+" or "-"; then either
// decimal digits (leading zeros allowed, value within int32 after the sign)
// or a hexadecimal number after "$", "x", "X", "0x" or "0X" (0 to FFFFFFFF,
// taken as a 32-bit pattern and then negated for "-"); nothing after the last
// digit. Anything else throws EConvertError naming the whole text as given.
std::int32_t StrToInt(std::string_view text);

}  // namespace platform
