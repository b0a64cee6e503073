/*
 * Draws a frame as a chain of full-screen passes that share one quad, one framebuffer and one
 * sampler. Create makes the objects of fixed size, Render makes the size-dependent textures when
 * they are needed, and Release frees both. In a frame, content detection fills the bounds texture,
 * the backdrop is drawn at reduced size and blurred, and a composite pass reads these results
 * while drawing to the host's framebuffer. A texture name of 0 means not made yet, which the
 * Ensure methods and Release rely on. The host's GL context must be current throughout.
 */
#include "render/BackdropRenderer.h"

#include "render/Shaders.h"

using namespace ffgl::gl;
using ffglex::ScopedFramebufferBinding;
using ffglex::ScopedProgramBinding;
using ffglex::ScopedSamplerBinding;
using ffglex::ScopedTextureBinding;

namespace corvane {
namespace {

// Clearing the name makes a second call harmless and tells the Ensure methods to create the
// texture again.
void DeleteTexture(GLuint& name) {
    if (name != 0) glDeleteTextures(1, &name);
    name = 0;
}


// The visible part of a hardware texture, as a fraction of it. A host that reports a
// hardware size below the visible size (some send 0) gets the visible size instead.
float VisibleFraction(uint32_t visible, uint32_t hardware) {
    // A picture 1920 wide in a 2048 wide texture gives 0.9375. ProcessOpenGL turns away pictures
    // of zero size, so a hardware size of 0 takes the first branch and is never a divisor.
    return hardware < visible ? 1.0f : static_cast<float>(visible) / static_cast<float>(hardware);
}

// The host state a frame changes and puts back: viewport, blending and scissor test.
// Blending and the scissor test stay off until the scope ends.
class HostStateScope {
public:
    // The state is read before it is changed; otherwise the destructor would take the disabled
    // state for the host's own.
    HostStateScope() {
        glGetIntegerv(GL_VIEWPORT, viewport);
        blend = glIsEnabled(GL_BLEND) == GL_TRUE;
        scissor = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
        glDisable(GL_BLEND);
        glDisable(GL_SCISSOR_TEST);
    }
    // Only what was on needs enabling, since the constructor has switched both off.
    ~HostStateScope() {
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        if (blend) glEnable(GL_BLEND);
        if (scissor) glEnable(GL_SCISSOR_TEST);
    }
    HostStateScope(const HostStateScope&) = delete;
    HostStateScope& operator=(const HostStateScope&) = delete;

private:
    GLint viewport[4] = {};
    bool blend = false;
    bool scissor = false;
};

}  // namespace

// Rounds size / 512 up, so that steps of this length cross the size in at most 512 samples: 512
// gives 1, 513 gives 2 and 1080 gives 3, which is 360 samples.
int32_t DetectionStride(uint32_t size) {
    // In 64 bits: a size near the top of the 32-bit range (a host's garbage) must not wrap to 0.
    return size <= 512 ? 1 : static_cast<int32_t>((uint64_t{size} + 511) / 512);
}

// Allocates storage without filling it, so the contents are undefined until a pass has drawn
// there. Call it before a pass binds its textures, because it leaves the active unit's 2D binding
// at 0.
GLuint CreateTexture(GLenum internalFormat, GLsizei width, GLsizei height, GLenum format, GLenum type,
                     GLint filter) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, format, type, nullptr);
    // The default minifying filter expects mipmaps; with level 0 alone the texture would be
    // incomplete and could not be sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

// Shared by the background and composite programs, so both place the backdrop from the same
// numbers. Callers must bind the picture to unit 0 and the bounds to unit 1. The output size is
// the full one even when the target is reduced, which keeps the layout independent of the blur's
// resolution.
void SetBackgroundUniforms(ffglex::ShaderProgram& program, const ffgl::FFGLTextureStruct& input,
                           const FrameSettings& settings, int32_t outWidth, int32_t outHeight, bool useBounds) {
    program.SetUniform("InputTexture", 0);
    program.SetUniform("Bounds", 1);
    program.SetUniform("UseBounds", useBounds ? 1 : 0);
    program.SetUniform("TexSize", static_cast<float>(input.Width), static_cast<float>(input.Height));
    program.SetUniform("MaxUV", VisibleFraction(input.Width, input.HardwareWidth),
                       VisibleFraction(input.Height, input.HardwareHeight));
    program.SetUniform("OutSize", static_cast<float>(outWidth), static_cast<float>(outHeight));
    program.SetUniform("BgMode", settings.bgMode);
    program.SetUniform("BgScale", settings.bgScale);
    program.SetUniform("BgOffset", settings.bgOffsetX, settings.bgOffsetY);
    program.SetUniform("BgRotation", settings.bgRotationCos, settings.bgRotationSin);
}

// Expects a renderer that holds nothing, since the names generated here overwrite the old ones. On
// failure everything built so far is released before it answers false.
bool BackdropRenderer::Create() {
    // This list and fragmentSources are matched by position, so a program and its source must keep
    // the same slot.
    ffglex::ShaderProgram* const programs[] = {&backgroundProgram,    &blurProgram,       &compositeProgram,
                                               &columnProfileProgram, &rowProfileProgram, &boundsProgram};
    const char* fragmentSources[] = {shaders::background_fragment,     shaders::blur_fragment,
                                     shaders::composite_fragment,      shaders::column_profile_fragment,
                                     shaders::row_profile_fragment,    shaders::bounds_fragment};
#ifdef CORVANE_FAULT_PROGRAM_SLOT
    // Test builds only: one program that cannot compile, to prove a failed set-up leaves nothing behind.
    fragmentSources[CORVANE_FAULT_PROGRAM_SLOT] = "#version 410 core\nthis is not a shader\n";
#endif
    bool built = true;
    for (size_t slot = 0; slot < 6 && built; ++slot)
        built = programs[slot]->Compile(shaders::quad_vertex, fragmentSources[slot]);
    if (!built || !screenQuad.Create()) {
        Release();
        return false;
    }

    // Made without an attachment; each offscreen pass attaches its own target.
    glGenFramebuffers(1, &framebuffer);
    // A single float texel carries the content rectangle from detection to the later passes
    // without rounding it to 8-bit steps.
    boundsTexture = CreateTexture(GL_RGBA32F, 1, 1, GL_RGBA, GL_FLOAT, GL_NEAREST);
    // While bound to a unit, a sampler object overrides the texture's own filter and wrap
    // settings. The host's picture is thus read with linear filtering and clamped edges without
    // changing its parameters.
    glGenSamplers(1, &linearSampler);
    glSamplerParameteri(linearSampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(linearSampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(linearSampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(linearSampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return true;
}

// Also serves a half-finished Create: names still 0 are skipped, and the others are set to 0 once
// deleted.
void BackdropRenderer::Release() {
    ReleaseProfiles();
    ReleaseBlurTargets();
    DeleteTexture(boundsTexture);
    if (linearSampler != 0) glDeleteSamplers(1, &linearSampler);
    linearSampler = 0;
    if (framebuffer != 0) glDeleteFramebuffers(1, &framebuffer);
    framebuffer = 0;
    backgroundProgram.Release();
    blurProgram.Release();
    compositeProgram.Release();
    columnProfileProgram.Release();
    rowProfileProgram.Release();
    boundsProgram.Release();
    screenQuad.Release();
}

void BackdropRenderer::ReleaseProfiles() {
    DeleteTexture(profileX);
    DeleteTexture(profileY);
    profileWidth = profileHeight = 0;
}

void BackdropRenderer::ReleaseBlurTargets() {
    DeleteTexture(blurTargetA);
    DeleteTexture(blurTargetB);
    blurWidth = blurHeight = 0;
}

// Acts on the framebuffer bound at the moment, so Render binds its own first; otherwise the host's
// would be changed.
void BackdropRenderer::AttachTarget(GLuint texture) const {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
}

// ---- Content detection ---------------------------------------------------------------------

void BackdropRenderer::EnsureProfiles(int32_t width, int32_t height) {
    // The textures are kept while the picture size stays the same. A change replaces both, and
    // nothing needs copying because detection redraws them each time it runs.
    if (profileX != 0 && width == profileWidth && height == profileHeight) return;
    ReleaseProfiles();
    profileX = CreateTexture(GL_R8, width, 1, GL_RED, GL_UNSIGNED_BYTE, GL_NEAREST);
    profileY = CreateTexture(GL_R8, 1, height, GL_RED, GL_UNSIGNED_BYTE, GL_NEAREST);
    profileWidth = width;
    profileHeight = height;
}

// Finds the content rectangle on the GPU: one pass squeezes the picture into a single row of
// column maxima, another into a single column of row maxima, and a third reduces both to one
// texel. A 1920 x 1080 picture gives profiles of 1920 x 1 and 1 x 1080. Needs the offscreen
// framebuffer bound.
void BackdropRenderer::DetectContent(const ffgl::FFGLTextureStruct& input) {
    const auto w = static_cast<int32_t>(input.Width);
    const auto h = static_cast<int32_t>(input.Height);
    const auto texW = static_cast<float>(input.Width);
    const auto texH = static_cast<float>(input.Height);
    EnsureProfiles(w, h);

    // The highest alpha of every column, then of every row.
    struct ProfilePass {
        GLuint target;
        GLsizei viewportWidth, viewportHeight;
        ffglex::ShaderProgram& program;
        int32_t stride;
    };
    // The stride runs along the direction being squeezed, so the column pass takes it from the
    // height and the row pass from the width: 3 and 4 for 1920 x 1080.
    const ProfilePass profilePasses[] = {
        {profileX, w, 1, columnProfileProgram, DetectionStride(input.Height)},
        {profileY, 1, h, rowProfileProgram, DetectionStride(input.Width)},
    };
    for (const ProfilePass& pass : profilePasses) {
        AttachTarget(pass.target);
        glViewport(0, 0, pass.viewportWidth, pass.viewportHeight);
        ScopedProgramBinding program(pass.program.ProgramName());
        ScopedTextureBinding source(0, input.Handle);
        pass.program.SetUniform("InputTexture", 0);
        pass.program.SetUniform("TexSize", texW, texH);
        pass.program.SetUniform("Stride", static_cast<float>(pass.stride));
        screenQuad.Draw();
    }

    // Both profiles reduced to the content rectangle, in one fragment.
    AttachTarget(boundsTexture);
    // One pixel means one fragment. Its result stays in a texture, so the CPU never waits to read
    // it back.
    glViewport(0, 0, 1, 1);
    ScopedProgramBinding program(boundsProgram.ProgramName());
    ScopedTextureBinding columns(0, profileX);
    ScopedTextureBinding rows(1, profileY);
    boundsProgram.SetUniform("ProfileX", 0);
    boundsProgram.SetUniform("ProfileY", 1);
    boundsProgram.SetUniform("TexSize", texW, texH);
    screenQuad.Draw();
}

// ---- Background and blur -------------------------------------------------------------------

void BackdropRenderer::EnsureBlurTargets(int32_t width, int32_t height) {
    if (blurTargetA != 0 && width == blurWidth && height == blurHeight) return;
    ReleaseBlurTargets();
    // Half floats keep the small steps of a wide blur from showing as bands, as 8-bit channels
    // would.
    blurTargetA = CreateTexture(GL_RGBA16F, width, height, GL_RGBA, GL_FLOAT, GL_LINEAR);
    blurTargetB = CreateTexture(GL_RGBA16F, width, height, GL_RGBA, GL_FLOAT, GL_LINEAR);
    blurWidth = width;
    blurHeight = height;
}

// Leaves the finished blur in target A, where Render picks it up. The framebuffer must be bound,
// and with useBounds set DetectContent must have run first, because the background pass reads its
// texture.
void BackdropRenderer::RenderBlurredBackground(const ffgl::FFGLTextureStruct& input, const FrameSettings& settings,
                                               const BlurPlan& plan, int32_t outWidth, int32_t outHeight,
                                               bool useBounds) {
    EnsureBlurTargets(plan.width, plan.height);
    glViewport(0, 0, plan.width, plan.height);

    {  // The fitted, transformed picture, box-filtered into the reduced target A.
        AttachTarget(blurTargetA);
        ScopedProgramBinding program(backgroundProgram.ProgramName());
        ScopedSamplerBinding sampler(0, linearSampler);
        ScopedTextureBinding picture(0, input.Handle);
        ScopedTextureBinding bounds(1, boundsTexture);
        SetBackgroundUniforms(backgroundProgram, input, settings, outWidth, outHeight, useBounds);
        // Output pixels covered by one target texel on each axis: a 1920 wide output drawn into
        // 480 texels gives 4.
        backgroundProgram.SetUniform("Footprint", static_cast<float>(outWidth) / static_cast<float>(plan.width),
                                     static_cast<float>(outHeight) / static_cast<float>(plan.height));
        screenQuad.Draw();
    }

    // Horizontally from A into B, then vertically from B back into A.
    struct BlurPass {
        GLuint target, source;
        float stepX, stepY, sigma;
        int32_t radius;
    };
    // Two targets are needed because a texture must not be read while it is drawn to. Splitting
    // the directions keeps the work small: a radius of 10 spans 2 x 21 texels instead of 21 x 21.
    // The even number of passes brings the result back to A.
    const BlurPass blurPasses[] = {
        {blurTargetB, blurTargetA, 1.0f / static_cast<float>(plan.width), 0.0f, plan.sigmaX, plan.radiusX},
        {blurTargetA, blurTargetB, 0.0f, 1.0f / static_cast<float>(plan.height), plan.sigmaY, plan.radiusY},
    };
    for (const BlurPass& pass : blurPasses) {
        AttachTarget(pass.target);
        ScopedProgramBinding program(blurProgram.ProgramName());
        ScopedTextureBinding source(0, pass.source);
        blurProgram.SetUniform("Source", 0);
        blurProgram.SetUniform("Step", pass.stepX, pass.stepY);
        blurProgram.SetUniform("Sigma", pass.sigma);
        blurProgram.SetUniform("Radius", pass.radius);
        screenQuad.Draw();
    }
}

// ---- The frame -----------------------------------------------------------------------------

void BackdropRenderer::Render(const ffgl::FFGLTextureStruct& input, const FrameSettings& settings) {
    GLint output[4] = {};
    // The host's viewport is the only source of the output size, so it is read before a pass
    // changes it.
    glGetIntegerv(GL_VIEWPORT, output);
    const int32_t width = output[2];
    const int32_t height = output[3];
    if (width <= 0 || height <= 0) return;

    HostStateScope hostState;  // restores viewport, blending and scissor on every way out
    const bool useBounds = settings.autoBackground != 0;
    const BlurPlan plan = PlanBlur(settings.bgBlur, width, height);
    bool blurred = false;
    // With detection and blur both off, no offscreen pass is needed and the composite draws
    // straight away.
    if (useBounds || plan.enabled) {
        // Lives only in this block: the host's framebuffer must be bound again before the
        // composite pass draws.
        ScopedFramebufferBinding offscreen(framebuffer);
        if (useBounds) DetectContent(input);
        if (plan.enabled) {
            RenderBlurredBackground(input, settings, plan, width, height, useBounds);
            blurred = true;
        }
    }
    // The offscreen passes leave a viewport of their own size. The host's origin is put back too,
    // as its area may not start at 0, 0.
    glViewport(output[0], output[1], width, height);

    ScopedProgramBinding program(compositeProgram.ProgramName());
    ScopedSamplerBinding sampler(0, linearSampler);
    ScopedTextureBinding picture(0, input.Handle);
    ScopedTextureBinding bounds(1, boundsTexture);
    ScopedTextureBinding backdrop(2, blurred ? blurTargetA : 0);
    SetBackgroundUniforms(compositeProgram, input, settings, width, height, useBounds);
    // Without a blur, unit 2 has no texture, so this sampler is pointed at the picture on unit 0
    // and UseBlur is 0.
    compositeProgram.SetUniform("BlurTexture", blurred ? 2 : 0);
    compositeProgram.SetUniform("UseBlur", blurred ? 1 : 0);
    compositeProgram.SetUniform("BgOpacity", settings.bgOpacity);
    // Blending is off here, so the result replaces the host's pixels, alpha included, instead of
    // mixing with them.
    screenQuad.Draw();
}

}  // namespace corvane
