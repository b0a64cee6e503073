/*
 * Supplies the default behaviour of an effect instance. Optional notifications such as time, beat
 * or connection succeed without doing anything, while setting a parameter or drawing fails until a
 * derived class overrides it. InitGL and Resize share the stored viewport, which derived classes
 * can read.
 */
#include "ffgl/FFGLPlugin.h"

#include <cstdio>

namespace ffgl {

CFFGLPlugin::CFFGLPlugin(bool supportTopLeftTextureOrientation)
    : topLeftTextureOrientation(supportTopLeftTextureOrientation) {}

CFFGLPlugin::~CFFGLPlugin() = default;

FFResult CFFGLPlugin::InitGL(const FFGLViewportStruct* viewport) {
    if (viewport == nullptr) return kFail;
    // The structure is copied, so the caller's need not outlive the call.
    currentViewport = *viewport;
    return kSuccess;
}

FFResult CFFGLPlugin::DeInitGL() { return kSuccess; }

char* CFFGLPlugin::GetParameterDisplay(uint32_t index) {
    // The value comes through the virtual getter, so 0.5 prints as "0.500000". Longer text is cut
    // to 16 characters, and the next call overwrites the buffer.
    std::snprintf(displayText, sizeof displayText, "%f", static_cast<double>(GetFloatParameter(index)));
    return displayText;
}

FFResult CFFGLPlugin::SetFloatParameter(uint32_t, float) { return kFail; }
FFResult CFFGLPlugin::SetTextParameter(uint32_t, const char*) { return kFail; }
float CFFGLPlugin::GetFloatParameter(uint32_t) { return 0.0f; }
char* CFFGLPlugin::GetTextParameter(uint32_t) { return nullptr; }
FFResult CFFGLPlugin::ProcessOpenGL(ProcessOpenGLStruct*) { return kFail; }
FFResult CFFGLPlugin::SetTime(double) { return kSuccess; }
FFResult CFFGLPlugin::SetBeatInfo(const void*) { return kSuccess; }
FFResult CFFGLPlugin::SetHostInfo(const void*) { return kSuccess; }
FFResult CFFGLPlugin::SetSampleRate(uint32_t) { return kSuccess; }

FFResult CFFGLPlugin::GetInputStatus(uint32_t inputIndex) {
    // With two inputs, indexes 0 and 1 give 1 and index 2 gives kFail.
    return inputIndex < GetMaxInputs() ? 1u : kFail;  // 1: input in use
}

const char* CFFGLPlugin::GetShortName() { return nullptr; }
FFResult CFFGLPlugin::Connect() { return kSuccess; }
FFResult CFFGLPlugin::Disconnect() { return kSuccess; }

FFResult CFFGLPlugin::Resize(const FFGLViewportStruct* viewport) {
    if (viewport == nullptr) return kFail;
    currentViewport = *viewport;
    return kSuccess;
}

}  // namespace ffgl
