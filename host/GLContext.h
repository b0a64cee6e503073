// An off-screen OpenGL context, current on the creating thread for its lifetime.
// Rendering goes to framebuffer objects only; there is no window or default framebuffer.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace host {

class GLContext;

// Something that draws: a GPU, or Mesa's software renderer (llvmpipe).
//
// On Linux the devices are the ones EGL lists (EGL_EXT_device_enumeration), each reached through
// EGL_PLATFORM_DEVICE_EXT. Where EGL lists none, the one device is the default display of Mesa's
// surfaceless platform; so it is too when the environment variable CORVANE_EGL_DEVICES is "off",
// which shows how the host behaves on an EGL without device enumeration. On Windows the one
// device is whatever driver WGL gives.
struct Device {
    int index = 0;           // the number of ContextOptions::device that picks it
    std::string name;        // the renderer or driver as far as known without a context; may be empty
    std::string renderNode;  // "/dev/dri/renderD128"; empty where the device has none
    bool software = false;   // draws on the CPU
    bool listed = true;      // listed by EGL's device enumeration (not the platform's default display)
};

// Every device, in EGL's order. Empty, with `error` filled, where no display can be had at all.
std::vector<Device> ListDevices(std::string& error);

constexpr int kDefaultDevice = -1;

// What kind of context to ask the driver for. The default is what FFGL hosts promise their
// plugins: OpenGL 4.1 core profile.
struct ContextOptions {
    enum class Profile { Core, Compatibility };
    Profile profile = Profile::Core;
    // The version asked for. 0.0 asks for the newest the driver offers for the profile.
    int major = 4;
    int minor = 1;
    bool debug = false;                    // a debug context (KHR_debug messages)
    const GLContext* shareWith = nullptr;  // share textures, buffers and syncs with this context
    // The index of the device in ListDevices(), or kDefaultDevice: the first hardware device that
    // gives a context, else the first software one. A context that shares with another is made
    // on the other's device (and display); naming another device then fails.
    int device = kDefaultDevice;
};

class GLContext {
public:
    // Makes the context and makes it current. Returns null and fills `error` on failure,
    // also when the driver gives less than 4.1 or another profile than asked for.
    static std::unique_ptr<GLContext> Create(const ContextOptions& options, std::string& error);
    static std::unique_ptr<GLContext> Create(std::string& error) { return Create(ContextOptions{}, error); }
    ~GLContext();

    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;

    // Makes this context current on the calling thread (after another one was used, or on
    // another thread). A context is current on at most one thread at a time.
    bool MakeCurrent();
    // Leaves the calling thread with no current context.
    void ReleaseCurrent();

    std::string Renderer() const;  // GL_RENDERER
    std::string Version() const;   // GL_VERSION
    // The device the context draws on.
    const Device& OnDevice() const { return device; }

    struct Handles;  // platform objects, defined by the back end

private:
    GLContext(std::unique_ptr<Handles> handles, Device device);
    std::unique_ptr<Handles> handles;
    Device device;
};

}  // namespace host
