// The effect as a host drives it: the plugin binary loaded through plugMain, its parameters, and
// instances that render frames at exact moments of effect time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/Frame.h"
#include "host/Plugin.h"
#include "plugin/RenderClock.h"
#include "tools/common/effect/ParameterSettings.h"
#include "tools/common/effect/Presets.h"

namespace corvanecli {

class EffectInstance;

// The longest step of effect time a frame takes, as the effect takes it in a host after a pause; a
// longer step is made of frames that draw nothing.
constexpr int64_t kLongestEffectStepNs = 100'000'000;

// The plugin binary a tool loads when none is named: CorvaneBackdrop.so beside the running
// program (the build folder), else where the install target puts it (../lib/corvane-backdrop).
std::string DefaultPluginPath();

// The loaded plugin, initialised (code 34) on first use and deinitialised (code 2) at the end.
class EffectPlugin {
public:
    // Throws a run-time Failure when the binary does not load or describes no parameters.
    explicit EffectPlugin(const std::string& path);
    ~EffectPlugin();
    EffectPlugin(const EffectPlugin&) = delete;
    EffectPlugin& operator=(const EffectPlugin&) = delete;

    const std::vector<host::ParameterDescription>& Parameters() const { return parameters; }
    const host::Plugin& Plugin() const { return *plugin; }
    const std::string& Path() const { return path; }

    // "NAME=VALUE" texts resolved against the parameters; a usage Failure for an unknown name
    // or value. Values outside a range are limited, with a warning.
    std::vector<ParameterSetting> Resolve(const std::vector<std::string>& assignments) const;
    // The --set and --preset settings in command-line order, resolved; a mistake in a preset
    // names the preset.
    std::vector<ParameterSetting> Resolve(const std::vector<SettingSource>& sources) const;

    // A warning for settings that can never move the backdrop (an animation type chosen while the
    // animation switch is off), or nullopt.
    std::optional<std::string> StillAnimationWarning(const std::vector<ParameterSetting>& settings) const;

    // True when the instance's backdrop moves by itself (the animation runs), so that frames of a
    // still picture differ over time.
    bool Animates(const EffectInstance& instance) const;

    // The settings that give a new instance (or a run of the tools) what `instance` holds now:
    // every value apart from its default, in the parameters' order, and the animation's type
    // whenever the animation runs, as the switch alone lets the effect choose one. A type held
    // while the animation is off moves nothing and is left out.
    std::vector<ParameterSetting> SettingsHeldBy(const EffectInstance& instance) const;

    // A new instance for output of `width` x `height` (a GL context must be current), with the
    // settings sent as a host user would make them. Throws a run-time Failure when the plugin
    // refuses.
    std::unique_ptr<EffectInstance> Instantiate(int width, int height, const std::vector<ParameterSetting>& settings);

private:
    std::string path;
    std::unique_ptr<host::Plugin> plugin;
    std::vector<host::ParameterDescription> parameters;
    CorvaneUseRenderClockFn useRenderClock = nullptr;
    bool initialised = false;
};

// One instance with its own render clock: every frame is rendered at an exact moment of effect
// time, however long it takes to make.
class EffectInstance {
public:
    EffectInstance(std::unique_ptr<host::Instance> instance, CorvaneUseRenderClockFn useRenderClock);
    EffectInstance(const EffectInstance&) = delete;
    EffectInstance& operator=(const EffectInstance&) = delete;

    // Renders `input` into `target` at `timeNs` nanoseconds of effect time (never earlier than
    // the previous frame). The effect takes at most a tenth of a second of time per frame, as it
    // does in a host after a pause; a longer step is made of frames that draw nothing.
    void Render(const ffgl::FFGLTextureStruct& input, host::RenderTarget& target, int64_t timeNs);

    // The value the instance holds for a parameter (code 9).
    float Value(uint32_t index) const { return instance->GetParameter(index); }
    // The instance as a host holds it, for a host that changes parameters while frames run and
    // shows what the plugin says about them (display texts, parameter events).
    host::Instance& Host() { return *instance; }
    const host::Instance& Host() const { return *instance; }
    // The effect time of the last frame, in nanoseconds.
    int64_t TimeNs() const { return clockNs; }

private:
    static int64_t ReadClock(void* self);

    std::unique_ptr<host::Instance> instance;
    int64_t clockNs = 0;
};

// Effect time of frame `frame` at `rate` frames per second after `startNs`, in nanoseconds,
// exact to the nanosecond.
int64_t FrameTimeNs(int64_t frame, int64_t rateNum, int64_t rateDen, int64_t startNs);

}  // namespace corvanecli
