/*
 * Checks how raw host values become the record the renderer works from. Each case starts from the
 * table's defaults, overwrites one or two values and runs MakeFrameSettings, then compares a
 * single field through a member pointer. Together the cases fix the units (percentages become
 * fractions), the limits, and the handling of NaN and infinities, so that no host value leaves a
 * tested field outside its range.
 */
#include <gtest/gtest.h>

#include <limits>

#include "params/FrameSettings.h"

namespace corvane {
namespace {

// `value` is written last, so it wins if both indices name the same parameter. The second pair
// lets a case set a switch together with the option it governs, as the animation type needs.
FrameSettings With(ParamIndex index, float value, ParamIndex index2 = kParamGroupBackground, float value2 = 0.0f) {
    ParamValues values;
    LoadParamDefaults(values);
    values[index2] = value2;
    values[index] = value;
    return MakeFrameSettings(values);
}

TEST(MakeFrameSettings, DefaultsGiveTheDocumentedRecord) {
    ParamValues values;
    LoadParamDefaults(values);
    const FrameSettings s = MakeFrameSettings(values);
    // 0.8 has no exact binary form, so this field gets the few-ulp comparison; the other expected
    // values are exact in a float.
    EXPECT_FLOAT_EQ(s.bgBlur, 0.8f);
    EXPECT_EQ(s.bgScale, 1.0f);
    EXPECT_EQ(s.bgOpacity, 1.0f);
    EXPECT_EQ(s.bgOffsetX, 0.0f);
    EXPECT_EQ(s.bgOffsetY, 0.0f);
    EXPECT_EQ(s.bgRotationCos, 1.0f);
    EXPECT_EQ(s.bgRotationSin, 0.0f);
    EXPECT_EQ(s.bgMode, kCover);
    EXPECT_EQ(s.autoBackground, 1);
    EXPECT_EQ(s.animType, kAnimOff);
    EXPECT_EQ(s.animSpeed, 0.125f);
    EXPECT_EQ(s.animAmount, 0.5f);
    EXPECT_EQ(s.animEase, kEaseSine);
}

// NaN goes to the low end of the range and not to the default: a NaN amount gives 0 although its
// default is 0.5, and a NaN offset gives -1. Speed has its own scale, 100 becoming 0.5.
TEST(MakeFrameSettings, LimitsEveryValueToItsRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        ParamIndex index;
        float value;
        float FrameSettings::*field;
        float expected;
    } cases[] = {
        {"scale below range", kParamBgScale, 50.0f, &FrameSettings::bgScale, 1.0f},
        {"scale above range", kParamBgScale, 1000.0f, &FrameSettings::bgScale, 3.0f},
        {"scale NaN", kParamBgScale, nan, &FrameSettings::bgScale, 1.0f},
        {"x above range", kParamBgX, 150.0f, &FrameSettings::bgOffsetX, 1.0f},
        {"x below range", kParamBgX, -150.0f, &FrameSettings::bgOffsetX, -1.0f},
        {"y NaN", kParamBgY, nan, &FrameSettings::bgOffsetY, -1.0f},
        {"blur 250", kParamBgBlur, 250.0f, &FrameSettings::bgBlur, 1.0f},
        {"blur -inf", kParamBgBlur, -inf, &FrameSettings::bgBlur, 0.0f},
        {"opacity inf", kParamBgOpacity, inf, &FrameSettings::bgOpacity, 1.0f},
        {"speed negative", kParamAnimSpeed, -10.0f, &FrameSettings::animSpeed, 0.0f},
        {"speed 100", kParamAnimSpeed, 100.0f, &FrameSettings::animSpeed, 0.5f},
        {"amount NaN", kParamAnimAmount, nan, &FrameSettings::animAmount, 0.0f},
        {"blur divides by 100", kParamBgBlur, 33.0f, &FrameSettings::bgBlur, 33.0f / 100.0f},
    };
    // The comparison is exact, so 33 must really be divided by 100; multiplying by 0.01f can land
    // on a neighbouring float.
    for (const Case& c : cases) EXPECT_EQ(With(c.index, c.value).*c.field, c.expected) << c.what;
}

// Options round halves up before they are limited: 1.5 picks 2, while 2.5 rounds to 3 and is cut
// back to 2. Switches turn on at 0.5, and NaN counts as off. An animation switch below 0.5 forces
// the type to 0, whatever type was chosen.
TEST(MakeFrameSettings, OptionsAndSwitches) {
    struct Case {
        const char* what;
        FrameSettings settings;
        int32_t FrameSettings::*field;
        int32_t expected;
    } cases[] = {
        {"mode 1.5", With(kParamBgScaleMode, 1.5f), &FrameSettings::bgMode, 2},
        {"mode 2.5", With(kParamBgScaleMode, 2.5f), &FrameSettings::bgMode, 2},
        {"mode 5", With(kParamBgScaleMode, 5.0f), &FrameSettings::bgMode, 2},
        {"mode -1", With(kParamBgScaleMode, -1.0f), &FrameSettings::bgMode, 0},
        {"type 4, animation on", With(kParamAnimType, 4.0f, kParamAnimation, 1.0f), &FrameSettings::animType, 4},
        {"type 4, animation 0.49", With(kParamAnimType, 4.0f, kParamAnimation, 0.49f), &FrameSettings::animType, 0},
        {"type 4, animation 0.5", With(kParamAnimType, 4.0f, kParamAnimation, 0.5f), &FrameSettings::animType, 4},
        {"auto 0.5", With(kParamAutoBackground, 0.5f), &FrameSettings::autoBackground, 1},
        {"auto 0.4999", With(kParamAutoBackground, 0.4999f), &FrameSettings::autoBackground, 0},
        {"auto NaN", With(kParamAutoBackground, std::numeric_limits<float>::quiet_NaN()),
         &FrameSettings::autoBackground, 0},
        {"ease 7", With(kParamAnimEase, 7.0f), &FrameSettings::animEase, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(c.settings.*c.field, c.expected) << c.what;
}

}  // namespace
}  // namespace corvane
