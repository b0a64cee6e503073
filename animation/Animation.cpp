/*
 * Turns a running phase, counted in cycles, into changes of the background's scale, offset, blur
 * and rotation. AdvancePhase moves the phase on by the frame time; ApplyAnimation folds its
 * fractional part into a rise and fall, shapes that with EaseCurve and applies it for the chosen
 * type. Scale, blur and offsets are changed relative to what the settings already hold, so a
 * second call on the same settings adds to the first.
 */
#include "animation/Animation.h"

#include <cmath>

namespace corvane {
namespace {
constexpr float kPi = 3.14159265358979323846f;
constexpr float kTwoPi = 6.28318530717958647692f;
constexpr double kMaxFrameInterval = 0.1;  // seconds
constexpr double kPhaseWrap = 1024.0;      // whole cycles

void SetRotation(FrameSettings& s, float angle) {
    s.bgRotationCos = std::cos(angle);
    s.bgRotationSin = std::sin(angle);
}
}  // namespace

float EaseCurve(int32_t curve, float x) {
    if (x > 1.0f) x = 1.0f;
    // Written as a negation so that NaN, which fails both comparisons, ends up as 0.
    if (!(x > 0.0f)) x = 0.0f;
    switch (curve) {
        case kEaseSine:
            return 0.5f - 0.5f * std::cos(x * kPi);
        case kEaseCubic:
            return x < 0.5f ? 4.0f * x * x * x : 1.0f - 0.5f * std::pow(2.0f - 2.0f * x, 3.0f);
        case kEaseQuint:
            return x < 0.5f ? 16.0f * x * x * x * x * x : 1.0f - 0.5f * std::pow(2.0f - 2.0f * x, 5.0f);
        default:
            return x;
    }
}

void ApplyAnimation(FrameSettings& s, double phase) {
    if (s.animType == kAnimOff) return;
    const float a = s.animAmount;
    if (!(a > 0.0f)) return;

    // floor() keeps the fraction positive for a negative phase too: -0.25 gives 0.75.
    const auto f = static_cast<float>(phase - std::floor(phase));
    const float t = f < 0.5f ? 2.0f * f : 2.0f - 2.0f * f;  // ping-pong 0 -> 1 -> 0
    const float e = EaseCurve(s.animEase, t);
    const float swing = 2.0f * e - 1.0f;

    // Types that do not rotate leave with this identity rotation; kSway and kSpin overwrite it
    // below.
    s.bgRotationCos = 1.0f;
    s.bgRotationSin = 0.0f;
    switch (s.animType) {
        case kZoomPulse:
            s.bgScale *= 1.0f + 0.5f * a * e;
            break;
        case kDrift: {
            // The uneased fraction goes once round a circle, so the end of a cycle meets its
            // start.
            const float theta = f * kTwoPi;
            s.bgOffsetX += 0.5f * a * std::cos(theta);
            s.bgOffsetY += 0.5f * a * std::sin(theta);
            break;
        }
        case kPanHorizontal:
            s.bgOffsetX += 0.6f * a * swing;
            break;
        case kPanVertical:
            s.bgOffsetY += 0.6f * a * swing;
            break;
        case kKenBurns:
            s.bgScale *= 1.0f + 0.4f * a * e;
            s.bgOffsetX += 0.3f * a * swing;
            s.bgOffsetY += 0.18f * a * swing;
            break;
        case kSway:
            // At amount 1 the angle runs from -20 to 20 degrees, converted to radians.
            SetRotation(s, a * 20.0f * swing * kPi / 180.0f);
            break;
        case kSpin:
            SetRotation(s, f * kTwoPi);
            break;
        case kBlurBreathe:
            s.bgBlur *= 1.0f - a * e;
            break;
        case kBreathe:
            s.bgBlur *= 1.0f - 0.6f * a * e;
            s.bgScale *= 1.0f + 0.3f * a * e;
            break;
        default:
            break;
    }
}

double AdvancePhase(double phase, double seconds, float animSpeed) {
    if (seconds > kMaxFrameInterval) seconds = kMaxFrameInterval;
    return std::fmod(phase + seconds * static_cast<double>(animSpeed), kPhaseWrap);
}

}  // namespace corvane
