#include "tools/common/pipeline/YuvPacker.h"

#include <string>

#include "tools/common/pipeline/PackingShaders.h"
#include "tools/common/system/Failure.h"

namespace corvanecli {

namespace {

GLuint Compile(GLenum stage, const char* source) {
    const GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        glDeleteShader(shader);
        RunError(std::string("the GL cannot compile the 4:2:0 packing shader: ") + log);
    }
    return shader;
}

}  // namespace

bool YuvPacker::Fits(int width, int height) { return width > 0 && height > 0 && width % 8 == 0 && height % 4 == 0; }

YuvPacker::YuvPacker(int width, int height, bool bt709, bool fullRange)
    : width(width),
      height(height),
      lumaWeights{bt709 ? 0.2126f : 0.299f, bt709 ? 0.7152f : 0.587f, bt709 ? 0.0722f : 0.114f},
      levels{fullRange ? 0.0f : 16.0f, fullRange ? 255.0f : 219.0f, fullRange ? 255.0f : 224.0f},
      // Four bytes a texel: the Y plane's rows, then U's and V's, two chroma rows to a row.
      target(width / 4, height * 3 / 2) {
    luma = Build(packing_shaders::luma_fragment);
    chroma = Build(packing_shaders::chroma_fragment);
    glGenVertexArrays(1, &vertexArray);
}

YuvPacker::~YuvPacker() {
    if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
    if (luma.name) glDeleteProgram(luma.name);
    if (chroma.name) glDeleteProgram(chroma.name);
}

YuvPacker::Program YuvPacker::Build(const char* fragmentSource) {
    const GLuint vertex = Compile(GL_VERTEX_SHADER, packing_shaders::packing_vertex);
    GLuint fragment = 0;
    try {
        fragment = Compile(GL_FRAGMENT_SHADER, fragmentSource);
    } catch (...) {
        glDeleteShader(vertex);
        throw;
    }
    Program program;
    program.name = glCreateProgram();
    glAttachShader(program.name, vertex);
    glAttachShader(program.name, fragment);
    glLinkProgram(program.name);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(program.name, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        glDeleteProgram(program.name);
        RunError("the GL cannot link the 4:2:0 packing shader");
    }
    program.frame = glGetUniformLocation(program.name, "Frame");
    program.frameHeight = glGetUniformLocation(program.name, "FrameHeight");
    program.lumaWeights = glGetUniformLocation(program.name, "LumaWeights");
    program.levels = glGetUniformLocation(program.name, "Levels");
    program.firstRow = glGetUniformLocation(program.name, "FirstRow");
    program.halfRowTexels = glGetUniformLocation(program.name, "HalfRowTexels");
    program.isV = glGetUniformLocation(program.name, "IsV");
    return program;
}

void YuvPacker::SetCommon(const Program& program) const {
    glUseProgram(program.name);
    glUniform1i(program.frame, 0);
    glUniform1i(program.frameHeight, height);
    glUniform3fv(program.lumaWeights, 1, lumaWeights);
    glUniform3fv(program.levels, 1, levels);
}

void YuvPacker::Pack(GLuint frame) {
    glBindFramebuffer(GL_FRAMEBUFFER, target.Framebuffer());
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, frame);
    glBindVertexArray(vertexArray);

    const int rowTexels = width / 4;
    SetCommon(luma);
    glViewport(0, 0, rowTexels, height);
    glDrawArrays(GL_TRIANGLES, 0, 3);

    SetCommon(chroma);
    glUniform1i(chroma.halfRowTexels, rowTexels / 2);
    const int planeRows = height / 4;  // each chroma plane: height / 2 rows, two to a target row
    for (int plane = 0; plane < 2; ++plane) {
        const int firstRow = height + plane * planeRows;
        glUniform1i(chroma.firstRow, firstRow);
        glUniform1i(chroma.isV, plane);
        glViewport(0, firstRow, rowTexels, planeRows);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }

    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace corvanecli
