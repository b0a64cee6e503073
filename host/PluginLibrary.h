// A plugin binary loaded by path, reached only through its exported C functions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ffgl/FFGLABI.h"

namespace host {

class PluginLibrary {
public:
    // Loads the binary and resolves plugMain. Returns null and fills `error` when the file cannot
    // be loaded or does not export plugMain.
    static std::unique_ptr<PluginLibrary> Load(const std::string& path, std::string& error);
    ~PluginLibrary();  // unloads the binary

    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // One call of plugMain, answer returned untouched.
    ffgl::FFMixed Call(uint32_t code, ffgl::FFMixed input, ffgl::FFInstanceID instance = nullptr) const;

    // Installs the plugin's log callback; false when the binary does not export SetLogCallback.
    bool SetLogCallback(LogCallbackFn callback) const;

    // Any other exported symbol, or null.
    void* Symbol(const char* name) const;

    const std::string& Path() const { return path; }

private:
    PluginLibrary(void* module, PlugMainFn plugMain, std::string path);

    void* module;
    PlugMainFn plugMain;
    std::string path;
};

}  // namespace host
