// The frame's blur decision: whether to blur, the reduced target's size and the
// Gaussian per axis, in target texels.
#pragma once

#include <cstdint>

namespace corvane {

struct BlurPlan {
    bool enabled = false;
    int32_t width = 0;   // at least 8 when enabled
    int32_t height = 0;
    float sigmaX = 0.0f;
    float sigmaY = 0.0f;
    int32_t radiusX = 0;  // 1..32 when enabled
    int32_t radiusY = 0;
};

BlurPlan PlanBlur(float bgBlur, int32_t outWidth, int32_t outHeight);

}  // namespace corvane
