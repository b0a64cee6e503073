// One frame's settings: the parameter values limited to their ranges and brought
// to the units the renderer works in.
#pragma once

#include <cstdint>

#include "params/ParamTable.h"

namespace corvane {

struct FrameSettings {
    float bgBlur = 0.0f;         // 0..1; at 1 the blur's deviation is a tenth of the output height
    float bgScale = 1.0f;        // extra zoom on top of the fit
    float bgOpacity = 1.0f;      // 0..1
    float bgOffsetX = 0.0f;      // -1..1 of half the output width, positive to the right
    float bgOffsetY = 0.0f;      // -1..1 of half the output height, positive upwards
    float bgRotationCos = 1.0f;  // rotation of the background about its centre
    float bgRotationSin = 0.0f;
    int32_t bgMode = kCover;  // BgScaleMode
    int32_t autoBackground = 1;
    int32_t animType = kAnimOff;  // AnimType
    float animSpeed = 0.0f;       // phase units (cycles) per second, 0..0.5
    float animAmount = 0.0f;      // 0..1
    int32_t animEase = kEaseSine;  // AnimEase
};

FrameSettings MakeFrameSettings(const ParamValues& values);

}  // namespace corvane
