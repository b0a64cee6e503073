// Base class of an FFGL effect instance. plugMain turns the host's function codes
// into these virtual operations; an effect overrides what it needs.
#pragma once

#include "ffgl/FFGLPluginManager.h"

namespace ffgl {

class CFFGLPlugin : public CFFGLPluginManager {
public:
    // The flag is the answer to capability 16 (top-left texture orientation).
    explicit CFFGLPlugin(bool supportTopLeftTextureOrientation);
    ~CFFGLPlugin() override;

    virtual FFResult InitGL(const FFGLViewportStruct* viewport);  // 18; the base records the viewport
    virtual FFResult DeInitGL();                                  // 19, and 18 after a failed InitGL
    virtual char* GetParameterDisplay(uint32_t index);            // 7; the base prints "%f"
    virtual FFResult SetFloatParameter(uint32_t index, float value);
    virtual FFResult SetTextParameter(uint32_t index, const char* value);
    virtual float GetFloatParameter(uint32_t index);
    virtual char* GetTextParameter(uint32_t index);
    virtual FFResult ProcessOpenGL(ProcessOpenGLStruct* frame);  // 17
    virtual FFResult SetTime(double seconds);
    virtual FFResult SetBeatInfo(const void* beatInfo);
    virtual FFResult SetHostInfo(const void* hostInfo);
    virtual FFResult SetSampleRate(uint32_t sampleRate);
    virtual FFResult GetInputStatus(uint32_t inputIndex);  // 16
    virtual const char* GetShortName();                    // 33
    virtual FFResult Connect();
    virtual FFResult Disconnect();
    virtual FFResult Resize(const FFGLViewportStruct* viewport);

    bool SupportsTopLeftTextureOrientation() const { return topLeftTextureOrientation; }
    bool IsConnected() const { return connected; }
    void SetConnected(bool value) { connected = value; }

protected:
    FFGLViewportStruct currentViewport{};

private:
    bool topLeftTextureOrientation;
    bool connected = false;
    char displayText[17] = {};
};

}  // namespace ffgl
