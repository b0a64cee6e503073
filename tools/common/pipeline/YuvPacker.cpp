#include "tools/common/pipeline/YuvPacker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "tools/common/gl/ShaderProgram.h"
#include "tools/common/pipeline/PackingShaders.h"
#include "tools/common/system/Failure.h"

namespace corvanecli {

void PackYuv420(const uint8_t* rgba, int width, int height, const YuvCoding& coding, std::vector<uint8_t>& planes) {
    // Fixed point with 16 fraction bits: each level is the weighted sum of the channels plus the
    // offset, rounded once; chroma sums a 2x2 block (two bits more) and its offset of 128 keeps
    // every sum positive before the shift.
    const double kr = coding.bt709 ? 0.2126 : 0.299, kb = coding.bt709 ? 0.0722 : 0.114, kg = 1.0 - kr - kb;
    const double lumaScale = (coding.fullRange ? 255.0 : 219.0) / 255.0;
    const double chromaScale = (coding.fullRange ? 255.0 : 224.0) / 255.0;
    const int lumaOffset = coding.fullRange ? 0 : 16;
    auto fixed = [](double value) { return static_cast<int32_t>(std::lround(value * 65536.0)); };
    const int32_t yr = fixed(lumaScale * kr), yg = fixed(lumaScale * kg), yb = fixed(lumaScale * kb);
    const double u = chromaScale / (2.0 * (1.0 - kb)), v = chromaScale / (2.0 * (1.0 - kr));
    const int32_t ur = fixed(-u * kr), ug = fixed(-u * kg), ub = fixed(u * (1.0 - kb));
    const int32_t vr = fixed(v * (1.0 - kr)), vg = fixed(-v * kg), vb = fixed(-v * kb);

    // One pass over the frame, two picture rows at a time: each pixel is read once, for its luma
    // and for its block's chroma.
    const size_t lumaBytes = static_cast<size_t>(width) * height;
    const int chromaWidth = width / 2, chromaHeight = height / 2;
    const size_t chromaBytes = static_cast<size_t>(chromaWidth) * chromaHeight;
    planes.resize(lumaBytes + 2 * chromaBytes);
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    const int32_t lumaStart = (lumaOffset << 16) + (1 << 15);
    const int32_t chromaStart = (128 << 18) + (1 << 17);
    for (int y = 0; y < chromaHeight; ++y) {
        // Picture rows 2y and 2y + 1 from the top; the frame's rows go bottom-up.
        const uint8_t* upper = rgba + rowBytes * static_cast<size_t>(height - 1 - 2 * y);
        const uint8_t* lower = upper - rowBytes;
        uint8_t* lumaUpper = planes.data() + static_cast<size_t>(2 * y) * width;
        uint8_t* lumaLower = lumaUpper + width;
        uint8_t* uOut = planes.data() + lumaBytes + static_cast<size_t>(y) * chromaWidth;
        uint8_t* vOut = uOut + chromaBytes;
        for (int x = 0; x < chromaWidth; ++x) {
            uint32_t pixels[4];  // the 2x2 block: upper left, upper right, lower left, lower right
            std::memcpy(&pixels[0], upper + x * 8, 8);
            std::memcpy(&pixels[2], lower + x * 8, 8);
            int32_t lumas[4], r = 0, g = 0, b = 0;
            for (int k = 0; k < 4; ++k) {
                uint8_t channels[4];
                std::memcpy(channels, &pixels[k], 4);
                lumas[k] = (lumaStart + yr * channels[0] + yg * channels[1] + yb * channels[2]) >> 16;
                r += channels[0];
                g += channels[1];
                b += channels[2];
            }
            lumaUpper[2 * x] = static_cast<uint8_t>(lumas[0]);
            lumaUpper[2 * x + 1] = static_cast<uint8_t>(lumas[1]);
            lumaLower[2 * x] = static_cast<uint8_t>(lumas[2]);
            lumaLower[2 * x + 1] = static_cast<uint8_t>(lumas[3]);
            uOut[x] = static_cast<uint8_t>(std::min(255, (chromaStart + ur * r + ug * g + ub * b) >> 18));
            vOut[x] = static_cast<uint8_t>(std::min(255, (chromaStart + vr * r + vg * g + vb * b) >> 18));
        }
    }
}

bool YuvPacker::Fits(int width, int height) { return width > 0 && height > 0 && width % 8 == 0 && height % 4 == 0; }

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
