/*
 * Keeps an effect's parameter values and animation clock between frames and hands each picture to
 * the backdrop renderer. Settings are applied once at construction; after that, every render moves
 * the clock, turns the values into frame settings and animates them by the accumulated phase.
 * Frames share that state, so they should come in time order.
 */
#include "tools/common/cpu/CpuEffect.h"

#include "animation/Animation.h"
#include "params/FrameSettings.h"
#include "tools/common/effect/Effect.h"

namespace corvanecli {

namespace {
bool IsNamed(const ParameterSetting& setting, corvane::ParamIndex index) { return setting.index == index; }
}  // namespace

CpuEffect::CpuEffect(const std::vector<ParameterSetting>& settings, int threads) : backdrop(threads) {
    corvane::LoadParamDefaults(values);
    bool switchesAnimation = false, choosesType = false;
    for (const ParameterSetting& setting : settings) {
        if (IsNamed(setting, corvane::kParamAnimation)) {
            switchesAnimation = true;
            continue;
        }
        choosesType = choosesType || IsNamed(setting, corvane::kParamAnimType);
        Set(setting);
    }
    if (!switchesAnimation) return;
    // Must precede the animation switch: Set passes this flag on to SetParamValue.
    framesSeen = true;  // the frame without input the plugin is shown first
    for (const ParameterSetting& setting : settings) {
        if (IsNamed(setting, corvane::kParamAnimation)) Set(setting);
    }
    // A type given explicitly is set again after the switch, so it has the last word.
    if (!choosesType) return;
    for (const ParameterSetting& setting : settings) {
        if (IsNamed(setting, corvane::kParamAnimType)) Set(setting);
    }
}

void CpuEffect::Set(const ParameterSetting& setting) {
    // Text parameters (the about label) hold nothing a frame reads.
    if (setting.text || setting.index >= static_cast<uint32_t>(corvane::kNumTableParams)) return;
    corvane::SetParamValue(values, setting.index, setting.value, framesSeen);
}

// Writes the table directly, bypassing SetParamValue; an index past the table is ignored.
void CpuEffect::Hold(uint32_t index, float value) {
    if (index < static_cast<uint32_t>(corvane::kNumTableParams)) values[index] = value;
}

void CpuEffect::Render(const CpuPicture& input, const CpuCanvas& output, int64_t timeNs) {
    backdrop.Render(input, Advance(timeNs), output);
}

void CpuEffect::Render(const YuvPicture& input, const YuvCanvas& output, int64_t timeNs) {
    backdrop.Render(input, Advance(timeNs), output);
}

corvane::FrameSettings CpuEffect::Advance(int64_t timeNs) {
    // A long gap is walked in bounded steps: 2.5 steps' worth takes two here and leaves half for
    // the frame below.
    while (timeNs - clockNs > kLongestEffectStepNs) {
        clockNs += kLongestEffectStepNs;
        Frame();
    }
    // An earlier time leaves the clock alone, so the phase advances by zero.
    if (timeNs > clockNs) clockNs = timeNs;
    corvane::FrameSettings settings = Frame();
    corvane::ApplyAnimation(settings, phase);
    return settings;
}

corvane::FrameSettings CpuEffect::Frame() {
    framesSeen = true;
    const corvane::FrameSettings settings = corvane::MakeFrameSettings(values);
    phase = corvane::AdvancePhase(phase, static_cast<double>(clockNs - lastClockNs) / 1e9, settings.animSpeed);
    lastClockNs = clockNs;
    return settings;
}

}  // namespace corvanecli
