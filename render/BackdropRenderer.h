// Every GPU object of one effect instance, and the passes that draw a frame:
// content detection, the background and blur passes, and the composite.
#pragma once

#include <cstdint>

#include "ffgl/FFGLABI.h"
#include "ffgl/FFGLHelpers.h"
#include "params/FrameSettings.h"
#include "render/BlurPlan.h"

namespace corvane {

// Rows (columns) a detection profile steps over: 1 up to 512, else ceil(size / 512), so
// each profile fragment reads about 512 samples however large the input.
int32_t DetectionStride(uint32_t size);

// A 2D texture, clamped to the edge on both axes, level 0 only, no contents. Leaves
// texture 0 bound on the active unit.
GLuint CreateTexture(GLenum internalFormat, GLsizei width, GLsizei height, GLenum format, GLenum type,
                     GLint filter);

// Sets the uniforms of the background sampling on a program that is in use.
void SetBackgroundUniforms(ffglex::ShaderProgram& program, const ffgl::FFGLTextureStruct& input,
                           const FrameSettings& settings, int32_t outWidth, int32_t outHeight, bool useBounds);

class BackdropRenderer {
public:
    BackdropRenderer() = default;
    BackdropRenderer(const BackdropRenderer&) = delete;
    BackdropRenderer& operator=(const BackdropRenderer&) = delete;

    // Builds the programs, quad, framebuffer, bounds texture and sampler; on failure
    // releases everything and returns false.
    bool Create();
    void Release();
    void ReleaseProfiles();
    void ReleaseBlurTargets();

    // Draws one frame into the framebuffer and viewport bound on entry, and puts back
    // the GL state it changed.
    void Render(const ffgl::FFGLTextureStruct& input, const FrameSettings& settings);

    // Passes, run by Render inside the renderer's framebuffer.
    void EnsureProfiles(int32_t width, int32_t height);
    void DetectContent(const ffgl::FFGLTextureStruct& input);
    void EnsureBlurTargets(int32_t width, int32_t height);
    void RenderBlurredBackground(const ffgl::FFGLTextureStruct& input, const FrameSettings& settings,
                                 const BlurPlan& plan, int32_t outWidth, int32_t outHeight, bool useBounds);

private:
    void AttachTarget(GLuint texture) const;

    ffglex::ShaderProgram backgroundProgram;
    ffglex::ShaderProgram blurProgram;
    ffglex::ShaderProgram compositeProgram;
    ffglex::ShaderProgram columnProfileProgram;
    ffglex::ShaderProgram rowProfileProgram;
    ffglex::ShaderProgram boundsProgram;
    ffglex::FullscreenQuad screenQuad;
    GLuint framebuffer = 0;
    GLuint linearSampler = 0;
    GLuint profileX = 0;
    GLuint profileY = 0;
    GLuint boundsTexture = 0;
    GLuint blurTargetA = 0;
    GLuint blurTargetB = 0;
    int32_t profileWidth = 0;
    int32_t profileHeight = 0;
    int32_t blurWidth = 0;
    int32_t blurHeight = 0;
};

}  // namespace corvane
