/*
 * Draws the two reference workloads of the benchmark with plain OpenGL: a single textured draw,
 * and a two-pass Gaussian blur with the input laid over it. Small guard objects bind a program,
 * texture or framebuffer for one scope and reset the binding to 0 at its end. The blur's taps are
 * computed once in the NaiveGaussian constructor; Render then goes from the input through the
 * horizontal and vertical targets to the output. Construction, drawing and destruction all make GL
 * calls, so they need a current context.
 */
#include "bench/BaselinePrograms.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace bench {
namespace {

// Has to match the length of Taps in kBlurSource; the constructor caps the radius at twice this,
// so the pairs cannot outgrow the array.
constexpr int kMaxPairs = 512;  // paired fetches per side: a radius of up to 1024 texels

const char* const kVertexSource = R"(#version 410 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 texCoord;
out vec2 uv;
void main()
{
    gl_Position = vec4(position, 0.0, 1.0);
    uv = texCoord;
}
)";

const char* const kPassthroughSource = R"(#version 410 core
uniform sampler2D Input;
uniform vec2 MaxUV;
in vec2 uv;
out vec4 fragColor;
void main()
{
    fragColor = textureLod(Input, uv * MaxUV, 0.0);
}
)";

// One direction of the Gaussian; Taps[k] = (offset in texels, weight of each side).
const char* const kBlurSource = R"(#version 410 core
uniform sampler2D Source;
uniform vec2 SourceScale; // the visible part of the source texture
uniform vec2 Step;        // one output pixel along the blur direction, 0..1 across the picture
uniform float CentreWeight;
uniform int Pairs;
uniform vec2 Taps[512];
in vec2 uv;
out vec4 fragColor;
void main()
{
    vec2 p = uv * SourceScale;
    vec2 step = Step * SourceScale;
    vec4 sum = textureLod(Source, p, 0.0) * CentreWeight;
    for (int k = 0; k < Pairs; ++k) {
        vec2 o = step * Taps[k].x;
        sum += (textureLod(Source, p + o, 0.0) + textureLod(Source, p - o, 0.0)) * Taps[k].y;
    }
    fragColor = sum;
}
)";

// Lays the input over the blur for premultiplied colour: an input alpha of 0.25 leaves 0.75 of the
// backdrop. Only the input is scaled by MaxUV, because the backdrop fills its whole texture.
const char* const kCompositeSource = R"(#version 410 core
uniform sampler2D Input;
uniform sampler2D Backdrop;
uniform vec2 MaxUV;
in vec2 uv;
out vec4 fragColor;
void main()
{
    vec4 fg = textureLod(Input, uv * MaxUV, 0.0);
    vec4 bg = textureLod(Backdrop, uv, 0.0);
    fragColor = fg + bg * (1.0 - fg.a);
}
)";

// Returns a shader that the caller has to delete. On failure the log is read first, since deleting
// the shader would lose it.
GLuint CompileStage(GLenum stage, const char* source) {
    const GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[2048] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        glDeleteShader(shader);
        throw std::runtime_error(std::string("benchmark shader does not compile: ") + log);
    }
    return shader;
}

// The part of a texture side that holds picture: 1920 of 2048 texels gives 0.9375. A texture side
// smaller than the picture's counts as fully used.
float VisibleFraction(uint32_t visible, uint32_t hardware) {
    return hardware < visible ? 1.0f : static_cast<float>(visible) / static_cast<float>(hardware);
}

// Binds a texture to a unit for one draw and unbinds it afterwards.
class TextureOnUnit {
public:
    TextureOnUnit(GLuint unit, GLuint texture) : unit(unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, texture);
        // Unit 0 is made active again after each bind, so code that binds without choosing a unit
        // is not left on another one.
        glActiveTexture(GL_TEXTURE0);
    }
    ~TextureOnUnit() {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
    }
    TextureOnUnit(const TextureOnUnit&) = delete;
    TextureOnUnit& operator=(const TextureOnUnit&) = delete;

private:
    GLuint unit;
};

// glUniform calls act on the program in use, so one of these has to be alive while uniforms are
// set.
class ProgramInUse {
public:
    explicit ProgramInUse(GLuint program) { glUseProgram(program); }
    ~ProgramInUse() { glUseProgram(0); }
    ProgramInUse(const ProgramInUse&) = delete;
    ProgramInUse& operator=(const ProgramInUse&) = delete;
};

// The viewport is set along with the framebuffer but not put back at the end of the scope; a later
// draw has to set its own.
class FramebufferInUse {
public:
    FramebufferInUse(GLuint framebuffer, int width, int height) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, width, height);
    }
    ~FramebufferInUse() { glBindFramebuffer(GL_FRAMEBUFFER, 0); }
    FramebufferInUse(const FramebufferInUse&) = delete;
    FramebufferInUse& operator=(const FramebufferInUse&) = delete;
};

}  // namespace

GLProgram::GLProgram(const char* vertexSource, const char* fragmentSource) {
    const GLuint vertex = CompileStage(GL_VERTEX_SHADER, vertexSource);
    GLuint fragment = 0;
    // A constructor that throws gets no destructor call, so the vertex shader is deleted by hand
    // here, and likewise the program when linking fails.
    try {
        fragment = CompileStage(GL_FRAGMENT_SHADER, fragmentSource);
    } catch (...) {
        glDeleteShader(vertex);
        throw;
    }
    program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // An attached shader is only marked for deletion and goes away together with the program.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        glDeleteProgram(program);
        throw std::runtime_error("benchmark program does not link");
    }
}

GLProgram::~GLProgram() { glDeleteProgram(program); }

Quad::Quad() {
    static const GLfloat vertices[] = {
        -1, -1, 0, 0,  1, -1, 1, 0,  -1, 1, 0, 1,  //
        -1, 1,  0, 1,  1, -1, 1, 0,  1,  1, 1, 1,
    };
    glGenVertexArrays(1, &vertexArray);
    glGenBuffers(1, &buffer);
    // The vertex array records the buffer bound when each attribute pointer is set, so the buffer
    // is bound first and Draw needs the vertex array alone.
    glBindVertexArray(vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), nullptr);
    glEnableVertexAttribArray(1);
    // Four floats a vertex, x and y before u and v, so the texture coordinates start two floats
    // in.
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat),
                          reinterpret_cast<const void*>(2 * sizeof(GLfloat)));
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

Quad::~Quad() {
    glDeleteBuffers(1, &buffer);
    glDeleteVertexArrays(1, &vertexArray);
}

void Quad::Draw() const {
    glBindVertexArray(vertexArray);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glBindVertexArray(0);
}

Passthrough::Passthrough() : program(kVertexSource, kPassthroughSource) {}

void Passthrough::Render(const ffgl::FFGLTextureStruct& input, host::RenderTarget& output) const {
    FramebufferInUse target(output.Framebuffer(), output.Width(), output.Height());
    ProgramInUse use(program.Name());
    TextureOnUnit picture(0, input.Handle);
    glUniform1i(program.Location("Input"), 0);
    glUniform2f(program.Location("MaxUV"), VisibleFraction(input.Width, input.HardwareWidth),
                VisibleFraction(input.Height, input.HardwareHeight));
    quad.Draw();
}

NaiveGaussian::NaiveGaussian(int width, int height, float sigma)
    : width(width),
      height(height),
      blurProgram(kVertexSource, kBlurSource),
      compositeProgram(kVertexSource, kCompositeSource),
      horizontal(width, height, host::RenderTarget::Format::Rgba16F),
      vertical(width, height, host::RenderTarget::Format::Rgba16F) {
    // Discrete Gaussian over -radius..radius, normalised; texels i and i+1 share one fetch
    // placed between them by their weights.
    const int radius = std::min(static_cast<int>(std::ceil(3.0f * sigma)), 2 * kMaxPairs);
    // For sigma 10 the radius is 30, three deviations out; the weights beyond it are dropped and
    // the rest divided by their sum.
    const auto weight = [sigma](int i) { return std::exp(-static_cast<double>(i) * i / (2.0 * sigma * sigma)); };
    double total = weight(0);
    // Each distance occurs on both sides of the centre, hence the factor 2.
    for (int i = 1; i <= radius; ++i) total += 2.0 * weight(i);
    centreWeight = static_cast<float>(weight(0) / total);
    // With sigma 1 the radius is 3 and the weights are 1, 0.607, 0.135 and 0.011, total 2.506.
    // Texels 1 and 2 share a fetch at offset 1.18 with weight 0.296; texel 3 has no partner and is
    // fetched at exactly 3 with weight 0.004. Centre 0.399 plus both sides adds up to 1.
    for (int i = 1; i <= radius; i += 2) {
        const double w1 = weight(i);
        const double w2 = i + 1 <= radius ? weight(i + 1) : 0.0;
        taps.push_back(static_cast<float>((i * w1 + (i + 1) * w2) / (w1 + w2)));
        taps.push_back(static_cast<float>((w1 + w2) / total));
    }
}

// Leaves SourceScale alone: Render sets it before each pass, and uniform values stay with the
// program while it is not in use.
void NaiveGaussian::BlurPass(GLuint source, const host::RenderTarget& target, float stepX, float stepY) const {
    FramebufferInUse output(target.Framebuffer(), width, height);
    ProgramInUse use(blurProgram.Name());
    TextureOnUnit bound(0, source);
    glUniform1i(blurProgram.Location("Source"), 0);
    glUniform2f(blurProgram.Location("Step"), stepX, stepY);
    glUniform1f(blurProgram.Location("CentreWeight"), centreWeight);
    glUniform1i(blurProgram.Location("Pairs"), Pairs());
    glUniform2fv(blurProgram.Location("Taps"), Pairs(), taps.data());
    quad.Draw();
}

void NaiveGaussian::Render(const ffgl::FFGLTextureStruct& input, host::RenderTarget& output) const {
    const float maxU = VisibleFraction(input.Width, input.HardwareWidth);
    const float maxV = VisibleFraction(input.Height, input.HardwareHeight);
    {
        ProgramInUse use(blurProgram.Name());
        glUniform2f(blurProgram.Location("SourceScale"), maxU, maxV);
    }
    BlurPass(input.Handle, horizontal, 1.0f / static_cast<float>(width), 0.0f);
    {
        ProgramInUse use(blurProgram.Name());
        // The horizontal target is filled edge to edge, so the second pass reads all of it
        // whatever part of the input texture was used.
        glUniform2f(blurProgram.Location("SourceScale"), 1.0f, 1.0f);
    }
    BlurPass(horizontal.TextureHandle(), vertical, 0.0f, 1.0f / static_cast<float>(height));

    FramebufferInUse target(output.Framebuffer(), output.Width(), output.Height());
    ProgramInUse use(compositeProgram.Name());
    TextureOnUnit picture(0, input.Handle);
    TextureOnUnit backdrop(1, vertical.TextureHandle());
    // A sampler uniform holds the number of a texture unit, not a texture name, so 0 and 1 match
    // the units bound above.
    glUniform1i(compositeProgram.Location("Input"), 0);
    glUniform1i(compositeProgram.Location("Backdrop"), 1);
    glUniform2f(compositeProgram.Location("MaxUV"), maxU, maxV);
    quad.Draw();
}

}  // namespace bench
