// LoadLibrary back end of PluginLibrary. Paths are UTF-8, as everywhere else in the host.
#include "ffgl/WindowsLean.h"

#include "host/PluginLibrary.h"

namespace host {

namespace {

// Converts UTF-8 to UTF-16 in two calls: the first, with no buffer, answers the length in wide
// characters, and the second fills a string of that size. The byte count is passed explicitly, so
// no terminator is counted. Empty text returns early because the conversion fails for a length of
// 0.
std::wstring Widen(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

HMODULE Module(void* module) { return static_cast<HMODULE>(module); }

}  // namespace

PluginLibrary::PluginLibrary(void* m, PlugMainFn p, std::string file) : module(m), plugMain(p), path(std::move(file)) {}

std::unique_ptr<PluginLibrary> PluginLibrary::Load(const std::string& path, std::string& error) {
    HMODULE module = LoadLibraryW(Widen(path).c_str());
    if (!module) {
        error = "cannot load plugin " + path + ": Windows error " + std::to_string(GetLastError());
        return nullptr;
    }
    auto plugMain = reinterpret_cast<PlugMainFn>(reinterpret_cast<void*>(GetProcAddress(module, "plugMain")));
    if (!plugMain) {
        error = "plugin " + path + " does not export plugMain";
        // No object owns the module yet, so it is freed here; after the constructor runs, the
        // destructor does it.
        FreeLibrary(module);
        return nullptr;
    }
    return std::unique_ptr<PluginLibrary>(new PluginLibrary(module, plugMain, path));
}

// Gives up this object's reference to the module, so pointers from Symbol must not be used after
// it.
PluginLibrary::~PluginLibrary() { FreeLibrary(Module(module)); }

void* PluginLibrary::Symbol(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(Module(module), name));
}

}  // namespace host
