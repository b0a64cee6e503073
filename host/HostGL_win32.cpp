// Windows loader for the host's own GL calls (see HostGL.h).
#include "ffgl/WindowsLean.h"

#include <cstdint>

#include "host/HostGL.h"

namespace host::gl {

#define CORVANE_DEFINE_HOST_GL_FUNCTION(type, name) type name = nullptr;
CORVANE_HOST_GL_FUNCTIONS(CORVANE_DEFINE_HOST_GL_FUNCTION)
CORVANE_HOST_GL_OPTIONAL_FUNCTIONS(CORVANE_DEFINE_HOST_GL_FUNCTION)
#undef CORVANE_DEFINE_HOST_GL_FUNCTION

namespace {

void* Resolve(const char* name) {
    // wglGetProcAddress knows the entry points past OpenGL 1.1 and answers 0, 1, 2, 3 or -1 for
    // a name it does not know; the 1.1 functions are exports of opengl32 itself.
    PROC proc = wglGetProcAddress(name);
    const auto value = reinterpret_cast<intptr_t>(proc);
    if (value >= -1 && value <= 3) {
        HMODULE opengl32 = GetModuleHandleW(L"opengl32.dll");
        proc = opengl32 ? GetProcAddress(opengl32, name) : nullptr;
    }
    return reinterpret_cast<void*>(proc);
}

}  // namespace

std::string LoadHostGLFunctions() {
    std::string missing;
#define CORVANE_LOAD_HOST_GL_FUNCTION(type, name)      \
    name = reinterpret_cast<type>(Resolve(#name));     \
    if (!name) missing += (missing.empty() ? "" : " ") + std::string(#name);
    CORVANE_HOST_GL_FUNCTIONS(CORVANE_LOAD_HOST_GL_FUNCTION)
#undef CORVANE_LOAD_HOST_GL_FUNCTION
#define CORVANE_LOAD_OPTIONAL_HOST_GL_FUNCTION(type, name) name = reinterpret_cast<type>(Resolve(#name));
    CORVANE_HOST_GL_OPTIONAL_FUNCTIONS(CORVANE_LOAD_OPTIONAL_HOST_GL_FUNCTION)
#undef CORVANE_LOAD_OPTIONAL_HOST_GL_FUNCTION
    return missing;
}

}  // namespace host::gl
