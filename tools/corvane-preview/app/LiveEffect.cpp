#include "tools/corvane-preview/app/LiveEffect.h"

#include <algorithm>

namespace corvanecli {

LiveEffect::LiveEffect(EffectPlugin& plugin, std::vector<ParameterSetting> settings)
    : plugin(plugin), initial(std::move(settings)) {}

void LiveEffect::Instantiate(const std::vector<ParameterSetting>& settings) {
    instance.reset();  // code 19 for the old one first
    instance = plugin.Instantiate(size.width, size.height, settings);
    ++revision;
}

void LiveEffect::Resize(Size newSize) {
    const std::vector<ParameterSetting> settings = Settings();
    size = newSize;
    target = std::make_unique<host::RenderTarget>(size.width, size.height);
    Instantiate(settings);
}

void LiveEffect::Render(const ffgl::FFGLTextureStruct& input, int64_t timeNs) {
    if (timeNs < instance->TimeNs()) Instantiate(Settings());
    instance->Render(input, *target, timeNs);
    ReadEvents();
}

float LiveEffect::Value(uint32_t index) const { return instance->Value(index); }

std::string LiveEffect::Display(uint32_t index) const {
    return instance->Host().Display(index).value_or("");
}

void LiveEffect::Set(uint32_t index, float value) {
    instance->Host().SetParameter(index, value);
    ++revision;
    ReadEvents();
}

void LiveEffect::Reset() {
    for (const host::ParameterDescription& parameter : plugin.Parameters()) {
        if (IsHostOnly(parameter) || parameter.defaultText) continue;
        instance->Host().SetParameter(parameter.index, parameter.defaultValue);
    }
    ++revision;
    ReadEvents();
}

std::vector<ParameterSetting> LiveEffect::Settings() const {
    return instance ? plugin.SettingsHeldBy(*instance) : initial;
}

std::vector<uint32_t> LiveEffect::TakeEffectChanges() { return std::move(effectChanges); }

void LiveEffect::ReadEvents() {
    const std::optional<std::vector<host::ParameterEvent>> events = instance->Host().Events();
    if (!events) return;
    for (const host::ParameterEvent& event : *events) {
        if (!(event.flags & ffgl::kEventValue)) continue;
        if (std::find(effectChanges.begin(), effectChanges.end(), event.index) == effectChanges.end()) {
            effectChanges.push_back(event.index);
        }
        ++revision;
    }
}

}  // namespace corvanecli
