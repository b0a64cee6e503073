// The model's parameter conversion against values worked out by hand.
#include "model/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace model;

namespace {

// Every comparison with it is false, which is what the conversion's handling of invalid values
// rests on.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The defaults with some values replaced, as pairs of parameter index and host value. Indices are
// not checked and must be 0 to 14; if one is repeated, the last pair wins.
ParameterValues With(std::initializer_list<std::pair<int, float>> changes) {
    ParameterValues v = DefaultParameterValues();
    for (const auto& [index, value] : changes) v[size_t(index)] = value;
    return v;
}

TEST(Parameters, DefaultsAndLimits) {
    // The phase of 0.3 must leave no trace, as the animation switch, index 10, is off by default.
    const Settings d = SettingsFromParameters(DefaultParameterValues(), 0.3);
    EXPECT_FLOAT_EQ(d.bgBlur, 0.8f);
    EXPECT_FLOAT_EQ(d.bgScale, 1.0f);
    EXPECT_FLOAT_EQ(d.bgOpacity, 1.0f);
    EXPECT_EQ(d.bgOffsetX, 0.0f);
    EXPECT_EQ(d.bgMode, 0);
    EXPECT_TRUE(d.autoBackground);
    EXPECT_EQ(d.bgRotationCos, 1.0f);
    EXPECT_EQ(d.bgRotationSin, 0.0f);
    const AnimationChoice a = AnimationOf(DefaultParameterValues());
    EXPECT_EQ(a.type, 0);
    // Speed 25 of 100, times the top rate of 0.5 cycles per second. The choices are filled in even
    // while the type is 0.
    EXPECT_FLOAT_EQ(a.speed, 0.125f);
    EXPECT_FLOAT_EQ(a.amount, 0.5f);
    EXPECT_EQ(a.ease, 1);

    // Scale runs from 100 to 300, so 50 ends as 100 and 1000 as 300, then both are divided by 100.
    // Not-a-number ends at the lower limit, 100, and so as 1 rather than 0.
    EXPECT_FLOAT_EQ(SettingsFromParameters(With({{2, 50}}), 0).bgScale, 1.0f);
    EXPECT_FLOAT_EQ(SettingsFromParameters(With({{2, 1000}}), 0).bgScale, 3.0f);
    EXPECT_FLOAT_EQ(SettingsFromParameters(With({{2, kNaN}}), 0).bgScale, 1.0f);
    EXPECT_FLOAT_EQ(SettingsFromParameters(With({{4, 150}}), 0).bgOffsetX, 1.0f);
    EXPECT_FLOAT_EQ(SettingsFromParameters(With({{5, -150}}), 0).bgOffsetY, -1.0f);
    EXPECT_FLOAT_EQ(SettingsFromParameters(With({{1, -std::numeric_limits<float>::infinity()}}), 0).bgBlur, 0.0f);
    EXPECT_FALSE(SettingsFromParameters(With({{8, 0.4999f}}), 0).autoBackground);
    EXPECT_TRUE(SettingsFromParameters(With({{8, 0.5f}}), 0).autoBackground);
    EXPECT_EQ(AnimationOf(With({{12, -10}})).speed, 0.0f);
}

TEST(Parameters, OptionsTakeTheNearestElement) {
    // Rounding comes before limiting: 2.5 goes away from zero to 3 and is then cut to 2, the last
    // of three modes, while -0.7 goes to -1 and is raised to 0.
    const struct {
        float value;
        int mode;
    } cases[] = {{1.5f, 2}, {2.5f, 2}, {5.0f, 2}, {-1.0f, 0}, {-0.7f, 0}, {0.49f, 0}, {kNaN, 0}};
    for (const auto& c : cases) EXPECT_EQ(SettingsFromParameters(With({{7, c.value}}), 0).bgMode, c.mode) << c.value;
    EXPECT_EQ(AnimationOf(With({{14, 7.0f}})).ease, 3);
    EXPECT_EQ(AnimationOf(With({{10, 1}, {11, 4}})).type, 4);
    EXPECT_EQ(AnimationOf(With({{10, 0.49f}, {11, 4}})).type, 0);
    EXPECT_EQ(AnimationOf(With({{10, 0.5f}, {11, 4}})).type, 4);
}

TEST(Parameters, AnimationAtAPhase) {
    const double kPi = 3.14159265358979323846;
    // Sway at amount 50: -10 degrees at phase 0, +10 at phase 0.5.
    const Settings sway0 = SettingsFromParameters(With({{10, 1}, {11, 6}, {13, 50}}), 0.0);
    // Phase 0 gives an eased value of 0 and a swing of -1, so the angle is 0.5 * 20 * -1 = -10
    // degrees. At phase 0.5 the swing is 1. The easing curves agree at both ends, so the default
    // Sine does not matter here.
    EXPECT_NEAR(sway0.bgRotationCos, std::cos(-10 * kPi / 180), 1e-6);
    EXPECT_NEAR(sway0.bgRotationSin, std::sin(-10 * kPi / 180), 1e-6);
    const Settings sway5 = SettingsFromParameters(With({{10, 1}, {11, 6}, {13, 50}}), 0.5);
    EXPECT_NEAR(sway5.bgRotationSin, std::sin(10 * kPi / 180), 1e-6);
    // Ken Burns at amount 100, linear: at phase 0 no zoom and the pan at its start (-0.3, -0.18);
    // at phase 0.25 zoom 1.2 and the pan in the middle.
    const Settings kb0 = SettingsFromParameters(With({{10, 1}, {11, 5}, {13, 100}, {14, 0}}), 0.0);
    EXPECT_FLOAT_EQ(kb0.bgScale, 1.0f);
    EXPECT_FLOAT_EQ(kb0.bgOffsetX, -0.3f);
    EXPECT_FLOAT_EQ(kb0.bgOffsetY, -0.18f);
    const Settings kb25 = SettingsFromParameters(With({{10, 1}, {11, 5}, {13, 100}, {14, 0}}), 0.25);
    // Phase 0.25 is halfway up the ping-pong: the eased value is 0.5, the zoom 1 + 0.4 * 0.5 = 1.2
    // and the swing 0.
    EXPECT_FLOAT_EQ(kb25.bgScale, 1.2f);
    EXPECT_NEAR(kb25.bgOffsetY, 0.0f, 1e-7f);
    // Breathe at amount 100, phase 0.5: blur times 0.4, scale times 1.3.
    const Settings breathe = SettingsFromParameters(With({{10, 1}, {11, 9}, {13, 100}}), 0.5);
    // The ping-pong peaks at phase 0.5 with an eased value of 1: the factors are 1 - 0.6 and 1 +
    // 0.3, and the default blur of 0.8 becomes 0.32.
    EXPECT_FLOAT_EQ(breathe.bgBlur, 0.8f * 0.4f);
    EXPECT_FLOAT_EQ(breathe.bgScale, 1.3f);
    // Drift at phase 0.25: the centre a quarter turn round, up by half the amount.
    const Settings drift = SettingsFromParameters(With({{10, 1}, {11, 2}, {13, 100}}), 0.25);
    // Drift takes the phase directly, without easing. The cosine of a quarter turn is not exactly
    // 0 in float, hence the tolerance.
    EXPECT_NEAR(drift.bgOffsetX, 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(drift.bgOffsetY, 0.5f);
    // No amount, or the switch off: nothing moves whatever the phase.
    EXPECT_FALSE(AnimationMatters(AnimationOf(With({{10, 1}, {11, 7}, {13, 0}}))));
    EXPECT_FALSE(AnimationMatters(AnimationOf(With({{10, 0}, {11, 7}, {13, 50}}))));
    // Spin's angle does not depend on the amount, so a quarter turn would give a sine of 1. Only
    // the early return for an animation that does not matter keeps it at 0.
    EXPECT_EQ(SettingsFromParameters(With({{10, 1}, {11, 7}, {13, 0}}), 0.25).bgRotationSin, 0.0f);
}

}  // namespace
