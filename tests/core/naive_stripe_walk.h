// The click of a stripe transform written the plain way, straight from its
// description: loop by loop, one Pixels read per sample and one line per
// pixel column, with its own arithmetic. The tests hold the fast code to it.
#pragma once

#include <cstdint>

#include "line_art/stripe_transform.h"
#include "platform/canvas.h"

namespace test_support {

enum class Transform { Cmy, Rgb };

void NaiveStripeWalk(Transform transform, const line_art::SettingTexts& fields, std::int32_t w, std::int32_t h,
                     const platform::TCanvas& source, platform::TCanvas& working);

}  // namespace test_support
