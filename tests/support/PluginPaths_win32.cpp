#include "support/PluginPaths.h"

#include "ffgl/WindowsLean.h"

#include <list>
#include <mutex>
#include <string>

namespace testsupport {
namespace {

// The running program's folder, UTF-8, with a trailing separator.
std::string ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);  // truncated: try again with more room
    }
    path.erase(path.find_last_of(L"\\/") + 1);
    const int size = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string folder(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), folder.data(), size, nullptr,
                        nullptr);
    return folder;
}

}  // namespace

const char* PathBesideProgram(const char* fileName) {
    // The answers live as long as the program: callers keep plain character pointers.
    static std::mutex mutex;
    static std::list<std::string> paths;
    std::lock_guard<std::mutex> lock(mutex);
    return paths.emplace_back(ProgramFolder() + fileName).c_str();
}

}  // namespace testsupport
