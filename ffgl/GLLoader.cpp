#include "ffgl/GLLoader.h"

#include <mutex>

#if defined(_WIN32)
#include "ffgl/WindowsLean.h"
#else
#include <dlfcn.h>
#endif

namespace ffgl::gl {

#define CORVANE_DEFINE_GL_FUNCTION(type, name) type name = nullptr;
CORVANE_GL_FUNCTIONS(CORVANE_DEFINE_GL_FUNCTION)
#undef CORVANE_DEFINE_GL_FUNCTION

namespace {

#if defined(_WIN32)
void* Resolve(const char* name) {
    // wglGetProcAddress knows the entry points past OpenGL 1.1 and answers 0, 1, 2, 3 or -1
    // for a name it does not know; the 1.1 functions come from opengl32 itself.
    PROC proc = wglGetProcAddress(name);
    const auto value = reinterpret_cast<intptr_t>(proc);
    if (value == 0 || value == 1 || value == 2 || value == 3 || value == -1) {
        HMODULE opengl32 = GetModuleHandleA("opengl32.dll");
        proc = opengl32 != nullptr ? GetProcAddress(opengl32, name) : nullptr;
    }
    return reinterpret_cast<void*>(proc);
}
#else
void* Resolve(const char* name) {
    // glvnd's libOpenGL exports every core entry point and dispatches to the current
    // context's vendor library, whether the host made that context through EGL or GLX.
    static void* library = [] {
        void* handle = dlopen("libOpenGL.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        return handle != nullptr ? handle : dlopen("libOpenGL.so.0", RTLD_NOW | RTLD_LOCAL);
    }();
    return library != nullptr ? dlsym(library, name) : nullptr;
}
#endif

bool LoadAll() {
    bool complete = true;
#define CORVANE_LOAD_GL_FUNCTION(type, name)            \
    name = reinterpret_cast<type>(Resolve(#name));      \
    complete = complete && name != nullptr;
    CORVANE_GL_FUNCTIONS(CORVANE_LOAD_GL_FUNCTION)
#undef CORVANE_LOAD_GL_FUNCTION
    return complete;
}

}  // namespace

bool LoadGLFunctions() {
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] { loaded = LoadAll(); });
    return loaded;
}

}  // namespace ffgl::gl
