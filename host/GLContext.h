// An off-screen OpenGL 4.1 core context, current on the creating thread for its lifetime.
// Rendering goes to framebuffer objects only; there is no window or default framebuffer.
#pragma once

#include <memory>
#include <string>

namespace host {

class GLContext {
public:
    // Makes the context and makes it current. Returns null and fills `error` on failure.
    static std::unique_ptr<GLContext> Create(std::string& error);
    ~GLContext();

    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;

    // Makes this context current on the calling thread again (after another one was used).
    bool MakeCurrent();

    std::string Renderer() const;  // GL_RENDERER
    std::string Version() const;   // GL_VERSION

    struct Handles;  // platform objects, defined by the back end

private:
    explicit GLContext(std::unique_ptr<Handles> handles);
    std::unique_ptr<Handles> handles;
};

}  // namespace host
