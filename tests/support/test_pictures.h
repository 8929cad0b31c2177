// Small helpers the tests of every area share: a picture's pixels as colours,
// grey colour tables, little-endian fields of written files, the built-in
// picture and what a transform makes of a picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "line_art/stripe_transform.h"
#include "picture/picture.h"
#include "platform/canvas.h"

namespace test_support {

// Pixels top-down, left to right, as 0x00BBGGRR through the picture's own
// colour lookup (the way the transforms read them).
std::vector<platform::TColor> Colours(const picture::Picture& picture);

// A colour table of `n` greys: entry i is (i, i, i), wrapping after 255.
std::vector<picture::ColorEntry> Grey(int n);

// Little-endian fields of a file's bytes; the caller knows they are there.
std::uint16_t U16At(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint32_t U32At(std::span<const std::uint8_t> bytes, std::size_t at);

// The built-in picture as the programs read it.
picture::Picture BuiltinPicture();

using TransformFunction = void (*)(const line_art::SettingTexts&, std::int32_t, std::int32_t, const platform::TCanvas&,
                                   platform::TCanvas&);

// What a transform leaves on a working copy of `source`, as the window's
// click makes it: failure or not, whatever was drawn stays.
picture::Picture Transformed(TransformFunction transform, const picture::Picture& source,
                             const line_art::SettingTexts& fields = {});

}  // namespace test_support
