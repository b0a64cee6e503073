#include "model/Parameters.h"

#include <cmath>

namespace model {
namespace {

// Lowered to hi if above it, then raised to lo unless above it: a value that is not a number
// ends as lo.
float Limit(float v, float lo, float hi) {
    if (v > hi) v = hi;
    return v > lo ? v : lo;
}

// The nearest integer, halves away from zero, then at most count - 1 and at least 0. A value
// that is not a number has no nearest integer; it counts as the first element, as it does for
// the ranges.
int NearestOption(float v, int count) {
    if (std::isnan(v)) return 0;
    const double nearest = std::round(static_cast<double>(v));
    if (nearest > count - 1) return count - 1;
    return nearest > 0.0 ? static_cast<int>(nearest) : 0;
}

bool On(float v) { return v >= 0.5f; }

// The easing curves, for a ping-pong value x of 0 to 1.
float Ease(int curve, float x) {
    constexpr float kPi = 3.14159265358979323846f;
    if (x > 1.0f) x = 1.0f;
    if (!(x > 0.0f)) x = 0.0f;
    switch (curve) {
        case 1: return 0.5f - 0.5f * std::cos(x * kPi);
        case 2: return x < 0.5f ? 4.0f * x * x * x : 1.0f - 0.5f * std::pow(2.0f - 2.0f * x, 3.0f);
        case 3: return x < 0.5f ? 16.0f * x * x * x * x * x : 1.0f - 0.5f * std::pow(2.0f - 2.0f * x, 5.0f);
        default: return x;
    }
}

}  // namespace

ParameterValues DefaultParameterValues() { return {0, 80, 100, 100, 0, 0, 0, 0, 1, 0, 0, 0, 25, 50, 1}; }

AnimationChoice AnimationOf(const ParameterValues& v) {
    AnimationChoice a;
    a.type = On(v[10]) ? NearestOption(v[11], 10) : 0;
    a.speed = Limit(v[12], 0.0f, 100.0f) / 100.0f * 0.5f;
    a.amount = Limit(v[13], 0.0f, 100.0f) / 100.0f;
    a.ease = NearestOption(v[14], 4);
    return a;
}

bool AnimationMatters(const AnimationChoice& animation) { return animation.type != 0 && animation.amount > 0.0f; }

Settings SettingsFromParameters(const ParameterValues& v, double phase) {
    Settings s;
    s.bgBlur = Limit(v[1], 0.0f, 100.0f) / 100.0f;
    s.bgScale = Limit(v[2], 100.0f, 300.0f) / 100.0f;
    s.bgOpacity = Limit(v[3], 0.0f, 100.0f) / 100.0f;
    s.bgOffsetX = Limit(v[4], -100.0f, 100.0f) / 100.0f;
    s.bgOffsetY = Limit(v[5], -100.0f, 100.0f) / 100.0f;
    s.bgMode = NearestOption(v[7], 3);
    s.autoBackground = On(v[8]);
    s.bgRotationCos = 1.0f;
    s.bgRotationSin = 0.0f;

    const AnimationChoice anim = AnimationOf(v);
    if (!AnimationMatters(anim)) return s;

    // Fraction of the phase, a ping-pong 0 -> 1 -> 0 over one cycle, its eased value e and the
    // swing 2e - 1 from -1 to 1.
    constexpr float kTwoPi = 6.28318530717958647692f;
    constexpr float kPi = 3.14159265358979323846f;
    const float a = anim.amount;
    const auto f = static_cast<float>(phase - std::floor(phase));
    const float t = f < 0.5f ? 2.0f * f : 2.0f - 2.0f * f;
    const float e = Ease(anim.ease, t);
    const float swing = 2.0f * e - 1.0f;
    float angle = 0.0f;
    switch (anim.type) {
        case 1: s.bgScale *= 1.0f + 0.5f * a * e; break;
        case 2:
            s.bgOffsetX += 0.5f * a * std::cos(f * kTwoPi);
            s.bgOffsetY += 0.5f * a * std::sin(f * kTwoPi);
            break;
        case 3: s.bgOffsetX += 0.6f * a * swing; break;
        case 4: s.bgOffsetY += 0.6f * a * swing; break;
        case 5:
            s.bgScale *= 1.0f + 0.4f * a * e;
            s.bgOffsetX += 0.3f * a * swing;
            s.bgOffsetY += 0.18f * a * swing;
            break;
        case 6: angle = a * 20.0f * swing * kPi / 180.0f; break;
        case 7: angle = f * kTwoPi; break;
        case 8: s.bgBlur *= 1.0f - a * e; break;
        case 9:
            s.bgBlur *= 1.0f - 0.6f * a * e;
            s.bgScale *= 1.0f + 0.3f * a * e;
            break;
    }
    s.bgRotationCos = std::cos(angle);
    s.bgRotationSin = std::sin(angle);
    return s;
}

}  // namespace model
