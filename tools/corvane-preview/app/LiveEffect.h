// The effect as the preview runs it: one instance at a time for the chosen output size, its
// parameters changed while frames run, as a host user changes them, and what the effect says back
// (display texts, the parameters it changes by itself).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/Frame.h"
#include "tools/common/effect/Effect.h"
#include "tools/common/cli/Arguments.h"

namespace corvanecli {

class LiveEffect {
public:
    // `settings`: what the first instance starts with (a preset, --set).
    LiveEffect(EffectPlugin& plugin, std::vector<ParameterSetting> settings);

    // A new instance and output of `size`, holding what the current one holds.
    void Resize(Size size);
    Size OutputSize() const { return size; }

    // Renders `input` into the target at `timeNs` of effect time. Time only goes forward in an
    // instance; an earlier moment (a loop, a jump back) is rendered by a new one holding the same
    // values, so that a moment looks the same however it was reached, as in corvane-render.
    void Render(const ffgl::FFGLTextureStruct& input, int64_t timeNs);
    const host::RenderTarget& Target() const { return *target; }

    const std::vector<host::ParameterDescription>& Parameters() const { return plugin.Parameters(); }
    float Value(uint32_t index) const;
    // The plugin's own text for the value (code 7); empty when it gives none.
    std::string Display(uint32_t index) const;

    // Sends a value as a host does (code 8) and reads back what the effect changed in answer.
    void Set(uint32_t index, float value);
    // Every parameter back to its default.
    void Reset();

    // The backdrop moves by itself: a still picture changes over time.
    bool Animates() const { return plugin.Animates(*instance); }

    // What a new instance or a corvane-render run needs to hold the same values.
    std::vector<ParameterSetting> Settings() const;

    // Parameters the effect changed by itself (parameter events) since the last call.
    std::vector<uint32_t> TakeEffectChanges();

    // Counts every change of value, to tell when a frame must be rendered again.
    uint64_t Revision() const { return revision; }

private:
    void Instantiate(const std::vector<ParameterSetting>& settings);
    void ReadEvents();

    EffectPlugin& plugin;
    std::vector<ParameterSetting> initial;
    Size size;
    std::unique_ptr<host::RenderTarget> target;
    std::unique_ptr<EffectInstance> instance;
    std::vector<uint32_t> effectChanges;
    uint64_t revision = 0;
};

}  // namespace corvanecli
