/*
 * Connects the host's calls to one effect instance: parameter calls fill a value array, the GL
 * calls build and free the renderer, and each frame draws. A frame turns the values into settings,
 * advances the animation phase by the time since the last clock reading, lets the animation change
 * the settings and passes them to the renderer. The phase and the last reading carry over between
 * frames, so speed changes affect only the time that follows.
 */
#include "plugin/CorvaneBackdrop.h"

#include <chrono>

#include "animation/Animation.h"
#include "ffgl/FFGLLog.h"
#include "params/FrameSettings.h"

namespace corvane {
int64_t SystemClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Here `clock` means the parameter; the member of that name is declared after lastClockNs and is
// still unset when the first reading is taken.
CorvaneBackdrop::CorvaneBackdrop(ClockFn clock) : CFFGLPlugin(false), lastClockNs(clock()), clock(clock) {
    LoadParamDefaults(paramValues);
    SetMinInputs(1);
    SetMaxInputs(1);
    RegisterParams(*this);
    ffgl::LogToHost("Created Corvane Backdrop effect");
}

CorvaneBackdrop::~CorvaneBackdrop() = default;

ffgl::FFResult CorvaneBackdrop::CreateInstance(ffgl::CFFGLPlugin** instance) {
    *instance = new CorvaneBackdrop();
    return ffgl::kSuccess;
}

void CorvaneBackdrop::UseRenderClock(CorvaneClockFn newClock, void* context) {
    renderClock = newClock;
    renderClockContext = context;
    // Clocks may have different origins, so the old reading cannot be subtracted from a new one.
    lastClockNs = ReadClock();
}

ffgl::FFResult CorvaneBackdrop::InitGL(const ffgl::FFGLViewportStruct* viewport) {
    if (viewport == nullptr) return ffgl::kFail;
    if (!renderer.Create()) {
        DeInitGL();
        return ffgl::kFail;
    }
    return CFFGLPlugin::InitGL(viewport);
}

ffgl::FFResult CorvaneBackdrop::DeInitGL() {
    renderer.Release();
    return ffgl::kSuccess;
}

char* CorvaneBackdrop::GetParameterDisplay(uint32_t index) {
    // Standard parameters show their value through the host's own slider.
    static char emptyText[16] = {};
    if (index < kNumTableParams && GetParamDescriptor(index).kind == ParamKind::Standard) return emptyText;
    return CFFGLPlugin::GetParameterDisplay(index);
}

ffgl::FFResult CorvaneBackdrop::SetFloatParameter(uint32_t index, float value) {
    if (index == kParamAbout) return ffgl::kSuccess;
    if (index >= kNumTableParams) return ffgl::kFail;
    // Switching the animation on after the first frame starts it with a visible motion.
    if (SetParamValue(paramValues, index, value, frameProcessed)) RaiseParamEvent(kParamAnimType, ffgl::kEventValue);
    return ffgl::kSuccess;
}

float CorvaneBackdrop::GetFloatParameter(uint32_t index) {
    return index < kNumTableParams ? paramValues[index] : 0.0f;
}

ffgl::FFResult CorvaneBackdrop::ProcessOpenGL(ffgl::ProcessOpenGLStruct* frame) {
    // Set before the input checks, so a rejected frame also counts as seen.
    frameProcessed = true;
    if (frame == nullptr || frame->numInputTextures == 0 || frame->inputTextures == nullptr) return ffgl::kFail;
    const ffgl::FFGLTextureStruct* input = frame->inputTextures[0];
    if (input == nullptr || input->Width == 0 || input->Height == 0) return ffgl::kFail;

    // A copy for this frame: the animation changes it without touching the host's parameters.
    FrameSettings settings = MakeFrameSettings(paramValues);

    const int64_t now = ReadClock();
    // Subtracted as integers first, because a double cannot hold present-day nanosecond times
    // exactly.
    const double dt = static_cast<double>(now - lastClockNs) / 1e9;
    lastClockNs = now;
    animPhase = AdvancePhase(animPhase, dt, settings.animSpeed);

    ApplyAnimation(settings, animPhase);
    renderer.Render(*input, settings);
    return ffgl::kSuccess;
}

}  // namespace corvane
