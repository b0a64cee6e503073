// Easing curves and the time-driven change of the background settings.
#pragma once

#include <cstdint>

#include "params/FrameSettings.h"

namespace corvane {

// A curve through (0, 0), (0.5, 0.5) and (1, 1); x is limited to 0..1 first.
float EaseCurve(int32_t curve, float x);

// Changes the settings for the animation phase (in cycles; only its fractional part matters).
void ApplyAnimation(FrameSettings& settings, double phase);

}  // namespace corvane
