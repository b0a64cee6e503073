// Small GL helpers every pass uses: a shader program with cached uniform
// locations, a full-screen quad, and scoped program and framebuffer bindings.
#pragma once

#include <string>
#include <vector>

#include "ffgl/GLLoader.h"

namespace ffglex {

class ShaderProgram {
public:
    ShaderProgram() = default;
    ShaderProgram(const ShaderProgram&) = delete;
    ShaderProgram& operator=(const ShaderProgram&) = delete;

    // Compiles both stages and links them. On failure it prints the driver's log,
    // releases what it made and returns false.
    bool Compile(const char* vertexSource, const char* fragmentSource);
    GLuint ProgramName() const { return program; }
    // Set on the program in use; a name the program lacks changes nothing.
    void SetUniform(const char* name, GLint value);
    void SetUniform(const char* name, GLfloat value);
    void SetUniform(const char* name, GLfloat x, GLfloat y);
    void Release();

private:
    GLint Location(const char* name);

    struct CachedLocation {
        std::string name;
        GLint location;
    };
    GLuint vertexShader = 0;
    GLuint fragmentShader = 0;
    GLuint program = 0;
    std::vector<CachedLocation> locations;
};

// Two triangles covering clip space: attribute 0 the position, attribute 1 the
// texture coordinate, 0..1 with the origin at the bottom left.
class FullscreenQuad {
public:
    FullscreenQuad() = default;
    FullscreenQuad(const FullscreenQuad&) = delete;
    FullscreenQuad& operator=(const FullscreenQuad&) = delete;

    bool Create();
    void Draw() const;
    void Release();

private:
    GLuint vertexArray = 0;
    GLuint vertexBuffer = 0;
};

// Uses a program for the scope; afterwards no program is in use.
class ScopedProgramBinding {
public:
    explicit ScopedProgramBinding(GLuint program);
    ~ScopedProgramBinding();
    ScopedProgramBinding(const ScopedProgramBinding&) = delete;
    ScopedProgramBinding& operator=(const ScopedProgramBinding&) = delete;
};

// Binds a framebuffer for drawing and reading for the scope; afterwards the draw
// and read framebuffers bound before are bound again.
class ScopedFramebufferBinding {
public:
    explicit ScopedFramebufferBinding(GLuint framebuffer);
    ~ScopedFramebufferBinding();
    ScopedFramebufferBinding(const ScopedFramebufferBinding&) = delete;
    ScopedFramebufferBinding& operator=(const ScopedFramebufferBinding&) = delete;

private:
    GLint previousDraw = 0;
    GLint previousRead = 0;
};

// Binds a 2D texture to a texture unit for the scope and selects unit 0 again;
// afterwards the unit has texture 0 and unit 0 is the active unit.
class ScopedTextureBinding {
public:
    ScopedTextureBinding(GLuint unit, GLuint texture);
    ~ScopedTextureBinding();
    ScopedTextureBinding(const ScopedTextureBinding&) = delete;
    ScopedTextureBinding& operator=(const ScopedTextureBinding&) = delete;

private:
    GLuint unit;
};

// Binds a sampler object to a texture unit for the scope; afterwards the unit has none.
class ScopedSamplerBinding {
public:
    ScopedSamplerBinding(GLuint unit, GLuint sampler);
    ~ScopedSamplerBinding();
    ScopedSamplerBinding(const ScopedSamplerBinding&) = delete;
    ScopedSamplerBinding& operator=(const ScopedSamplerBinding&) = delete;

private:
    GLuint unit;
};

}  // namespace ffglex
