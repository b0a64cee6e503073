// The plugin's log: messages go to the callback that the host registered through
// SetLogCallback, or nowhere while it has registered none.
#pragma once

#include "ffgl/FFGLABI.h"

namespace ffgl {

void SetHostLogCallback(LogCallbackFn callback);
void LogToHost(const char* message);

}  // namespace ffgl
