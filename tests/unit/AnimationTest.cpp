#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "animation/Animation.h"

namespace corvane {
namespace {

TEST(EaseCurve, KnownValuesAndLimits) {
    struct Case {
        int32_t curve;
        float x;
        float expected;
    } cases[] = {
        {kEaseSine, 0.25f, 0.1464466f},  {kEaseCubic, 0.25f, 0.0625f},   {kEaseQuint, 0.25f, 0.015625f},
        {kEaseCubic, 0.75f, 0.9375f},    {kEaseQuint, 0.75f, 0.984375f}, {kEaseLinear, 0.3f, 0.3f},
        {17, 0.3f, 0.3f},                {-1, 0.7f, 0.7f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(EaseCurve(c.curve, c.x), c.expected, 1e-6f) << "curve " << c.curve << " x " << c.x;

    for (int32_t curve = 0; curve <= 3; ++curve) {
        EXPECT_NEAR(EaseCurve(curve, 0.0f), 0.0f, 1e-7f) << curve;
        EXPECT_NEAR(EaseCurve(curve, 0.5f), 0.5f, 1e-6f) << curve;
        EXPECT_NEAR(EaseCurve(curve, 1.0f), 1.0f, 1e-7f) << curve;
        EXPECT_NEAR(EaseCurve(curve, 1.7f), 1.0f, 1e-7f) << "above 1 acts as 1, curve " << curve;
        EXPECT_NEAR(EaseCurve(curve, -0.2f), 0.0f, 1e-7f) << "below 0 acts as 0, curve " << curve;
        EXPECT_NEAR(EaseCurve(curve, std::numeric_limits<float>::quiet_NaN()), 0.0f, 1e-7f) << curve;
    }
}

FrameSettings Animated(int32_t type, float amount, int32_t ease = kEaseLinear) {
    FrameSettings s;
    s.bgBlur = 0.8f;
    s.animType = type;
    s.animAmount = amount;
    s.animEase = ease;
    return s;
}

float Degrees(const FrameSettings& s) { return std::atan2(s.bgRotationSin, s.bgRotationCos) * 180.0f / 3.14159265f; }

TEST(ApplyAnimation, EachTypeAtKnownPhases) {
    struct Case {
        const char* what;
        int32_t type;
        float amount;
        int32_t ease;
        double phase;
        float scale, offsetX, offsetY, blur, degrees;
    } cases[] = {
        {"zoom pulse 0", kZoomPulse, 1, kEaseLinear, 0.0, 1.0f, 0, 0, 0.8f, 0},
        {"zoom pulse 0.25", kZoomPulse, 1, kEaseLinear, 0.25, 1.25f, 0, 0, 0.8f, 0},
        {"zoom pulse 0.5", kZoomPulse, 1, kEaseLinear, 0.5, 1.5f, 0, 0, 0.8f, 0},
        {"zoom pulse 0.75", kZoomPulse, 1, kEaseLinear, 0.75, 1.25f, 0, 0, 0.8f, 0},
        {"zoom pulse 1.0", kZoomPulse, 1, kEaseLinear, 1.0, 1.0f, 0, 0, 0.8f, 0},
        {"pan h 0 quint", kPanHorizontal, 1, kEaseQuint, 0.0, 1, -0.6f, 0, 0.8f, 0},
        {"pan h 0.5 cubic", kPanHorizontal, 1, kEaseCubic, 0.5, 1, 0.6f, 0, 0.8f, 0},
        {"pan h 0.25 linear", kPanHorizontal, 1, kEaseLinear, 0.25, 1, 0.0f, 0, 0.8f, 0},
        {"pan v 0.5", kPanVertical, 0.5f, kEaseSine, 0.5, 1, 0, 0.3f, 0.8f, 0},
        {"drift 0", kDrift, 1, kEaseSine, 0.0, 1, 0.5f, 0, 0.8f, 0},
        {"drift 0.25", kDrift, 1, kEaseQuint, 0.25, 1, 0, 0.5f, 0.8f, 0},
        {"ken burns 0.5", kKenBurns, 1, kEaseLinear, 0.5, 1.4f, 0.3f, 0.18f, 0.8f, 0},
        {"sway 0.5", kSway, 0.5f, kEaseSine, 0.5, 1, 0, 0, 0.8f, 10.0f},
        {"sway 0", kSway, 0.5f, kEaseSine, 0.0, 1, 0, 0, 0.8f, -10.0f},
        {"spin 0.25", kSpin, 0.1f, kEaseCubic, 0.25, 1, 0, 0, 0.8f, 90.0f},
        {"blur breathe 0.5", kBlurBreathe, 1, kEaseSine, 0.5, 1, 0, 0, 0.0f, 0},
        {"breathe 0.5", kBreathe, 1, kEaseSine, 0.5, 1.3f, 0, 0, 0.8f * 0.4f, 0},
        {"negative phase keeps its fraction", kZoomPulse, 1, kEaseLinear, -4.75, 1.25f, 0, 0, 0.8f, 0},
        {"phase past 1024 wraps smoothly", kZoomPulse, 1, kEaseLinear, 1023.25, 1.25f, 0, 0, 0.8f, 0},
    };
    for (const Case& c : cases) {
        FrameSettings s = Animated(c.type, c.amount, c.ease);
        ApplyAnimation(s, c.phase);
        EXPECT_NEAR(s.bgScale, c.scale, 1e-5f) << c.what;
        EXPECT_NEAR(s.bgOffsetX, c.offsetX, 1e-5f) << c.what;
        EXPECT_NEAR(s.bgOffsetY, c.offsetY, 1e-5f) << c.what;
        EXPECT_NEAR(s.bgBlur, c.blur, 1e-5f) << c.what;
        EXPECT_NEAR(Degrees(s), c.degrees, 1e-3f) << c.what;
    }
}

TEST(ApplyAnimation, OffOrNoAmountLeavesTheRecordAlone) {
    for (FrameSettings s : {Animated(kAnimOff, 1.0f), Animated(kSpin, 0.0f), Animated(kSway, -1.0f),
                            Animated(kZoomPulse, std::numeric_limits<float>::quiet_NaN())}) {
        s.bgOffsetX = 0.25f;
        const FrameSettings before = s;
        ApplyAnimation(s, 0.3);
        EXPECT_EQ(s.bgScale, before.bgScale);
        EXPECT_EQ(s.bgOffsetX, before.bgOffsetX);
        EXPECT_EQ(s.bgBlur, before.bgBlur);
        EXPECT_EQ(s.bgRotationCos, 1.0f);
        EXPECT_EQ(s.bgRotationSin, 0.0f);
    }
}

TEST(ApplyAnimation, AddsToWhatTheUserSet) {
    FrameSettings s = Animated(kPanHorizontal, 1.0f);
    s.bgOffsetX = 0.5f;
    s.bgScale = 2.0f;
    ApplyAnimation(s, 0.5);
    EXPECT_NEAR(s.bgOffsetX, 1.1f, 1e-6f);

    FrameSettings z = Animated(kZoomPulse, 1.0f);
    z.bgScale = 2.0f;
    ApplyAnimation(z, 0.5);
    EXPECT_NEAR(z.bgScale, 3.0f, 1e-6f);
}

}  // namespace
}  // namespace corvane
