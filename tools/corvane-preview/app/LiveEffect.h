// The effect as the preview runs it: one instance at a time for the chosen output size, its
// parameters changed while frames run, as a host user changes them, and what the effect says back
// (display texts, the parameters it changes by itself).
//
// The plugin's instance is what the controls talk to with either renderer. With the GL renderer it
// also draws, in the window's context. With the CPU renderer the tools' CPU effect draws the frames
// corvane-render writes for the same settings: made from the settings the instance holds, as the
// converter makes it, and handed every value the instance holds after a change, so that the
// plugin's own answers (the Anim Type that switching the animation on picks) are decided once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/Frame.h"
#include "tools/common/cli/Arguments.h"
#include "tools/common/cpu/CpuEffect.h"
#include "tools/common/effect/Devices.h"
#include "tools/common/effect/Effect.h"
#include "tools/corvane-preview/ui/Shrink.h"

namespace corvanecli {

class LiveEffect {
public:
    // `settings`: what the first instance starts with (a preset, --set).
    LiveEffect(EffectPlugin& plugin, std::vector<ParameterSetting> settings, RendererKind renderer);

    // A new instance and output of `size`, holding what the current one holds.
    void Resize(Size size);
    Size OutputSize() const { return size; }

    // The GL renderer draws from the canvas's texture; the CPU renderer from its pixels.
    bool DrawsFromTexture() const { return renderer == RendererKind::Gl; }

    // Renders the canvas (premultiplied, rows bottom-up; `texture` holds the same picture where
    // DrawsFromTexture()) into the output at `timeNs` of effect time. Time only goes forward in an
    // instance; an earlier moment (a loop, a jump back) is rendered by a new one holding the same
    // values, so that a moment looks the same however it was reached, as in corvane-render.
    void Render(const host::Image& canvas, const host::Texture* texture, int64_t timeNs);
    // The last frame rendered as the view shows it, `width` x `height` pixels: a texture of that
    // size or larger. The CPU renderer's frame is shrunk to that size on the CPU where it is larger
    // and uploaded, once a frame rendered; the GL renderer's is its target, as it is.
    struct ViewTexture {
        uint32_t handle = 0;
        int width = 0;
        int height = 0;
    };
    ViewTexture ForView(int width, int height);

    // The last frame rendered, at the output size (rows bottom-up).
    void ReadOutput(host::Image& frame) const;

    // What draws: "cpu (AVX2, 2 threads)", or the GL renderer that the plugin draws on.
    std::string RendererName() const;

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
    void Changed();

    EffectPlugin& plugin;
    RendererKind renderer;
    std::vector<ParameterSetting> initial;
    Size size;
    std::unique_ptr<EffectInstance> instance;
    std::vector<uint32_t> effectChanges;
    uint64_t revision = 0;

    // The GL renderer's output.
    std::unique_ptr<host::RenderTarget> target;

    // The CPU renderer's: the effect, the moment of its last frame, the frame, and the frame as
    // the view shows it, on the CPU and in a texture, with the frame it was made from.
    std::unique_ptr<CpuEffect> cpu;
    int64_t cpuTimeNs = -1;
    host::Image frame;
    uint64_t frameCount = 0;
    Shrink shrink;
    host::Image shrunk;
    std::unique_ptr<host::Texture> viewTexture;
    int viewWidth = 0, viewHeight = 0;
    uint64_t viewFrame = 0;
};

}  // namespace corvanecli
