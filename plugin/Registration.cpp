// What the library announces when it is loaded.
#include "ffgl/FFGLPluginInfo.h"
#include "plugin/CorvaneBackdrop.h"

#if defined(_WIN32)
#include "ffgl/WindowsLean.h"
#endif

namespace corvane {
namespace {

#if defined(_WIN32)
// Hosts unload and reload plugin libraries at will; pinning keeps this one in the
// process until it ends, so nothing a host still holds can point into freed code.
[[maybe_unused]] const bool moduleIsPinned = [] {
    HMODULE self = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                              reinterpret_cast<LPCWSTR>(&moduleIsPinned), &self) != 0;
}();
#endif

const ffgl::CFFGLPluginInfo pluginInfo(
    CorvaneBackdrop::CreateInstance, "CRVN", "Corvane Backdrop", 2, 1, 1, 1, ffgl::kEffect,
    "One source, one effect: sharp picture over its own blurred, full-screen backdrop.",
    "Corvane Backdrop 1.2 by the Corvane team");

}  // namespace
}  // namespace corvane
