// The benchmark's own GL work, measured next to the plugin in the same context:
// the floor (one textured full-screen draw of the input into the output) and the
// naive alternative (a full-resolution separable Gaussian, no reduction).
#pragma once

#include <cstdint>
#include <vector>

#include "host/Frame.h"
#include "host/HostGL.h"

namespace bench {

// One GL name of each kind, deleted with its owner.
class GLProgram {
public:
    GLProgram(const char* vertexSource, const char* fragmentSource);  // throws std::runtime_error
    ~GLProgram();
    GLProgram(const GLProgram&) = delete;
    GLProgram& operator=(const GLProgram&) = delete;
    GLuint Name() const { return program; }
    GLint Location(const char* name) const { return glGetUniformLocation(program, name); }

private:
    GLuint program = 0;
};

// Two triangles over clip space, texture coordinates 0..1 from the bottom left.
class Quad {
public:
    Quad();
    ~Quad();
    Quad(const Quad&) = delete;
    Quad& operator=(const Quad&) = delete;
    void Draw() const;

private:
    GLuint vertexArray = 0;
    GLuint buffer = 0;
};

// The floor: the input drawn once over the whole output with a linear fetch, as the plugin's
// own foreground is drawn.
class Passthrough {
public:
    Passthrough();
    void Render(const ffgl::FFGLTextureStruct& input, host::RenderTarget& output) const;

private:
    Quad quad;
    GLProgram program;
};

// The same kind of frame without reduction: the input blurred horizontally into a full-size
// half-float target, vertically into a second one, then the input drawn over the result.
// Neighbouring taps share one linear fetch and the weights are computed once on the CPU,
// so what it lacks against the plugin is only the reduced target.
class NaiveGaussian {
public:
    NaiveGaussian(int width, int height, float sigma);
    void Render(const ffgl::FFGLTextureStruct& input, host::RenderTarget& output) const;
    // Texture fetches per pixel and pass.
    int Fetches() const { return 2 * Pairs() + 1; }

private:
    void BlurPass(GLuint source, const host::RenderTarget& target, float stepX, float stepY) const;

    int Pairs() const { return static_cast<int>(taps.size() / 2); }

    int width, height;
    std::vector<GLfloat> taps;  // per paired fetch: offset from the centre in texels, weight of each side
    float centreWeight = 1.0f;
    Quad quad;
    GLProgram blurProgram;
    GLProgram compositeProgram;
    host::RenderTarget horizontal;  // full-size RGBA16F
    host::RenderTarget vertical;
};

}  // namespace bench
