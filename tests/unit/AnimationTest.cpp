/*
 * Checks the easing curves and the background animations against numbers worked out by hand. The
 * tests build a FrameSettings record, let ApplyAnimation change it in place for a given phase, and
 * compare the background's scale, offset, blur and rotation. One test uses a table of finished
 * results, another recomputes the formulas for each pairing of type and curve, and the last two
 * cover amounts that must change nothing and starting values that must be kept.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "animation/Animation.h"

namespace corvane {
namespace {

// Cubic at 0.25 is 4 * 0.25^3 = 0.0625 and Quint is 16 * 0.25^5 = 0.015625; at 0.75 they mirror to
// 1 minus those values. The curve numbers 17 and -1 are expected to act as Linear.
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

    // The curves must meet at 0, 0.5 and 1, so changing the curve never moves the ends or the
    // middle of an animation.
    for (int32_t curve = 0; curve <= 3; ++curve) {
        EXPECT_NEAR(EaseCurve(curve, 0.0f), 0.0f, 1e-7f) << curve;
        EXPECT_NEAR(EaseCurve(curve, 0.5f), 0.5f, 1e-6f) << curve;
        EXPECT_NEAR(EaseCurve(curve, 1.0f), 1.0f, 1e-7f) << curve;
        EXPECT_NEAR(EaseCurve(curve, 1.7f), 1.0f, 1e-7f) << "above 1 acts as 1, curve " << curve;
        EXPECT_NEAR(EaseCurve(curve, -0.2f), 0.0f, 1e-7f) << "below 0 acts as 0, curve " << curve;
        // NaN fails every comparison and can slip through a plain clamp, so it is tried on its
        // own; 0 is expected.
        EXPECT_NEAR(EaseCurve(curve, std::numeric_limits<float>::quiet_NaN()), 0.0f, 1e-7f) << curve;
    }
}

// The blur starts at 0.8 because the types that change it only scale it down, which would not show
// on a blur of 0.
FrameSettings Animated(int32_t type, float amount, int32_t ease = kEaseLinear) {
    FrameSettings s;
    s.bgBlur = 0.8f;
    s.animType = type;
    s.animAmount = amount;
    s.animEase = ease;
    return s;
}

// atan2 gives -180 to 180 degrees, so a turn of 270 would read as -90. The angles in the table
// below stay within that range.
float Degrees(const FrameSettings& s) { return std::atan2(s.bgRotationSin, s.bgRotationCos) * 180.0f / 3.14159265f; }

TEST(ApplyAnimation, EachTypeAtKnownPhases) {
    // At phase 0.25 the ping-pong is 0.5, so a linear zoom pulse gives 1 + 0.5 * 0.5 = 1.25. Sway
    // at phase 0.5 gives 0.5 * 20 = 10 degrees. Spin turns by phase * 360 whatever its amount, so
    // 0.1 still gives 90 degrees.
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
        // One radian is about 57 degrees, so the same float error looks that much larger here and
        // needs the wider tolerance.
        EXPECT_NEAR(Degrees(s), c.degrees, 1e-3f) << c.what;
    }
}

// Every type with every curve at the quarter points and off them. At phases 0.25 and 0.75 the
// ping-pong is 0.5, where all curves agree, and at 0 and 0.5 the swing is -1 and 1; the phases 0.1
// and 0.6 (ping-pong 0.2 on the way up, 0.8 on the way down) tell the curves and both halves of
// Cubic and Quint apart. The curve values are worked out by hand; the changes per type are the
// animation table's formulas, applied to a record that is not at its defaults.
TEST(ApplyAnimation, EveryTypeEveryCurveAtSeveralPhases) {
    struct Phase {
        double phase;
        float f;     // fractional part
        // The ping-pong climbs to 1 at phase 0.5 and falls back: phase 0.6 gives 2 * (1 - 0.6) =
        // 0.8, hence index 3.
        int ramp;    // index into the curve values below: ping-pong 0, 0.2, 0.5, 0.8, 1
    } phases[] = {{0.0, 0.0f, 0}, {0.1, 0.1f, 1}, {0.25, 0.25f, 2}, {0.5, 0.5f, 4}, {0.6, 0.6f, 3}, {0.75, 0.75f, 2}};
    // Curve value at ping-pong 0, 0.2, 0.5, 0.8, 1.
    //   Sine: 0.5 - 0.5 cos(0.2 pi) = 0.0954915, 0.5 - 0.5 cos(0.8 pi) = 0.9045085.
    //   Cubic: 4 * 0.2^3 = 0.032, 1 - 0.5 * 0.4^3 = 0.968. Quint: 16 * 0.2^5 = 0.00512, 1 - 0.5 * 0.4^5 = 0.99488.
    const float curveValue[4][5] = {
        {0.0f, 0.2f, 0.5f, 0.8f, 1.0f},              // Linear
        {0.0f, 0.0954915f, 0.5f, 0.9045085f, 1.0f},  // Sine
        {0.0f, 0.032f, 0.5f, 0.968f, 1.0f},          // Cubic
        {0.0f, 0.00512f, 0.5f, 0.99488f, 1.0f},      // Quint
    };
    const char* typeNames[] = {"off",  "zoom pulse", "drift", "pan horizontal", "pan vertical",
                               "ken burns", "sway", "spin", "blur breathe", "breathe"};
    constexpr float a = 0.8f;  // not 1, so that a forgotten amount shows
    // Starting values away from the defaults tell a change that multiplies or adds from one that
    // overwrites.
    constexpr float kBaseScale = 1.5f, kBaseX = 0.1f, kBaseY = -0.2f, kBaseBlur = 0.8f;
    constexpr double kPi = 3.14159265358979323846;

    // The loops count through the constants, so the types must be numbered in the order of
    // `typeNames` and the curves in the order of the rows of `curveValue`.
    for (int32_t type = kZoomPulse; type <= kBreathe; ++type)
        for (int32_t curve = kEaseLinear; curve <= kEaseQuint; ++curve)
            for (const Phase& p : phases) {
                const float e = curveValue[curve][p.ramp];
                // Stretches the eased 0 to 1 into a swing from -1 to 1, for the types that move to
                // both sides of the starting value.
                const float s = 2.0f * e - 1.0f;
                float scale = kBaseScale, x = kBaseX, y = kBaseY, blur = kBaseBlur;
                double degrees = 0.0;
                switch (type) {
                    case kZoomPulse: scale *= 1.0f + 0.5f * a * e; break;
                    case kDrift:
                        // Drift runs round a circle by the raw phase, so the curve must make no
                        // difference. At phase 0.25 the cosine is 0 and the sine 1: x stays 0.1
                        // and y becomes -0.2 + 0.4 = 0.2.
                        x += 0.5f * a * static_cast<float>(std::cos(p.f * 2.0 * kPi));
                        y += 0.5f * a * static_cast<float>(std::sin(p.f * 2.0 * kPi));
                        break;
                    case kPanHorizontal: x += 0.6f * a * s; break;
                    case kPanVertical: y += 0.6f * a * s; break;
                    case kKenBurns:
                        // At phase 0.5, where e and s are both 1, the scale is 1.5 * 1.32 = 1.98,
                        // x is 0.1 + 0.24 = 0.34 and y is -0.2 + 0.144 = -0.056.
                        scale *= 1.0f + 0.4f * a * e;
                        x += 0.3f * a * s;
                        y += 0.18f * a * s;
                        break;
                    case kSway: degrees = a * 20.0 * s; break;
                    // Neither the amount nor the curve enters: a spin has to turn evenly to join
                    // up when the phase wraps.
                    case kSpin: degrees = p.f * 360.0; break;
                    case kBlurBreathe: blur *= 1.0f - a * e; break;
                    case kBreathe:
                        blur *= 1.0f - 0.6f * a * e;
                        scale *= 1.0f + 0.3f * a * e;
                        break;
                }

                FrameSettings settings = Animated(type, a, curve);
                settings.bgScale = kBaseScale;
                settings.bgOffsetX = kBaseX;
                settings.bgOffsetY = kBaseY;
                settings.bgBlur = kBaseBlur;
                ApplyAnimation(settings, p.phase);

                SCOPED_TRACE(::testing::Message() << typeNames[type] << ", curve " << curve << ", phase " << p.phase);
                EXPECT_NEAR(settings.bgScale, scale, 2e-5f);
                EXPECT_NEAR(settings.bgOffsetX, x, 2e-5f);
                EXPECT_NEAR(settings.bgOffsetY, y, 2e-5f);
                EXPECT_NEAR(settings.bgBlur, blur, 2e-5f);
                // Comparing cosine and sine avoids the jump at 180 degrees that an angle from
                // atan2 has.
                EXPECT_NEAR(settings.bgRotationCos, std::cos(degrees * kPi / 180.0), 2e-5);
                EXPECT_NEAR(settings.bgRotationSin, std::sin(degrees * kPi / 180.0), 2e-5);
                // No animation type may touch the opacity, which stays at 1.
                EXPECT_EQ(settings.bgOpacity, 1.0f);
            }
}

TEST(ApplyAnimation, OffOrNoAmountLeavesTheRecordAlone) {
    // Zero, negative and NaN amounts all count as no animation. NaN needs its own case because a
    // test such as "amount <= 0" is false for it.
    for (FrameSettings s : {Animated(kAnimOff, 1.0f), Animated(kSpin, 0.0f), Animated(kSway, -1.0f),
                            Animated(kZoomPulse, std::numeric_limits<float>::quiet_NaN())}) {
        // An offset other than 0 shows whether the record was reset instead of left alone.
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
    // Offsets add up: 0.5 from the user plus 0.6 at the far end of the pan.
    EXPECT_NEAR(s.bgOffsetX, 1.1f, 1e-6f);

    FrameSettings z = Animated(kZoomPulse, 1.0f);
    z.bgScale = 2.0f;
    ApplyAnimation(z, 0.5);
    // Scales multiply: 2 from the user times 1.5 at the peak of the pulse, where adding 0.5 would
    // give 2.5.
    EXPECT_NEAR(z.bgScale, 3.0f, 1e-6f);
}

}  // namespace
}  // namespace corvane
