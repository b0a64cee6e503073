/*
 * Turns stored parameter values into one frame's settings: sliders are limited and scaled, options
 * become indices and switches become 0 or 1. SetParamValue keeps numbers as given, so this is
 * where out-of-range values are caught. The stored values stay untouched.
 */
#include "params/FrameSettings.h"

namespace corvane {
namespace {

// Lowered to hi first, then raised to lo unless above it: a value that is not a number ends as lo.
float Limit(float value, float lo, float hi) {
    if (value > hi) value = hi;
    if (!(value > lo)) value = lo;
    return value;
}

int32_t OptionIndex(const ParamValues& values, ParamIndex index) {
    return NearestOptionIndex(values[index], static_cast<int32_t>(GetParamDescriptor(index).options.size()));
}

bool IsOn(float value) { return value >= 0.5f; }

}  // namespace

FrameSettings MakeFrameSettings(const ParamValues& values) {
    FrameSettings s;
    s.bgBlur = Limit(values[kParamBgBlur], 0.0f, 100.0f) / 100.0f;
    s.bgScale = Limit(values[kParamBgScale], 100.0f, 300.0f) / 100.0f;
    s.bgOpacity = Limit(values[kParamBgOpacity], 0.0f, 100.0f) / 100.0f;
    s.bgOffsetX = Limit(values[kParamBgX], -100.0f, 100.0f) / 100.0f;
    s.bgOffsetY = Limit(values[kParamBgY], -100.0f, 100.0f) / 100.0f;
    s.bgMode = OptionIndex(values, kParamBgScaleMode);
    s.bgRotationCos = 1.0f;
    s.bgRotationSin = 0.0f;
    s.autoBackground = IsOn(values[kParamAutoBackground]) ? 1 : 0;
    // The switch wins over the chosen type, which stays stored for when it is switched on again.
    s.animType = IsOn(values[kParamAnimation]) ? OptionIndex(values, kParamAnimType) : kAnimOff;
    // The default 25 gives 0.25 * 0.5 = 0.125 cycles per second, one cycle in 8 seconds.
    s.animSpeed = Limit(values[kParamAnimSpeed], 0.0f, 100.0f) / 100.0f * 0.5f;
    s.animAmount = Limit(values[kParamAnimAmount], 0.0f, 100.0f) / 100.0f;
    s.animEase = OptionIndex(values, kParamAnimEase);
    return s;
}

}  // namespace corvane
