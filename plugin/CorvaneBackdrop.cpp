#include "plugin/CorvaneBackdrop.h"

#include <chrono>
#include <cmath>

#include "animation/Animation.h"
#include "ffgl/FFGLLog.h"
#include "params/FrameSettings.h"

namespace corvane {
namespace {
constexpr double kMaxFrameInterval = 0.1;  // seconds; a pause resumes the animation where it stopped
constexpr double kPhaseWrap = 1024.0;      // whole cycles, so the wrap never shows
bool IsOn(float value) { return value >= 0.5f; }  // false for a value that is not a number
}  // namespace

int64_t SystemClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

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
    const float before = paramValues[index];
    paramValues[index] = value;
    // Switching the animation on after the first frame starts it with a visible motion.
    if (index == kParamAnimation && frameProcessed && !IsOn(before) && IsOn(value)) {
        paramValues[kParamAnimType] = static_cast<float>(kZoomPulse);
        RaiseParamEvent(kParamAnimType, ffgl::kEventValue);
    }
    return ffgl::kSuccess;
}

float CorvaneBackdrop::GetFloatParameter(uint32_t index) {
    return index < kNumTableParams ? paramValues[index] : 0.0f;
}

ffgl::FFResult CorvaneBackdrop::ProcessOpenGL(ffgl::ProcessOpenGLStruct* frame) {
    frameProcessed = true;
    if (frame == nullptr || frame->numInputTextures == 0 || frame->inputTextures == nullptr) return ffgl::kFail;
    const ffgl::FFGLTextureStruct* input = frame->inputTextures[0];
    if (input == nullptr || input->Width == 0 || input->Height == 0) return ffgl::kFail;

    FrameSettings settings = MakeFrameSettings(paramValues);

    const int64_t now = ReadClock();
    double dt = static_cast<double>(now - lastClockNs) / 1e9;
    lastClockNs = now;
    if (dt > kMaxFrameInterval) dt = kMaxFrameInterval;
    animPhase = std::fmod(animPhase + dt * static_cast<double>(settings.animSpeed), kPhaseWrap);

    ApplyAnimation(settings, animPhase);
    renderer.Render(*input, settings);
    return ffgl::kSuccess;
}

}  // namespace corvane
