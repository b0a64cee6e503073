/*
 * Compiles two GLSL stages and links them into a program that the caller owns, deleting the GL
 * objects made so far when a step fails.
 */
#include "tools/common/gl/ShaderProgram.h"

#include "tools/common/system/Failure.h"

namespace corvanecli {

namespace {

GLuint Compile(GLenum stage, const char* source, const std::string& what) {
    const GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        char log[1024] = {};
        // The log is read before the shader is deleted, as it goes with it; a longer log is cut to
        // fit the buffer.
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        glDeleteShader(shader);
        RunError("the GL cannot compile " + what + " shader: " + log);
    }
    return shader;
}

}  // namespace

GLuint LinkProgram(const char* vertexSource, const char* fragmentSource, const std::string& what) {
    const GLuint vertex = Compile(GL_VERTEX_SHADER, vertexSource, what);
    GLuint fragment = 0;
    // A failing fragment stage throws, and the vertex shader would otherwise be left behind.
    try {
        fragment = Compile(GL_FRAGMENT_SHADER, fragmentSource, what);
    } catch (...) {
        glDeleteShader(vertex);
        throw;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // An attached shader is only marked for deletion and goes when the program does.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        glDeleteProgram(program);
        RunError("the GL cannot link " + what + " shaders");
    }
    return program;
}

}  // namespace corvanecli
