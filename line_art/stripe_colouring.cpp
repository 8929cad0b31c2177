#include "line_art/stripe_colouring.h"

namespace line_art {
namespace {

// Each stroke's colour is its average in two channels and 0 in the channel
// its column lacks: cyan (left) lacks red, magenta green, yellow blue.
platform::TColor CmyStroke(int stroke, std::int32_t average) {
  switch (kStrokeTable[static_cast<std::size_t>(stroke)].column) {
    case 0:
      return average * 65792;  // (0, a, a)
    case 1:
      return average * 65537;  // (a, 0, a)
    default:
      return average * 257;  // (a, a, 0)
  }
}

// The CMY stroke at the same place with its missing channel at 255.
platform::TColor RgbStroke(int stroke, std::int32_t average) {
  switch (kStrokeTable[static_cast<std::size_t>(stroke)].column) {
    case 0:
      return average * 65792 + 255;  // (255, a, a)
    case 1:
      return average * 65537 + 65280;  // (a, 255, a)
    default:
      return average * 257 + 16711680;  // (a, a, 255)
  }
}

}  // namespace

const StripeColouring kCmyColouring{&CmyStroke, 1};
const StripeColouring kRgbColouring{&RgbStroke, 0};

const StripeColouring& ColouringOf(StripeKind kind) { return kind == StripeKind::Cmy ? kCmyColouring : kRgbColouring; }

}  // namespace line_art
