/*
 * Runs the effect for the preview on one of two routes: the plugin draws into a GL render target,
 * or a CpuEffect draws into an image in memory. On both, the plugin instance holds the parameter
 * values; on the CPU route they are copied to the CpuEffect after a change. Resize must come
 * first, because it makes the instance and the output that Render, ForView and Set use without a
 * check. `revision` rises when the instance or a value changes, and `frameCount` tells ForView
 * when its texture is out of date.
 */
#include "tools/corvane-preview/app/LiveEffect.h"

#include <algorithm>

#include "host/HostGL.h"
#include "host/Plugin.h"

namespace corvanecli {

LiveEffect::LiveEffect(EffectPlugin& plugin, std::vector<ParameterSetting> settings, RendererKind renderer)
    : plugin(plugin), renderer(renderer), initial(std::move(settings)) {}

// Callers pass settings copied beforehand, since Settings() reads the very instance that is
// destroyed first here.
void LiveEffect::Instantiate(const std::vector<ParameterSetting>& settings) {
    instance.reset();  // code 19 for the old one first
    instance = plugin.Instantiate(size.width, size.height, settings);
    if (renderer == RendererKind::Cpu) {
        // The instance draws nothing, but a host has shown it frames before a user changes
        // anything, and the effect answers some changes only after a frame (the animation switch).
        const ffgl::ProcessOpenGLStruct noInput{};
        instance->Host().ProcessOpenGL(&noInput);
        cpu = std::make_unique<CpuEffect>(plugin.SettingsHeldBy(*instance));
        // Below any time from 0 on, so the next Render does not take its time for a step back and
        // rebuild the CpuEffect.
        cpuTimeNs = -1;
    }
    ++revision;
}

void LiveEffect::Resize(Size newSize) {
    const std::vector<ParameterSetting> settings = Settings();
    size = newSize;
    if (renderer == RendererKind::Gl) {
        target = std::make_unique<host::RenderTarget>(size.width, size.height);
    } else {
        frame = host::Image(size.width, size.height);
        viewTexture.reset();
        ++frameCount;
    }
    Instantiate(settings);
}

void LiveEffect::Render(const host::Image& canvas, const host::Texture* texture, int64_t timeNs) {
    if (renderer == RendererKind::Gl) {
        // Time may stand still but not run back within one instance: going from 2 s to 1 s starts
        // a new one with the same settings, while drawing 2 s again keeps it.
        if (timeNs < instance->TimeNs()) Instantiate(Settings());
        instance->Render(texture->Describe(), *target, timeNs);
        ReadEvents();
        return;
    }
    if (timeNs < cpuTimeNs) cpu = std::make_unique<CpuEffect>(Settings());
    cpu->Render({canvas.rgba.data(), canvas.width, canvas.height, CpuTexels::Rgba8},
                {frame.rgba.data(), frame.width, frame.height, CpuTexels::Rgba8}, timeNs);
    cpuTimeNs = timeNs;
    ++frameCount;
}

// The handle stays this object's and may be replaced by the next ForView or Resize. On the CPU
// route both sides must be smaller to shrink: a 1920x1080 frame is shrunk for a 960x540 view, but
// uploaded whole for a 960x1200 one.
LiveEffect::ViewTexture LiveEffect::ForView(int width, int height) {
    if (renderer == RendererKind::Gl) return {target->TextureHandle(), size.width, size.height};
    // Larger than the view: shrunk to it. As large or smaller: as it is, for the GL to enlarge.
    const bool shrinks = width > 0 && height > 0 && width < frame.width && height < frame.height;
    const int textureWidth = shrinks ? width : frame.width, textureHeight = shrinks ? height : frame.height;
    const bool sameSize = viewTexture && textureWidth == viewWidth && textureHeight == viewHeight;
    if (sameSize && viewFrame == frameCount) return {viewTexture->Handle(), viewWidth, viewHeight};
    const host::Image* picture = &frame;
    if (shrinks) {
        if (shrunk.width != width || shrunk.height != height) shrunk = host::Image(width, height);
        shrink.Run(frame, shrunk);
        picture = &shrunk;
    }
    if (sameSize) {
        glBindTexture(GL_TEXTURE_2D, viewTexture->Handle());
        // Unpack alignment is state of the whole GL context, so it is set here; RGBA rows are
        // multiples of 4 bytes and need no padding.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, picture->width, picture->height, GL_RGBA, GL_UNSIGNED_BYTE,
                        picture->rgba.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    } else {
        viewTexture = std::make_unique<host::Texture>(*picture);
        viewWidth = textureWidth;
        viewHeight = textureHeight;
    }
    viewFrame = frameCount;
    return {viewTexture->Handle(), viewWidth, viewHeight};
}

void LiveEffect::ReadOutput(host::Image& picture) const {
    if (renderer == RendererKind::Gl) {
        target->ReadInto(picture);
    } else {
        picture = frame;
    }
}

std::string LiveEffect::RendererName() const {
    if (renderer == RendererKind::Cpu) return cpu->Name();
    // glGetString gives null when no context is current, and a std::string must not be built from
    // null.
    const char* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return "the plugin through GL on " + std::string(name ? name : "an unnamed renderer");
}

float LiveEffect::Value(uint32_t index) const { return instance->Value(index); }

std::string LiveEffect::Display(uint32_t index) const { return instance->Host().Display(index).value_or(""); }

void LiveEffect::Set(uint32_t index, float value) {
    instance->Host().SetParameter(index, value);
    ReadEvents();
    Changed();
}

void LiveEffect::Reset() {
    for (const host::ParameterDescription& parameter : plugin.Parameters()) {
        if (IsHostOnly(parameter) || parameter.defaultText) continue;
        instance->Host().SetParameter(parameter.index, parameter.defaultValue);
    }
    ReadEvents();
    Changed();
}

// Copies every value, not just the one set, because the effect may have moved other parameters in
// answer. `cpu` is null on the GL route.
void LiveEffect::Changed() {
    ++revision;
    if (!cpu) return;
    for (const host::ParameterDescription& parameter : plugin.Parameters()) {
        if (!IsHostOnly(parameter) && !parameter.defaultText) cpu->Hold(parameter.index, instance->Value(parameter.index));
    }
}

std::vector<ParameterSetting> LiveEffect::Settings() const {
    return instance ? plugin.SettingsHeldBy(*instance) : initial;
}

// Moving out leaves the member empty, so a change is handed over once.
std::vector<uint32_t> LiveEffect::TakeEffectChanges() { return std::move(effectChanges); }

void LiveEffect::ReadEvents() {
    const std::optional<std::vector<host::ParameterEvent>> events = instance->Host().Events();
    if (!events) return;
    for (const host::ParameterEvent& event : *events) {
        if (!(event.flags & ffgl::kEventValue)) continue;
        // Indices are kept once, in order of first change: value events for 3, 5, 3 leave 3, 5 in
        // the list but raise `revision` three times.
        if (std::find(effectChanges.begin(), effectChanges.end(), event.index) == effectChanges.end()) {
            effectChanges.push_back(event.index);
        }
        ++revision;
    }
}

}  // namespace corvanecli
