// The render clock: for programs that render a clip frame by frame instead of live.
//
// A live host shows frames as they come, so the effect animates by the system clock. A renderer
// that writes a clip wants frame k to show the effect at exactly k / fps seconds, however long
// each frame takes to make. It gives an instance its own clock through this export. FFGL hosts
// never call it; an instance that is not given a clock follows the system clock, as every host
// expects (and capability 5, set time, stays unsupported).
#pragma once

#include <cstdint>

#include "ffgl/FFGLABI.h"

extern "C" {

// Nanoseconds since any fixed origin.
using CorvaneClockFn = int64_t (*)(void* context);

// From this call on, `instance` (an ID answered by code 18) reads its frame times from
// clock(context); the interval of its next frame is measured from the clock's reading at this
// call. A null clock goes back to the system clock. Answers success (0), or failure (all 32 bits
// set) for a null instance.
using CorvaneUseRenderClockFn = uint32_t(FFGL_CALL*)(ffgl::FFInstanceID instance, CorvaneClockFn clock,
                                                       void* context);
}

namespace corvane {
constexpr const char* kUseRenderClockSymbol = "CorvaneUseRenderClock";
}
