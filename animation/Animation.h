// Easing curves and the time-driven change of the background settings.
#pragma once

#include <cstdint>

#include "params/FrameSettings.h"

namespace corvane {

// A curve through (0, 0), (0.5, 0.5) and (1, 1); x is limited to 0..1 first.
float EaseCurve(int32_t curve, float x);

// Changes the settings for the animation phase (in cycles; only its fractional part matters).
void ApplyAnimation(FrameSettings& settings, double phase);

// The phase after a frame `seconds` after the one before, at `animSpeed` cycles a second: the
// step is at most a tenth of a second (a pause resumes the animation where it stopped), and the
// phase wraps at a whole number of cycles, so the wrap never shows.
double AdvancePhase(double phase, double seconds, float animSpeed);

}  // namespace corvane
