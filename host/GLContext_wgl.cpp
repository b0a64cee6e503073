// WGL back end of GLContext. WGL makes contexts only for a window's device context, so the
// context lives on a hidden window that is never shown; rendering goes to framebuffer objects.
#include "ffgl/WindowsLean.h"

#include <mutex>
#include <string>

#include "host/GLContext.h"
#include "host/GLContextRequest.h"
#include "host/HostGL.h"

#include <GL/wglext.h>  // after HostGL.h: it needs the GL types

namespace host {

namespace {

// Registration, window creation and unregistration all look the class up by this name, so they
// must keep using the same constant.
constexpr wchar_t kWindowClass[] = L"CorvaneHostGLWindow";

// Call this straight after the failing Windows call: GetLastError holds one code per thread, and a
// later API call can replace it. Create therefore fills in its error before returning, since the
// return runs destructors that call Windows again.
std::string WindowsError(const char* what) {
    return std::string(what) + " failed (Windows error " + std::to_string(GetLastError()) + ")";
}

// The window class is registered by the first context and unregistered after the last one.
std::mutex windowClassMutex;
// Guarded by windowClassMutex. With two contexts it goes 0, 1, 2 and back to 0; only the step from
// 0 to 1 registers and only the step from 1 to 0 unregisters.
int windowClassUsers = 0;

// The count rises only after registration has worked, so a failure leaves it at 0 and the next
// caller tries to register again. Each true result must be paired with one ReleaseWindowClass.
bool AcquireWindowClass() {
    std::lock_guard<std::mutex> lock(windowClassMutex);
    if (windowClassUsers == 0) {
        WNDCLASSW windowClass{};
        // CS_OWNDC gives each window a private device context that keeps its settings for the
        // window's lifetime, which suits a DC that is fetched once and used for every later
        // wglMakeCurrent.
        windowClass.style = CS_OWNDC;
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kWindowClass;
        if (!RegisterClassW(&windowClass)) return false;
    }
    ++windowClassUsers;
    return true;
}

// The caller's window must already be destroyed, because Windows refuses to unregister a class
// that still has windows.
void ReleaseWindowClass() {
    std::lock_guard<std::mutex> lock(windowClassMutex);
    if (--windowClassUsers == 0) UnregisterClassW(kWindowClass, GetModuleHandleW(nullptr));
}

// A context made only to reach wglCreateContextAttribsARB; deleted once the core context exists.
class LegacyContext {
public:
    // wglCreateContext returns null on failure, so callers test Get() before using the context.
    explicit LegacyContext(HDC dc) : context(wglCreateContext(dc)) {}
    // When Create leaves its inner block this context is normally still current, so the thread has
    // no current context afterwards until Create selects the new one.
    ~LegacyContext() {
        if (!context) return;
        if (wglGetCurrentContext() == context) wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(context);
    }
    LegacyContext(const LegacyContext&) = delete;
    LegacyContext& operator=(const LegacyContext&) = delete;

    HGLRC Get() const { return context; }

private:
    HGLRC context;
};

}  // namespace

// Owns every platform object; the destructor releases whatever was made, in reverse order, so
// a half-finished Create cleans up by dropping its Handles.
struct GLContext::Handles {
    // Set only after AcquireWindowClass succeeds; otherwise the destructor would lower a count
    // that this object never raised.
    bool ownsWindowClass = false;
    HWND window = nullptr;
    HDC dc = nullptr;
    HGLRC context = nullptr;

    Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;

    // The context goes before its DC, the DC before its window, and the window before the class.
    // Run this on the thread where the context is current, or with it current nowhere: WGL will
    // not delete a context that is current on another thread.
    ~Handles() {
        if (context) {
            if (wglGetCurrentContext() == context) wglMakeCurrent(nullptr, nullptr);
            wglDeleteContext(context);
        }
        if (dc) ReleaseDC(window, dc);
        if (window) DestroyWindow(window);
        if (ownsWindowClass) ReleaseWindowClass();
    }
};

// WGL offers no choice of device: the one device is whatever driver it gives.
std::vector<Device> ListDevices(std::string&) {
    Device device;
    device.listed = false;
    return {device};
}

namespace {
Device TheDevice() {
    std::string unused;
    return ListDevices(unused).front();
}
}  // namespace

GLContext::GLContext(std::unique_ptr<Handles> h, Device d) : handles(std::move(h)), device(std::move(d)) {}

// Returns null with error filled in on failure. On success the new context is left current on the
// calling thread, and error is empty.
std::unique_ptr<GLContext> GLContext::Create(const ContextOptions& options, std::string& error) {
    // Only the default marker and index 0 pass; asking for device 1, for instance, fails here
    // before any window is made.
    if (options.device != kDefaultDevice && options.device != 0) {
        error = "there is no device " + std::to_string(options.device) + ": there is 1 device, numbered 0";
        return nullptr;
    }
    auto handles = std::make_unique<Handles>();
    if (!AcquireWindowClass()) {
        error = WindowsError("RegisterClassW");
        return nullptr;
    }
    handles->ownsWindowClass = true;

    handles->window = CreateWindowExW(0, kWindowClass, L"Corvane host GL", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64,
                                      nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!handles->window) {
        error = WindowsError("CreateWindowExW");
        return nullptr;
    }
    handles->dc = GetDC(handles->window);
    if (!handles->dc) {
        error = WindowsError("GetDC");
        return nullptr;
    }

    // A window's pixel format can be set only once and must be in place before any context is
    // created on its DC. Both the legacy and the final context use this one.
    PIXELFORMATDESCRIPTOR format{};
    format.nSize = sizeof format;
    format.nVersion = 1;
    format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    format.iPixelType = PFD_TYPE_RGBA;
    format.cColorBits = 32;
    format.cAlphaBits = 8;
    format.iLayerType = PFD_MAIN_PLANE;
    // Finds the closest match rather than an exact one. Valid indices start at 1, so 0 means
    // failure.
    const int formatIndex = ChoosePixelFormat(handles->dc, &format);
    if (formatIndex == 0) {
        error = WindowsError("ChoosePixelFormat");
        return nullptr;
    }
    if (!SetPixelFormat(handles->dc, formatIndex, &format)) {
        error = WindowsError("SetPixelFormat");
        return nullptr;
    }

    {
        // The block bounds the legacy context's life: it must stay current while the extension
        // function is looked up and used, and it is gone before the final context is made current.
        LegacyContext legacy(handles->dc);
        if (!legacy.Get()) {
            error = WindowsError("wglCreateContext");
            return nullptr;
        }
        if (!wglMakeCurrent(handles->dc, legacy.Get())) {
            error = WindowsError("wglMakeCurrent (legacy context)");
            return nullptr;
        }
        // wglGetProcAddress finds driver functions only while a context is current, hence the
        // wglMakeCurrent above.
        auto createContextAttribs = reinterpret_cast<PFNWGLCREATECONTEXTATTRIBSARBPROC>(
            reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
        if (!createContextAttribs) {
            error = "the driver has no wglCreateContextAttribsARB (WGL_ARB_create_context missing)";
            return nullptr;
        }
        // With a share context, objects such as textures and buffers are visible in both;
        // framebuffers and vertex arrays stay private to each context.
        const HGLRC share = options.shareWith ? options.shareWith->handles->context : nullptr;
        // The first version the driver accepts wins. If the list were 4.5 then 4.1 and the driver
        // refused 4.5, the 4.1 context would be kept.
        for (const request::Version& version : request::VersionsToAskFor(options)) {
            // Name and value pairs, closed by the single 0 that ends the list.
            const int attributes[] = {WGL_CONTEXT_MAJOR_VERSION_ARB, version.major, WGL_CONTEXT_MINOR_VERSION_ARB,
                                      version.minor, WGL_CONTEXT_PROFILE_MASK_ARB,
                                      request::IsCore(options) ? WGL_CONTEXT_CORE_PROFILE_BIT_ARB
                                                               : WGL_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB,
                                      WGL_CONTEXT_FLAGS_ARB, options.debug ? WGL_CONTEXT_DEBUG_BIT_ARB : 0, 0};
            handles->context = createContextAttribs(handles->dc, share, attributes);
            if (handles->context) break;
        }
        if (!handles->context) {
            error = WindowsError(("wglCreateContextAttribsARB(" + request::Describe(options) + ")").c_str());
            return nullptr;
        }
    }
    if (!wglMakeCurrent(handles->dc, handles->context)) {
        error = WindowsError("wglMakeCurrent (core context)");
        return nullptr;
    }

    // This has to follow wglMakeCurrent, since the lookup depends on the current context. The
    // pointers are globals, so each Create that gets this far assigns them again.
    const std::string missing = gl::LoadHostGLFunctions();
    if (!missing.empty()) {
        error = "the context lacks OpenGL entry points: " + missing;
        return nullptr;
    }

    error = request::CheckCurrentContext(options);
    if (!error.empty()) return nullptr;
    return std::unique_ptr<GLContext>(new GLContext(std::move(handles), TheDevice()));
}

// Defaulted here because unique_ptr needs the complete Handles type to delete it, and Handles is
// defined in this file.
GLContext::~GLContext() = default;

bool GLContext::MakeCurrent() { return wglMakeCurrent(handles->dc, handles->context) == TRUE; }

// Does nothing if another context is current on this thread, so it cannot unset a context that
// belongs to someone else.
void GLContext::ReleaseCurrent() {
    if (wglGetCurrentContext() == handles->context) wglMakeCurrent(nullptr, nullptr);
}

// Reads from whichever context is current, not from handles, so call MakeCurrent first. The same
// holds for Version.
std::string GLContext::Renderer() const { return request::GLString(GL_RENDERER); }

std::string GLContext::Version() const { return request::GLString(GL_VERSION); }

}  // namespace host
