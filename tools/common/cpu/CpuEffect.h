// The effect drawn by the CPU as the plugin draws it in a host: its parameter values set in the
// order a host user sets them, its animation advanced by the same rule on every frame, and each
// frame rendered at an exact moment of effect time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "params/ParamTable.h"
#include "tools/common/cpu/CpuBackdrop.h"
#include "tools/common/effect/ParameterSettings.h"

namespace corvanecli {

class CpuEffect {
public:
    // The settings resolved against the plugin's parameters (EffectPlugin::Resolve), sent as
    // EffectPlugin::Instantiate sends them: the animation switch last, after a frame.
    explicit CpuEffect(const std::vector<ParameterSetting>& settings, int threads = 0);

    // Renders `input` into `output` at `timeNs` nanoseconds of effect time (never earlier than the
    // previous frame), as EffectInstance::Render does through the plugin.
    void Render(const CpuPicture& input, const CpuCanvas& output, int64_t timeNs);
    // The same frame in Y'CbCr, from an opaque picture's planes into the output's (see
    // CpuBackdrop::Render).
    void Render(const YuvPicture& input, const YuvCanvas& output, int64_t timeNs);

    // Holds a value as the plugin's instance holds it after a host changed it, its own answer
    // included (the Anim Type that switching the animation on picks): taken as it is, from the
    // next frame on, the animation going on from where it is. For a host that runs the plugin's
    // instance beside this one and shows frames from this one.
    void Hold(uint32_t index, float value);

    float Value(uint32_t index) const { return index < corvane::kNumTableParams ? values[index] : 0.0f; }
    std::string Name() const { return backdrop.Name(); }

private:
    void Set(const ParameterSetting& setting);
    // The settings of the frame at `timeNs`, animated, after the frames without input that the
    // plugin is shown on the way there.
    corvane::FrameSettings Advance(int64_t timeNs);
    // One frame of the plugin's frame driver: its settings, with the phase advanced to the clock.
    corvane::FrameSettings Frame();

    corvane::ParamValues values{};
    bool framesSeen = false;
    double phase = 0.0;
    int64_t clockNs = 0;
    int64_t lastClockNs = 0;
    CpuBackdrop backdrop;
};

}  // namespace corvanecli
