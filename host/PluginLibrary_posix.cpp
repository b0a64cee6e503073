// dlopen back end of PluginLibrary.
#include "host/PluginLibrary.h"

#include <dlfcn.h>

namespace host {

namespace {

std::string LastDlError() {
    const char* text = dlerror();
    return text ? text : "unknown dynamic loader error";
}

}  // namespace

PluginLibrary::PluginLibrary(void* m, PlugMainFn p, std::string file) : module(m), plugMain(p), path(std::move(file)) {}

std::unique_ptr<PluginLibrary> PluginLibrary::Load(const std::string& path, std::string& error) {
    // A bare file name would make dlopen search the system library paths instead of the folder.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    dlerror();
#ifdef CORVANE_HOST_KEEP_LIBRARIES_LOADED
    // Sanitizer builds keep every plugin mapped until exit, so leak reports can name its code.
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
#else
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    if (!module) {
        error = "cannot load plugin " + path + ": " + LastDlError();
        return nullptr;
    }
    auto plugMain = reinterpret_cast<PlugMainFn>(dlsym(module, "plugMain"));
    if (!plugMain) {
        error = "plugin " + path + " does not export plugMain";
        dlclose(module);
        return nullptr;
    }
    return std::unique_ptr<PluginLibrary>(new PluginLibrary(module, plugMain, path));
}

PluginLibrary::~PluginLibrary() { dlclose(module); }

void* PluginLibrary::Symbol(const char* name) const { return dlsym(module, name); }

}  // namespace host
