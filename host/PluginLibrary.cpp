// The platform-neutral part of PluginLibrary; loading and symbol lookup live in the
// dlopen and LoadLibrary back ends.
#include "host/PluginLibrary.h"

namespace host {

ffgl::FFMixed PluginLibrary::Call(uint32_t code, ffgl::FFMixed input, ffgl::FFInstanceID instance) const {
    return plugMain(code, input, instance);
}

bool PluginLibrary::SetLogCallback(LogCallbackFn callback) const {
    auto set = reinterpret_cast<SetLogCallbackFn>(Symbol("SetLogCallback"));
    if (!set) return false;
    set(callback);
    return true;
}

}  // namespace host
