/*
 * Wraps the OpenGL objects a render pass needs and restores or clears bindings when a scope ends.
 * A pass compiles its program and creates the quad once, then for each draw binds framebuffer,
 * program and textures through the scoped classes, sets uniforms and draws. Uniform calls act on
 * whichever program is in use, so the program binding must come before them. All of this needs a
 * current GL context, including the Release calls, which the owner must make itself because the
 * program and quad classes have no destructor that does so.
 */
#include "ffgl/FFGLHelpers.h"

#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include "ffgl/WindowsLean.h"
#endif

using namespace ffgl::gl;

namespace ffglex {
namespace {

// Shader errors go to the debugger and to standard output, not to the host's log.
void ReportShaderError(const char* prefix, const std::string& log) {
    const std::string message = prefix + log + "\n";
#if defined(_WIN32)
    OutputDebugStringA(message.c_str());
#endif
    std::fputs(message.c_str(), stdout);
    std::fflush(stdout);
}

// Serves shaders and programs alike, since the caller passes the matching pair of GL query
// functions. The reported length includes the terminator and is 0 when there is no log, so at
// least one byte is kept. For the log "bad" the length is 4, the driver writes four bytes, and the
// resize trims the string to 3.
template <typename GetIv, typename GetLog>
std::string InfoLog(GLuint object, GetIv getIv, GetLog getLog) {
    GLint length = 0;
    getIv(object, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<size_t>(length > 1 ? length : 1), '\0');
    getLog(object, static_cast<GLsizei>(log.size()), nullptr, log.data());
    log.resize(std::strlen(log.c_str()));
    return log;
}

// Returns a shader the caller must delete, or 0 after a failure, with nothing left allocated.
GLuint CompileStage(GLenum stage, const char* source, const char* errorPrefix) {
    GLuint shader = glCreateShader(stage);
    if (shader == 0) return 0;
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        ReportShaderError(errorPrefix, InfoLog(shader, glGetShaderiv, glGetShaderInfoLog));
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

bool ShaderProgram::Compile(const char* vertexSource, const char* fragmentSource) {
    // Releasing first lets the same object be compiled again without leaking, and drops cached
    // locations that belonged to the old program.
    Release();
    vertexShader = CompileStage(GL_VERTEX_SHADER, vertexSource, "Vertex Shader error: ");
    if (vertexShader != 0)
        fragmentShader = CompileStage(GL_FRAGMENT_SHADER, fragmentSource, "Fragment Shader error: ");
    // Release left all three names at 0, so a failed stage skips the later ones and the single
    // check on program catches every failure up to here.
    if (fragmentShader != 0) program = glCreateProgram();
    if (program == 0) {
        Release();
        return false;
    }
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        ReportShaderError("Fragment Shader error: ", InfoLog(program, glGetProgramiv, glGetProgramInfoLog));
        Release();
        return false;
    }
    return true;
}

// The cache is searched linearly and filled on first use. A missing name is stored too, with
// location -1, so the driver is asked only once for each name.
GLint ShaderProgram::Location(const char* name) {
    for (const CachedLocation& cached : locations)
        if (cached.name == name) return cached.location;
    const GLint location = glGetUniformLocation(program, name);
    locations.push_back(CachedLocation{name, location});
    return location;
}

void ShaderProgram::SetUniform(const char* name, GLint value) {
    const GLint location = Location(name);
    // Location 0 is valid, and only a negative one means the uniform is absent.
    if (location >= 0) glUniform1i(location, value);
}

void ShaderProgram::SetUniform(const char* name, GLfloat value) {
    const GLint location = Location(name);
    if (location >= 0) glUniform1f(location, value);
}

void ShaderProgram::SetUniform(const char* name, GLfloat x, GLfloat y) {
    const GLint location = Location(name);
    if (location >= 0) glUniform2f(location, x, y);
}

// Zeroing the names makes a second call harmless. The program goes first because GL keeps a shader
// alive while it is still attached to one.
void ShaderProgram::Release() {
    if (program != 0) glDeleteProgram(program);
    if (vertexShader != 0) glDeleteShader(vertexShader);
    if (fragmentShader != 0) glDeleteShader(fragmentShader);
    program = vertexShader = fragmentShader = 0;
    locations.clear();
}

bool FullscreenQuad::Create() {
    glGenVertexArrays(1, &vertexArray);
    glGenBuffers(1, &vertexBuffer);
    // If only one of the two names was generated, Release frees that one.
    if (vertexArray == 0 || vertexBuffer == 0) {
        Release();
        return false;
    }
    // position x, y, z, then texture coordinate u, v
    static const GLfloat vertices[] = {
        -1.0f, 1.0f,  0.0f, 0.0f, 1.0f,  //
        1.0f,  1.0f,  0.0f, 1.0f, 1.0f,  //
        -1.0f, -1.0f, 0.0f, 0.0f, 0.0f,  //
        -1.0f, -1.0f, 0.0f, 0.0f, 0.0f,  //
        1.0f,  1.0f,  0.0f, 1.0f, 1.0f,  //
        1.0f,  -1.0f, 0.0f, 1.0f, 0.0f,
    };
    const GLsizei stride = 5 * sizeof(GLfloat);
    // The vertex array must be bound before the attribute calls, since it records them together
    // with the buffer bound at that moment. That is why Draw needs to bind only the vertex array.
    glBindVertexArray(vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(1);
    // A vertex is five floats, 20 bytes apart, and its texture coordinate starts after three of
    // them, at byte 12.
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(3 * sizeof(GLfloat)));
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return true;
}

void FullscreenQuad::Draw() const {
    if (vertexArray == 0 || vertexBuffer == 0) return;
    glBindVertexArray(vertexArray);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glBindVertexArray(0);
}

void FullscreenQuad::Release() {
    if (vertexBuffer != 0) glDeleteBuffers(1, &vertexBuffer);
    if (vertexArray != 0) glDeleteVertexArrays(1, &vertexArray);
    vertexBuffer = vertexArray = 0;
}

ScopedProgramBinding::ScopedProgramBinding(GLuint program) { glUseProgram(program); }
// The earlier program is not restored, so a nested binding leaves the outer scope without one.
ScopedProgramBinding::~ScopedProgramBinding() { glUseProgram(0); }

ScopedFramebufferBinding::ScopedFramebufferBinding(GLuint framebuffer) {
    // Both bindings must be read before the next call, because GL_FRAMEBUFFER replaces the draw
    // and the read target together.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousDraw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
}

ScopedFramebufferBinding::~ScopedFramebufferBinding() {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previousDraw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
}

ScopedTextureBinding::ScopedTextureBinding(GLuint unit, GLuint texture) : unit(unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Code that binds a texture without choosing a unit then reaches unit 0 and not this one.
    glActiveTexture(GL_TEXTURE0);
}

ScopedTextureBinding::~ScopedTextureBinding() {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
}

// Samplers take the plain unit index, without GL_TEXTURE0, and do not depend on the active unit.
ScopedSamplerBinding::ScopedSamplerBinding(GLuint unit, GLuint sampler) : unit(unit) { glBindSampler(unit, sampler); }
ScopedSamplerBinding::~ScopedSamplerBinding() { glBindSampler(unit, 0); }

}  // namespace ffglex
