// An off-screen OpenGL context, current on the creating thread for its lifetime.
// Rendering goes to framebuffer objects only; there is no window or default framebuffer.
#pragma once

#include <memory>
#include <string>

namespace host {

class GLContext;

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

    struct Handles;  // platform objects, defined by the back end

private:
    explicit GLContext(std::unique_ptr<Handles> handles);
    std::unique_ptr<Handles> handles;
};

}  // namespace host
