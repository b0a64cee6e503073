#include "render/BlurPlan.h"

#include <algorithm>
#include <cmath>

namespace corvane {
namespace {
// ceil(3 sigma), limited to 1..32 before the conversion so that it stays in range.
int32_t Radius(float sigma) { return static_cast<int32_t>(std::clamp(std::ceil(3.0f * sigma), 1.0f, 32.0f)); }
}  // namespace

BlurPlan PlanBlur(float bgBlur, int32_t outWidth, int32_t outHeight) {
    BlurPlan plan;
    // The deviation in output pixels: an amount of 1 is a tenth of the output height.
    const float blurPixels = (bgBlur * 0.1f) * static_cast<float>(outHeight);
    if (!(blurPixels >= 0.5f)) return plan;

    // Reduce by the smallest power of sqrt(2) that keeps the longer side within 1920 texels
    // and the deviation within about 5 texels. The small bias lets a d that lies on a power,
    // up to float error, take that power.
    float d = std::max(static_cast<float>(std::max(outWidth, outHeight)) / 1920.0f, blurPixels / 5.0f);
    if (!(d > 1.0f)) d = 1.0f;
    const float k = std::ceil(2.0f * std::log2(d) - 0.0001f);
    const float factor = std::exp2(k / 2.0f);

    plan.width = std::max<int32_t>(8, static_cast<int32_t>(std::lround(static_cast<float>(outWidth) / factor)));
    plan.height = std::max<int32_t>(8, static_cast<int32_t>(std::lround(static_cast<float>(outHeight) / factor)));
    plan.sigmaX = (static_cast<float>(plan.width) * blurPixels) / static_cast<float>(outWidth);
    plan.sigmaY = (static_cast<float>(plan.height) * blurPixels) / static_cast<float>(outHeight);
    plan.radiusX = Radius(plan.sigmaX);
    plan.radiusY = Radius(plan.sigmaY);
    plan.enabled = true;
    return plan;
}

}  // namespace corvane
