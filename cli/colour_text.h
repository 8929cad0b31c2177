// Colours as people write them on a command line: #rrggbb (or #rgb),
// rgb(r, g, b) and the CSS colour names.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace cli {

struct Rgb {
  std::uint8_t red = 0, green = 0, blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The colour `text` names: "#1ec85a", "#fff", "rgb(30, 200, 90)" (channels
// 0 to 255) or one of the 148 CSS names, letters in any case; nullopt for
// anything else.
std::optional<Rgb> ParseColour(std::string_view text);

}  // namespace cli
