/*
 * Holds one callback shared by all instances; registering replaces it, and null messages are
 * dropped.
 */
#include "ffgl/FFGLLog.h"

namespace ffgl {
namespace {
LogCallbackFn hostLogCallback = nullptr;
}

void SetHostLogCallback(LogCallbackFn callback) { hostLogCallback = callback; }

void LogToHost(const char* message) {
    if (hostLogCallback != nullptr && message != nullptr) hostLogCallback(message);
}

}  // namespace ffgl
