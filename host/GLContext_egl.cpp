// EGL back end of GLContext: contexts on the devices EGL lists (a GPU, or Mesa's software
// renderer), without any window system; where EGL lists none, on a surfaceless Mesa display.
#include "host/GLContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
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

// Whether the space-separated `list` holds the word `name`.
bool HasExtension(const char* list, const char* name) {
    if (!list) return false;
    const size_t length = std::strlen(name);
    for (const char* at = std::strstr(list, name); at; at = std::strstr(at + 1, name)) {
        const bool starts = at == list || at[-1] == ' ';
        const bool ends = at[length] == '\0' || at[length] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

// Every context on a display counts as one user of it; the display is terminated when its last
// context goes. Sanitizer builds keep it, and with it the GL driver, until the process ends:
// terminating unloads the driver, and LeakSanitizer then reports the blocks its caches still
// hold from a module it can no longer name.
std::mutex displayMutex;
std::map<EGLDisplay, int> displayUsers;

bool AcquireDisplay(EGLDisplay display, std::string& error) {
    std::lock_guard<std::mutex> lock(displayMutex);
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) {
        error = EglError("eglInitialize");
        return false;
    }
    ++displayUsers[display];
    return true;
}

void ReleaseDisplay(EGLDisplay display) {
    std::lock_guard<std::mutex> lock(displayMutex);
    int& users = displayUsers[display];
#ifdef CORVANE_HOST_KEEP_LIBRARIES_LOADED
    --users;
#else
    if (--users == 0) {
        displayUsers.erase(display);
        eglTerminate(display);
    }
#endif
}

PFNEGLGETPLATFORMDISPLAYEXTPROC GetPlatformDisplay(std::string& error) {
    auto function = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!function) error = "EGL has no eglGetPlatformDisplayEXT (EGL_EXT_platform_base missing)";
    return function;
}

// A device with what reaching it takes; no handle for the surfaceless platform's display.
struct EglDevice {
    Device device;
    EGLDeviceEXT handle = EGL_NO_DEVICE_EXT;
};

// The render node of the GPU whose primary node (/dev/dri/card0) is `card`, as the kernel lists
// it beside the device; empty where there is none.
std::string RenderNodeOfCard(const char* card) {
    struct stat status {};
    if (!card || stat(card, &status) != 0 || !S_ISCHR(status.st_mode)) return {};
    const std::string folder = "/sys/dev/char/" + std::to_string(major(status.st_rdev)) + ":" +
                               std::to_string(minor(status.st_rdev)) + "/device/drm";
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(folder, failed)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("renderD", 0) == 0) return "/dev/dri/" + name;
    }
    return {};
}

// The devices EGL lists; none where it cannot list devices, or where CORVANE_EGL_DEVICES=off.
std::vector<EglDevice> EnumerateDevices() {
    if (const char* switched = std::getenv("CORVANE_EGL_DEVICES"); switched && std::strcmp(switched, "off") == 0) {
        return {};
    }
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    const bool canList = HasExtension(client, "EGL_EXT_device_base") ||
                         (HasExtension(client, "EGL_EXT_device_enumeration") &&
                          HasExtension(client, "EGL_EXT_device_query"));
    if (!canList || !HasExtension(client, "EGL_EXT_platform_device")) return {};
    auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    auto queryString = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    if (!queryDevices || !queryString) return {};

    EGLint count = 0;
    if (!queryDevices(0, nullptr, &count) || count <= 0) return {};
    std::vector<EGLDeviceEXT> handles(static_cast<size_t>(count));
    if (!queryDevices(count, handles.data(), &count)) return {};
    handles.resize(static_cast<size_t>(std::max(count, 0)));

    std::vector<EglDevice> devices;
    for (EGLDeviceEXT handle : handles) {
        EglDevice found;
        found.handle = handle;
        found.device.index = static_cast<int>(devices.size());
        const char* extensions = queryString(handle, EGL_EXTENSIONS);
        found.device.software = HasExtension(extensions, "EGL_MESA_device_software");
        if (HasExtension(extensions, "EGL_EXT_device_query_name")) {
            if (const char* renderer = queryString(handle, EGL_RENDERER_EXT)) found.device.name = renderer;
        }
        if (HasExtension(extensions, "EGL_EXT_device_drm_render_node")) {
            if (const char* node = queryString(handle, EGL_DRM_RENDER_NODE_FILE_EXT)) found.device.renderNode = node;
        }
        if (found.device.renderNode.empty() && HasExtension(extensions, "EGL_EXT_device_drm")) {
            found.device.renderNode = RenderNodeOfCard(queryString(handle, EGL_DRM_DEVICE_FILE_EXT));
        }
        eglGetError();  // a string a device does not have leaves an error behind
        devices.push_back(found);
    }
    return devices;
}

EGLDisplay DisplayOf(const EglDevice& device, std::string& error) {
    auto getPlatformDisplay = GetPlatformDisplay(error);
    if (!getPlatformDisplay) return EGL_NO_DISPLAY;
    EGLDisplay display =
        device.handle != EGL_NO_DEVICE_EXT
            ? getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, device.handle, nullptr)
            : getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) {
        error = EglError(device.handle != EGL_NO_DEVICE_EXT ? "eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT)"
                                                             : "eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA)");
    }
    return display;
}

// The driver of the initialised surfaceless display: its name, and whether it draws in software.
void DescribeDriver(EGLDisplay display, Device& device) {
    if (!HasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_MESA_query_driver")) return;
    auto driverName = reinterpret_cast<PFNEGLGETDISPLAYDRIVERNAMEPROC>(eglGetProcAddress("eglGetDisplayDriverName"));
    if (const char* name = driverName ? driverName(display) : nullptr) device.name = name;
    device.software = device.name == "swrast" || device.name == "kms_swrast";
}

// The devices EGL lists, else the surfaceless platform's display. `describe`: initialise that
// display to tell its driver (a context made on it tells it without the extra start).
std::vector<EglDevice> Devices(bool describe, std::string& error) {
    std::vector<EglDevice> devices = EnumerateDevices();
    if (!devices.empty()) return devices;
    EglDevice surfaceless;
    surfaceless.device.listed = false;
    if (!describe) return {surfaceless};
    const EGLDisplay display = DisplayOf(surfaceless, error);
    if (display == EGL_NO_DISPLAY || !AcquireDisplay(display, error)) return {};
    DescribeDriver(display, surfaceless.device);
    ReleaseDisplay(display);
    return {surfaceless};
}

std::string DeviceCount(size_t count) {
    if (count == 1) return "there is 1 device, numbered 0";
    return "there are " + std::to_string(count) + " devices, numbered 0 to " + std::to_string(count - 1);
}

}  // namespace

struct GLContext::Handles {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
};

namespace {

// A context on `display` (initialised here, for one more user), sharing with `share`.
std::unique_ptr<GLContext::Handles> CreateOnDisplay(EGLDisplay display, EGLContext share,
                                                    const ContextOptions& options, std::string& error) {
    if (!AcquireDisplay(display, error)) return nullptr;
    auto fail = [&](std::string text) -> std::unique_ptr<GLContext::Handles> {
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

    auto handles = std::make_unique<GLContext::Handles>();
    handles->display = display;
    handles->context = context;
    return handles;
}

}  // namespace

std::vector<Device> ListDevices(std::string& error) {
    std::vector<Device> devices;
    for (const EglDevice& device : Devices(true, error)) devices.push_back(device.device);
    return devices;
}

GLContext::GLContext(std::unique_ptr<Handles> h, Device d) : handles(std::move(h)), device(std::move(d)) {}

std::unique_ptr<GLContext> GLContext::Create(const ContextOptions& options, std::string& error) {
    // Objects are shared only between contexts of one display.
    if (const GLContext* other = options.shareWith) {
        if (options.device != kDefaultDevice && options.device != other->device.index) {
            error = "a context that shares objects with one on device " + std::to_string(other->device.index) +
                    " cannot be made on device " + std::to_string(options.device);
            return nullptr;
        }
        std::unique_ptr<Handles> handles =
            CreateOnDisplay(other->handles->display, other->handles->context, options, error);
        if (!handles) return nullptr;
        return std::unique_ptr<GLContext>(new GLContext(std::move(handles), other->device));
    }

    const std::vector<EglDevice> devices = Devices(false, error);
    if (devices.empty()) return nullptr;
    std::vector<const EglDevice*> candidates;
    if (options.device != kDefaultDevice) {
        if (options.device < 0 || static_cast<size_t>(options.device) >= devices.size()) {
            error = "there is no device " + std::to_string(options.device) + ": " + DeviceCount(devices.size());
            return nullptr;
        }
        candidates.push_back(&devices[static_cast<size_t>(options.device)]);
    } else {
        // Hardware first, each kind in EGL's order; a device that gives no context makes way for
        // the next (a GPU the user may not open, or whose driver is too old).
        for (const bool software : {false, true}) {
            for (const EglDevice& device : devices) {
                if (device.device.software == software) candidates.push_back(&device);
            }
        }
    }

    std::string firstError;
    for (const EglDevice* candidate : candidates) {
        std::string failure;
        const EGLDisplay display = DisplayOf(*candidate, failure);
        std::unique_ptr<Handles> handles;
        if (display != EGL_NO_DISPLAY) handles = CreateOnDisplay(display, EGL_NO_CONTEXT, options, failure);
        if (handles) {
            Device device = candidate->device;
            if (!device.listed) DescribeDriver(handles->display, device);
            return std::unique_ptr<GLContext>(new GLContext(std::move(handles), device));
        }
        if (firstError.empty()) {
            firstError = candidates.size() > 1 ? "device " + std::to_string(candidate->device.index) + ": " + failure
                                               : failure;
        }
    }
    error = firstError;
    return nullptr;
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
