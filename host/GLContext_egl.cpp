// EGL back end of GLContext: a surfaceless Mesa display, so no X server or GPU is needed.
#include "host/GLContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <mutex>

#include "host/GLContextRequest.h"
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

    const EGLContext share = options.shareWith ? options.shareWith->handles->context : EGL_NO_CONTEXT;
    EGLContext context = EGL_NO_CONTEXT;
    for (const request::Version& version : request::VersionsToAskFor(options)) {
        const EGLint contextAttributes[] = {
            EGL_CONTEXT_MAJOR_VERSION, version.major, EGL_CONTEXT_MINOR_VERSION, version.minor,
            EGL_CONTEXT_OPENGL_PROFILE_MASK,
            request::IsCore(options) ? EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT : EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
            EGL_CONTEXT_OPENGL_DEBUG, options.debug ? EGL_TRUE : EGL_FALSE, EGL_NONE};
        context = eglCreateContext(display, config, share, contextAttributes);
        if (context != EGL_NO_CONTEXT) break;
    }
    if (context == EGL_NO_CONTEXT) {
        return fail(EglError(("eglCreateContext(" + request::Describe(options) + ")").c_str()));
    }
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        std::string text = EglError("eglMakeCurrent without surfaces");
        eglDestroyContext(display, context);
        return fail(text);
    }
    if (const std::string wrong = request::CheckCurrentContext(options); !wrong.empty()) {
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, context);
        return fail(wrong);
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

std::string GLContext::Renderer() const { return request::GLString(GL_RENDERER); }

std::string GLContext::Version() const { return request::GLString(GL_VERSION); }

}  // namespace host
