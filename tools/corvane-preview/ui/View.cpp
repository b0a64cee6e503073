/*
 * Places a picture inside a part of the window and draws it there with one of two shader programs.
 * FitInside works in whole pixels, and its result is the rectangle Draw takes as `shown`. The
 * constructor builds both programs, a vertex array and a sampler once; Draw then picks a program
 * on each call by comparing the texture's size with the shown size. Construction, drawing and
 * destruction all need the same OpenGL context current.
 */
#include "tools/corvane-preview/ui/View.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "host/HostGL.h"
#include "tools/common/gl/ShaderProgram.h"
#include "tools/corvane-preview/ui/ViewShaders.h"

namespace corvanecli {

PixelRect FitInside(int pictureWidth, int pictureHeight, const PixelRect& area) {
    // An empty picture or area gives an empty rectangle, for which Draw only clears the window;
    // returning here also keeps the divisions below from a zero divisor.
    if (pictureWidth <= 0 || pictureHeight <= 0 || area.width <= 0 || area.height <= 0) return {area.x, area.y, 0, 0};
    // The smaller ratio lets both sides fit: 1920 x 1080 in an 800 x 600 area has ratios 0.417 and
    // 0.556, so the picture becomes 800 x 450 with 75 pixels left below it.
    const double scale = std::min(static_cast<double>(area.width) / pictureWidth,
                                  static_cast<double>(area.height) / pictureHeight);
    // A very thin picture would round to nothing: 4000 x 1 in 400 x 400 is scaled by 0.1, and its
    // height is held at 1.
    const int width = std::max(1, static_cast<int>(std::lround(pictureWidth * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(pictureHeight * scale)));
    return {area.x + (area.width - width) / 2, area.y + (area.height - height) / 2, width, height};
}

ViewDrawer::ViewDrawer() {
    program = LinkProgram(view_shaders::view_vertex, view_shaders::view_fragment, "the view's");
    placeLocation = glGetUniformLocation(program, "place");
    footprintLocation = glGetUniformLocation(program, "footprint");
    tapsLocation = glGetUniformLocation(program, "taps");
    // glUniform1i acts on the program in use, so each program is made current before its `picture`
    // is pointed at texture unit 0, the unit Draw binds.
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "picture"), 0);
    copyProgram = LinkProgram(view_shaders::view_vertex, view_shaders::view_copy_fragment, "the view's copy");
    copyPlaceLocation = glGetUniformLocation(copyProgram, "place");
    copyOriginLocation = glGetUniformLocation(copyProgram, "origin");
    glUseProgram(copyProgram);
    glUniform1i(glGetUniformLocation(copyProgram, "picture"), 0);
    glUseProgram(0);
    // No vertex buffer is ever attached, but a core profile context draws only with a vertex array
    // bound.
    glGenVertexArrays(1, &vertexArray);
    // The view's own filtering, whatever the texture was made with.
    glGenSamplers(1, &sampler);
    // A filter that reads no mipmaps, so a texture with just its base level can be sampled.
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

ViewDrawer::~ViewDrawer() {
    glDeleteSamplers(1, &sampler);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteProgram(copyProgram);
    glDeleteProgram(program);
}

void ViewDrawer::Draw(uint32_t texture, int textureWidth, int textureHeight, const PixelRect& shown, int windowWidth,
                      int windowHeight) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, windowWidth, windowHeight);
    glClearColor(0.11f, 0.11f, 0.12f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Returning after the clear still leaves a clean background when there is no picture to show.
    if (shown.width <= 0 || shown.height <= 0 || windowWidth <= 0 || windowHeight <= 0) return;

    // Window pixels to clip space, -1 to 1: x = 200 in a window 800 wide becomes -0.5.
    const float x0 = 2.0f * shown.x / windowWidth - 1.0f, y0 = 2.0f * shown.y / windowHeight - 1.0f;
    const float x1 = 2.0f * (shown.x + shown.width) / windowWidth - 1.0f;
    const float y1 = 2.0f * (shown.y + shown.height) / windowHeight - 1.0f;
    const float texelsPerPixel = std::max(static_cast<float>(textureWidth) / static_cast<float>(shown.width),
                                          static_cast<float>(textureHeight) / static_cast<float>(shown.height));
    // The 0.01 absorbs the rounding of the shown size: 1920 texels over 959 pixels is 2.002 a
    // pixel, which gives 2 taps and not 3. Above 4 texels a pixel the count stays at 4.
    const int taps = std::clamp(static_cast<int>(std::ceil(texelsPerPixel - 0.01f)), 1, 4);

    if (textureWidth == shown.width && textureHeight == shown.height) {
        glUseProgram(copyProgram);
        glUniform4f(copyPlaceLocation, x0, y0, x1, y1);
        glUniform2i(copyOriginLocation, shown.x, shown.y);
    } else {
        glUseProgram(program);
        glUniform4f(placeLocation, x0, y0, x1, y1);
        glUniform2f(footprintLocation, 1.0f / shown.width, 1.0f / shown.height);
        glUniform1i(tapsLocation, taps);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindSampler(0, sampler);
    glBindVertexArray(vertexArray);
    glDisable(GL_BLEND);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    // A bound sampler overrides the texture's own filtering on its unit, so leaving it would
    // change what is drawn next with unit 0.
    glBindSampler(0, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
}

}  // namespace corvanecli
