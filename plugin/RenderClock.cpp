/*
 * Hands a caller's clock to one effect instance; the ID must be null, which fails, or point to a
 * live CFFGLPlugin.
 */
#include "plugin/RenderClock.h"

#include "ffgl/FFGLExport.h"
#include "plugin/CorvaneBackdrop.h"

extern "C" FFGL_EXPORT uint32_t FFGL_CALL CorvaneUseRenderClock(ffgl::FFInstanceID instance, CorvaneClockFn clock,
                                                                 void* context) {
    auto* effect = dynamic_cast<corvane::CorvaneBackdrop*>(static_cast<ffgl::CFFGLPlugin*>(instance));
    if (effect == nullptr) return ffgl::kFail;
    effect->UseRenderClock(clock, context);
    return ffgl::kSuccess;
}
