#include "tools/corvane-preview/ui/View.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "host/HostGL.h"
#include "tools/common/system/Failure.h"

namespace corvanecli {

namespace {

// A rectangle from its corners in clip space; the texture coordinates run 0..1 over it.
const char* const kVertexShader = R"(#version 410 core
uniform vec4 place;  // x0, y0, x1, y1 in clip space
out vec2 uv;
void main() {
    vec2 corner = vec2(gl_VertexID & 1, gl_VertexID >> 1);
    uv = corner;
    gl_Position = vec4(mix(place.xy, place.zw, corner), 0.0, 1.0);
}
)";

// The mean of taps x taps bilinear samples over the texels one window pixel covers, over a
// checkerboard of 8-pixel squares.
const char* const kFragmentShader = R"(#version 410 core
uniform sampler2D picture;
uniform vec2 footprint;  // texture coordinates one window pixel covers
uniform int taps;
in vec2 uv;
out vec4 colour;
void main() {
    vec4 sum = vec4(0.0);
    for (int j = 0; j < taps; ++j) {
        for (int i = 0; i < taps; ++i) {
            vec2 offset = (vec2(i, j) + 0.5) / float(taps) - 0.5;
            sum += texture(picture, uv + offset * footprint);
        }
    }
    vec4 premultiplied = sum / float(taps * taps);
    ivec2 square = ivec2(gl_FragCoord.xy) / 8;
    float checker = ((square.x + square.y) & 1) == 0 ? 0.42 : 0.30;
    colour = vec4(premultiplied.rgb + checker * (1.0 - premultiplied.a), 1.0);
}
)";

GLuint Compile(GLenum kind, const char* source) {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        glDeleteShader(shader);
        RunError(std::string("the view's shader does not compile: ") + log);
    }
    return shader;
}

}  // namespace

PixelRect FitInside(int pictureWidth, int pictureHeight, const PixelRect& area) {
    if (pictureWidth <= 0 || pictureHeight <= 0 || area.width <= 0 || area.height <= 0) return {area.x, area.y, 0, 0};
    const double scale = std::min(static_cast<double>(area.width) / pictureWidth,
                                  static_cast<double>(area.height) / pictureHeight);
    const int width = std::max(1, static_cast<int>(std::lround(pictureWidth * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(pictureHeight * scale)));
    return {area.x + (area.width - width) / 2, area.y + (area.height - height) / 2, width, height};
}

ViewDrawer::ViewDrawer() {
    const GLuint vertex = Compile(GL_VERTEX_SHADER, kVertexShader);
    const GLuint fragment = Compile(GL_FRAGMENT_SHADER, kFragmentShader);
    program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) RunError("the view's shader program does not link");
    placeLocation = glGetUniformLocation(program, "place");
    footprintLocation = glGetUniformLocation(program, "footprint");
    tapsLocation = glGetUniformLocation(program, "taps");
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "picture"), 0);
    glUseProgram(0);
    glGenVertexArrays(1, &vertexArray);
    // The view's own filtering, whatever the texture was made with.
    glGenSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

ViewDrawer::~ViewDrawer() {
    glDeleteSamplers(1, &sampler);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteProgram(program);
}

void ViewDrawer::Draw(uint32_t texture, int textureWidth, int textureHeight, const PixelRect& area, int windowWidth,
                      int windowHeight) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, windowWidth, windowHeight);
    glClearColor(0.11f, 0.11f, 0.12f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const PixelRect shown = FitInside(textureWidth, textureHeight, area);
    if (shown.width <= 0 || windowWidth <= 0 || windowHeight <= 0) return;

    const float x0 = 2.0f * shown.x / windowWidth - 1.0f, y0 = 2.0f * shown.y / windowHeight - 1.0f;
    const float x1 = 2.0f * (shown.x + shown.width) / windowWidth - 1.0f;
    const float y1 = 2.0f * (shown.y + shown.height) / windowHeight - 1.0f;
    const float texelsPerPixel = static_cast<float>(textureWidth) / static_cast<float>(shown.width);
    const int taps = std::clamp(static_cast<int>(std::ceil(texelsPerPixel - 0.01f)), 1, 4);

    glUseProgram(program);
    glUniform4f(placeLocation, x0, y0, x1, y1);
    glUniform2f(footprintLocation, 1.0f / shown.width, 1.0f / shown.height);
    glUniform1i(tapsLocation, taps);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindSampler(0, sampler);
    glBindVertexArray(vertexArray);
    glDisable(GL_BLEND);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    glBindSampler(0, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
}

}  // namespace corvanecli
