// The host's parameter values turned into the settings the renderer works from: each value
// limited to its range and brought to the renderer's units, options to indices, switches to
// flags, and the background animation applied at a given phase. Written from the parameters'
// documented behaviour, independently of the plugin's own conversion.
#pragma once

#include <array>

#include "model/RenderModel.h"

namespace model {

// Parameter indices 0 to 14 as the host lists them (the labels 0, 6 and 9 are not read).
using ParameterValues = std::array<float, 15>;

// What a new instance holds.
ParameterValues DefaultParameterValues();

// The animation choices of the values, as the frame uses them.
struct AnimationChoice {
    int type = 0;        // 0 Off, 1 Zoom Pulse, 2 Drift, 3 Pan Horizontal, 4 Pan Vertical, 5 Ken Burns,
                         // 6 Sway, 7 Spin, 8 Blur Breathe, 9 Breathe; 0 while "Animation" is off
    float speed = 0.0f;  // cycles per second, 0..0.5
    float amount = 0.0f;  // 0..1
    int ease = 0;         // 0 Linear, 1 Sine, 2 Cubic, 3 Quint
};
AnimationChoice AnimationOf(const ParameterValues& values);

// True when the animation changes the frame (a type is chosen and the amount is above 0): only
// then does the picture depend on the phase.
bool AnimationMatters(const AnimationChoice& animation);

// The frame's settings for these values with the animation applied at `phase` (in cycles).
Settings SettingsFromParameters(const ParameterValues& values, double phase);

}  // namespace model
