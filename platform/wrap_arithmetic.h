// 32-bit signed arithmetic that wraps around, as the transforms' integers do,
// without ever overflowing a C++ signed integer.
#pragma once

#include <cmath>
#include <cstdint>

namespace platform {

// The int32 with the same low 32 bits (two's complement).
constexpr std::int32_t WrapToInt32(std::uint32_t bits) {
  return static_cast<std::int32_t>(bits);  // modular since C++20
}
constexpr std::int32_t WrapToInt32(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

constexpr std::int32_t AddWrap(std::int32_t a, std::int32_t b) {
  return WrapToInt32(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

constexpr std::int32_t MulWrap(std::int32_t a, std::int32_t b) {
  return WrapToInt32(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// `div`: truncates toward zero. The divisor must not be 0 (callers raise
// EDivByZero first); the one quotient outside int32, INT32_MIN div -1, wraps.
constexpr std::int32_t DivTrunc(std::int32_t a, std::int32_t b) {
  if (b == -1) return WrapToInt32(0u - static_cast<std::uint32_t>(a));
  return a / b;
}

// Round: to the nearest integer, ties to the even one (2.5 -> 2, 3.5 -> 4).
// The value must lie within int32.
inline std::int32_t Round(double value) {
  const double nearest = std::floor(value);
  const double fraction = value - nearest;
  double result = nearest;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(nearest, 2.0) != 0.0)) result += 1.0;
  return static_cast<std::int32_t>(result);
}

}  // namespace platform
