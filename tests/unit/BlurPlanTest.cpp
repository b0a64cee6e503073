/*
 * Pins the sizing rules behind the blur and the bounds detection: PlanBlur turns a blur amount and
 * an output size into a reduced target with one Gaussian per axis, and DetectionStride thins out
 * the samples. The tests share no state, and their rows sit on the edges where a rule changes.
 */
#include <gtest/gtest.h>

#include "render/BackdropRenderer.h"
#include "render/BlurPlan.h"

namespace corvane {
namespace {

// The sigma in output pixels is blur * outH / 10, so blur 1 at 1080 rows is 108. On a target 85
// texels wide that becomes 108 * 85 / 1920 = 4.78125, and the radius is three sigmas rounded up,
// here 15, and 32 at most.
TEST(PlanBlur, ReducedTargetAndGaussianPerAxis) {
    struct Case {
        float blur;
        int32_t outW, outH;
        int32_t w, h;
        float sigmaX, sigmaY;
        int32_t radiusX, radiusY;
    } cases[] = {
        {1.0f, 1920, 1080, 85, 48, 4.78125f, 4.8f, 15, 15},
        {0.5f, 1920, 1080, 170, 95, 4.78125f, 4.75f, 15, 15},
        {0.1f, 1920, 1080, 679, 382, 3.819f, 3.82f, 12, 12},
        {0.01f, 1920, 1080, 1920, 1080, 1.08f, 1.08f, 4, 4},
        {0.01f, 3840, 2160, 1920, 1080, 1.08f, 1.08f, 4, 4},  // d exactly 2: factor 2, not 2.83
        {1.0f, 1280, 720, 80, 45, 4.5f, 4.5f, 14, 14},
        {1.0f, 16, 4000, 8, 44, 200.0f, 4.4f, 32, 14},  // 8-texel minimum raises sigma; radius limited
    };
    for (const Case& c : cases) {
        const BlurPlan plan = PlanBlur(c.blur, c.outW, c.outH);
        SCOPED_TRACE(testing::Message() << c.outW << "x" << c.outH << " blur " << c.blur);
        EXPECT_TRUE(plan.enabled);
        EXPECT_EQ(plan.width, c.w);
        EXPECT_EQ(plan.height, c.h);
        EXPECT_NEAR(plan.sigmaX, c.sigmaX, 1e-3f);
        EXPECT_NEAR(plan.sigmaY, c.sigmaY, 1e-3f);
        EXPECT_EQ(plan.radiusX, c.radiusX);
        EXPECT_EQ(plan.radiusY, c.radiusY);
    }
}

TEST(PlanBlur, BelowHalfAPixelDoesNotBlur) {
    const BlurPlan none = PlanBlur(0.004f, 1920, 1080);  // 0.432 pixels
    EXPECT_FALSE(none.enabled);
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.radiusX, 0);
    EXPECT_FALSE(PlanBlur(0.0f, 1920, 1080).enabled);
    EXPECT_TRUE(PlanBlur(0.5f / 108.0f + 1e-6f, 1920, 1080).enabled);  // 0.5 pixels blurs
    EXPECT_TRUE(PlanBlur(1.0f, 5, 5).enabled);                              // exactly 0.5 pixels
}

// The stride is size / 512 rounded up. For 0xFFFFFE01, adding 511 first would reach 2^32 and wrap
// in 32 bits.
TEST(DetectionStride, AboutFiveHundredTwelveSamplesPerProfileFragment) {
    struct Case {
        uint32_t size;
        int32_t stride;
    } cases[] = {{1, 1}, {512, 1}, {513, 2}, {1080, 3}, {1920, 4}, {3840, 8},
                 {0xFFFFFE01u, 8388608}, {0xFFFFFFFFu, 8388608}};  // never wraps to 0
    for (const Case& c : cases) EXPECT_EQ(DetectionStride(c.size), c.stride) << c.size;
}

}  // namespace
}  // namespace corvane
