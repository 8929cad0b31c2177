// What a transform decides for itself: the colours of a cell's six strokes
// and the index of its last gap band. Everything else is common to both.
#pragma once

#include <array>
#include <cstdint>

#include "line_art/stripe_transform.h"
#include "platform/canvas.h"

namespace line_art {

enum class Half { Top, Bottom };
enum class Driver { Red, Green, Blue };  // which average drives a stroke

struct StrokePlace {
  int column;  // 0, 1, 2 from the left
  Half half;
  Driver driver;
};

// The six strokes of a cell, in the order both transforms draw them. Each
// average drives one top and one bottom half, in two different columns.
inline constexpr std::array<StrokePlace, 6> kStrokeTable{{
    {1, Half::Top, Driver::Red},
    {2, Half::Bottom, Driver::Red},
    {2, Half::Top, Driver::Green},
    {0, Half::Bottom, Driver::Green},
    {0, Half::Top, Driver::Blue},
    {1, Half::Bottom, Driver::Blue},
}};

struct StripeColouring {
  // Colour of stroke s (index into kStrokeTable) for its driving average 0..255.
  platform::TColor (*stroke_colour)(int stroke, std::int32_t average);
  // The last gap band is n + extra_gap_bands.
  std::int32_t extra_gap_bands;
};

// Cyan, magenta, yellow columns whose strength follows the averages; n + 2 bands.
extern const StripeColouring kCmyColouring;
// Red, green, blue columns whose paleness follows the averages; n + 1 bands.
extern const StripeColouring kRgbColouring;

const StripeColouring& ColouringOf(StripeKind kind);

}  // namespace line_art
