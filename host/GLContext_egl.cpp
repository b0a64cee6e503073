// EGL back end of GLContext: a surfaceless Mesa display, so no X server or GPU is needed.
#include "host/GLContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <mutex>
#include <iterator>

#include "host/HostGL.h"

namespace host {

namespace {

std::string EglError(const char* what) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (EGL error 0x%04X)", what, static_cast<unsigned>(eglGetError()));
    return text;
}

// Every context shares the one surfaceless display; it is terminated when the last context goes.
// Sanitizer builds keep it, and with it the GL driver, until the process ends: terminating
// unloads the driver, and LeakSanitizer then reports the blocks its caches still hold from a
// module it can no longer name.
std::mutex displayMutex;
int displayUsers = 0;

void ReleaseDisplay(EGLDisplay display) {
    std::lock_guard<std::mutex> lock(displayMutex);
#ifdef CORVANE_HOST_KEEP_LIBRARIES_LOADED
    --displayUsers;
    (void)display;
#else
    if (--displayUsers == 0) eglTerminate(display);
#endif
}

std::string GLString(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

}  // namespace

struct GLContext::Handles {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
};

GLContext::GLContext(std::unique_ptr<Handles> h) : handles(std::move(h)) {}

std::unique_ptr<GLContext> GLContext::Create(const ContextOptions& options, std::string& error) {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        error = "EGL has no eglGetPlatformDisplayEXT (EGL_EXT_platform_base missing)";
        return nullptr;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) {
        error = EglError("eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA)");
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(displayMutex);
        EGLint major = 0, minor = 0;
        if (!eglInitialize(display, &major, &minor)) {
            error = EglError("eglInitialize");
            return nullptr;
        }
        ++displayUsers;
    }
    auto fail = [&](std::string text) -> std::unique_ptr<GLContext> {
        error = std::move(text);
        ReleaseDisplay(display);
        return nullptr;
    };

    if (!eglBindAPI(EGL_OPENGL_API)) return fail(EglError("eglBindAPI(EGL_OPENGL_API)"));

    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                       EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                       EGL_NONE};
    EGLConfig config = EGL_NO_CONFIG_KHR;
    EGLint configCount = 0;
    if (!eglChooseConfig(display, configAttributes, &config, 1, &configCount) || configCount < 1) {
        config = EGL_NO_CONFIG_KHR;  // surfaceless contexts work without a config where supported
    }

    const bool core = options.profile == ContextOptions::Profile::Core;
    const char* profileName = core ? "core" : "compatibility";
    // Asking for 0.0 tries the newest versions first; a driver refuses a version it lacks.
    static constexpr int kNewestFirst[][2] = {{4, 6}, {4, 5}, {4, 4}, {4, 3}, {4, 2}, {4, 1}};
    const int askedFor[][2] = {{options.major, options.minor}};
    const bool newest = options.major == 0;
    const int(*versions)[2] = newest ? kNewestFirst : askedFor;
    const size_t versionCount = newest ? std::size(kNewestFirst) : 1;
    const EGLContext share = options.shareWith ? options.shareWith->handles->context : EGL_NO_CONTEXT;
    EGLContext context = EGL_NO_CONTEXT;
    for (size_t v = 0; v < versionCount; ++v) {
        const EGLint contextAttributes[] = {
            EGL_CONTEXT_MAJOR_VERSION, versions[v][0], EGL_CONTEXT_MINOR_VERSION, versions[v][1],
            EGL_CONTEXT_OPENGL_PROFILE_MASK,
            core ? EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT : EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
            EGL_CONTEXT_OPENGL_DEBUG, options.debug ? EGL_TRUE : EGL_FALSE, EGL_NONE};
        context = eglCreateContext(display, config, share, contextAttributes);
        if (context != EGL_NO_CONTEXT) break;
    }
    if (context == EGL_NO_CONTEXT) {
        const std::string asked = options.major == 0 ? std::string("newest")
                                                     : std::to_string(options.major) + "." + std::to_string(options.minor);
        return fail(EglError(("eglCreateContext(OpenGL " + asked + " " + profileName + ")").c_str()));
    }
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        std::string text = EglError("eglMakeCurrent without surfaces");
        eglDestroyContext(display, context);
        return fail(text);
    }

    GLint glMajor = 0, glMinor = 0, profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &glMajor);
    glGetIntegerv(GL_MINOR_VERSION, &glMinor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    const GLint profileBit = core ? GL_CONTEXT_CORE_PROFILE_BIT : GL_CONTEXT_COMPATIBILITY_PROFILE_BIT;
    if (glMajor * 10 + glMinor < 41 || !(profile & profileBit)) {
        std::string text = "the context is OpenGL " + std::to_string(glMajor) + "." + std::to_string(glMinor) +
                           ((profile & profileBit) ? " " : " (not ") + profileName +
                           ((profile & profileBit) ? "" : ")") + ", not 4.1 " + profileName +
                           " or later (renderer " + GLString(GL_RENDERER) + ")";
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, context);
        return fail(text);
    }

    auto handles = std::make_unique<Handles>();
    handles->display = display;
    handles->context = context;
    return std::unique_ptr<GLContext>(new GLContext(std::move(handles)));
}

GLContext::~GLContext() {
    if (eglGetCurrentContext() == handles->context) {
        eglMakeCurrent(handles->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(handles->display, handles->context);
    ReleaseDisplay(handles->display);
}

bool GLContext::MakeCurrent() {
    return eglMakeCurrent(handles->display, EGL_NO_SURFACE, EGL_NO_SURFACE, handles->context) == EGL_TRUE;
}

void GLContext::ReleaseCurrent() {
    if (eglGetCurrentContext() == handles->context) {
        eglMakeCurrent(handles->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
}

std::string GLContext::Renderer() const { return GLString(GL_RENDERER); }

std::string GLContext::Version() const { return GLString(GL_VERSION); }

}  // namespace host
