/*
 * Turns a frame texture into 4:2:0 planes with three draws into one target: luma in the lowest
 * rows, then U, then V. The constructor builds one program for luma and one shared by both chroma
 * planes; between the chroma draws Pack changes only the first row, the V switch and the viewport.
 */
#include "tools/common/pipeline/YuvPacker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "tools/common/gl/ShaderProgram.h"
#include "tools/common/pipeline/PackingShaders.h"
#include "tools/common/system/Failure.h"

namespace corvanecli {

// A chroma row is width / 2 bytes, so width / 8 texels, and two share a target row: 1920x1080
// gives 240 texels and 270 rows a plane, with nothing left over.
bool YuvPacker::Fits(int width, int height) { return width > 0 && height > 0 && width % 8 == 0 && height % 4 == 0; }

// For 1920x1080 the target is 480x1620 texels of 4 bytes, 3110400 bytes in all: 1.5 for each
// pixel.
YuvPacker::YuvPacker(int width, int height, const YuvCoding& coding)
    : width(width),
      height(height),
      // Four bytes a texel: the Y plane's rows, then U's and V's, two chroma rows to a row.
      target(width / 4, height * 3 / 2) {
    luma = Build(packing_shaders::luma_fragment, coding);
    chroma = Build(packing_shaders::chroma_fragment, coding);
    glGenVertexArrays(1, &vertexArray);
}

YuvPacker::~YuvPacker() {
    if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
    if (luma.name) glDeleteProgram(luma.name);
    if (chroma.name) glDeleteProgram(chroma.name);
}

YuvPacker::Program YuvPacker::Build(const char* fragmentSource, const YuvCoding& coding) const {
    const float lumaWeights[3] = {coding.bt709 ? 0.2126f : 0.299f, coding.bt709 ? 0.7152f : 0.587f,
                                  coding.bt709 ? 0.0722f : 0.114f};
    // Black's offset, then the luma and chroma spans in 8-bit steps: limited luma ends at 16 + 219
    // = 235.
    const float levels[3] = {coding.fullRange ? 0.0f : 16.0f, coding.fullRange ? 255.0f : 219.0f,
                             coding.fullRange ? 255.0f : 224.0f};
    Program program;
    program.name = LinkProgram(packing_shaders::packing_vertex, fragmentSource, "the 4:2:0 packing");
    program.firstRow = glGetUniformLocation(program.name, "FirstRow");
    program.isV = glGetUniformLocation(program.name, "IsV");
    // Uniforms stay with the program: what holds for every frame is set once.
    glUseProgram(program.name);
    glUniform1i(glGetUniformLocation(program.name, "Frame"), 0);
    glUniform1i(glGetUniformLocation(program.name, "FrameHeight"), height);
    glUniform3fv(glGetUniformLocation(program.name, "LumaWeights"), 1, lumaWeights);
    glUniform3fv(glGetUniformLocation(program.name, "Levels"), 1, levels);
    glUniform1i(glGetUniformLocation(program.name, "HalfRowTexels"), width / 8);
    glUseProgram(0);
    return program;
}

void YuvPacker::Pack(GLuint frame) {
    glBindFramebuffer(GL_FRAMEBUFFER, target.Framebuffer());
    // Blending or a scissor left on by earlier drawing would alter or cut off the packed bytes.
    // Both stay off after Pack.
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, frame);
    glBindVertexArray(vertexArray);

    const int rowTexels = width / 4;
    glUseProgram(luma.name);
    glViewport(0, 0, rowTexels, height);
    glDrawArrays(GL_TRIANGLES, 0, 3);

    glUseProgram(chroma.name);
    const int planeRows = height / 4;  // each chroma plane: height / 2 rows, two to a target row
    for (int plane = 0; plane < 2; ++plane) {
        // For height 1080, U starts at row 1080 and V at 1080 + 270 = 1350, ending at the target's
        // last row, 1619.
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
