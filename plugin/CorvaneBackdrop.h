// The effect: one instance for every place where the host applies it.
#pragma once

#include <cstdint>

#include "ffgl/FFGLPlugin.h"
#include "params/ParamTable.h"
#include "plugin/RenderClock.h"
#include "render/BackdropRenderer.h"

namespace corvane {

// The clock the frame driver reads: nanoseconds since an epoch, signed. The shipped
// plugin reads the system clock; tests hand in their own.
using ClockFn = int64_t (*)();
int64_t SystemClockNs();

class CorvaneBackdrop : public ffgl::CFFGLPlugin {
public:
    explicit CorvaneBackdrop(ClockFn clock = SystemClockNs);
    ~CorvaneBackdrop() override;

    ffgl::FFResult InitGL(const ffgl::FFGLViewportStruct* viewport) override;
    ffgl::FFResult DeInitGL() override;
    char* GetParameterDisplay(uint32_t index) override;
    ffgl::FFResult SetFloatParameter(uint32_t index, float value) override;
    float GetFloatParameter(uint32_t index) override;
    ffgl::FFResult ProcessOpenGL(ffgl::ProcessOpenGLStruct* frame) override;

    // Frame times from now on come from clock(context), or from the instance's own clock again
    // when `clock` is null; the next frame's interval is measured from this call.
    void UseRenderClock(CorvaneClockFn clock, void* context);

    // The frame driver's state, for tests.
    bool FrameProcessed() const { return frameProcessed; }
    double AnimPhase() const { return animPhase; }
    int64_t LastClockNs() const { return lastClockNs; }
    void SetAnimPhase(double phase) { animPhase = phase; }

    static ffgl::FFResult CreateInstance(ffgl::CFFGLPlugin** instance);

private:
    ParamValues paramValues;
    BackdropRenderer renderer;
    bool frameProcessed = false;
    double animPhase = 0.0;
    int64_t lastClockNs;
    ClockFn clock;
    CorvaneClockFn renderClock = nullptr;
    void* renderClockContext = nullptr;

    int64_t ReadClock() const { return renderClock ? renderClock(renderClockContext) : clock(); }
};

}  // namespace corvane
