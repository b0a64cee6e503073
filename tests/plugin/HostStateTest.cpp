// A host finds its GL state as it left it after every frame, whichever passes ran,
// and the composite writes exactly the host's viewport rectangle.
#include <gtest/gtest.h>

#include "host/Frame.h"
#include "host/GLState.h"
#include "host/HostGL.h"
#include "host/Plugin.h"
#include "support/PluginTest.h"

namespace {

// Checks the two promises a host relies on by acting as the host: each test sets up GL state and a
// target, runs a frame through the instance, then compares GL state snapshots, pixels or both. A
// drawn frame may reset a few bindings to 0, while a refused or empty one must leave the snapshot
// as it was. SetUp makes one instance per test, so cases looped over inside a test share it and
// whatever it keeps between frames.
class HostState : public testsupport::PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the next line could use a plugin that never loaded.
        if (HasFatalFailure()) return;
        instance = plugin->Instantiate({0, 0, 320, 180});
        ASSERT_NE(instance, nullptr);
    }
    void TearDown() override {
        // The instance comes from the base fixture's plugin, so it goes before the base teardown.
        // Left to the member's destructor, it would outlive that teardown.
        instance.reset();
        PluginTest::TearDown();
    }
    std::unique_ptr<host::Instance> instance;
};

// A picture with transparent side bars, so detection has work to do.
host::Image Barred(int width, int height) {
    // Only the middle columns are written, 16 to 47 for a width of 64. The bars keep the pixels a
    // new image starts with.
    host::Image picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = width / 4; x < width - width / 4; ++x) {
            uint8_t* p = picture.Pixel(x, y);
            p[0] = static_cast<uint8_t>(x * 255 / width);
            p[1] = static_cast<uint8_t>(y * 255 / height);
            p[2] = 128;
            p[3] = 255;
        }
    return picture;
}

TEST_F(HostState, EveryFrameRestoresWhatTheHostHad) {
    host::Texture input(Barred(64, 36));
    host::RenderTarget target(320, 180);
    host::RenderTarget otherRead(8, 8);
    // Three separate textures, so a handle put back on the wrong unit shows as a difference.
    host::Texture hostTextures[] = {host::Texture(host::Image(2, 2)), host::Texture(host::Image(2, 2)),
                                    host::Texture(host::Image(2, 2))};
    GLuint hostSampler = 0, hostVertexArray = 0;
    glGenSamplers(1, &hostSampler);
    glGenVertexArrays(1, &hostVertexArray);

    struct Case {
        const char* what;
        float autoBackground, blur;
        bool blend, scissor;
        bool refused;
    } cases[] = {
        {"detection and blur", 1, 80, true, false, false},
        {"detection only", 1, 0, false, true, false},
        {"blur only", 0, 80, true, true, false},
        {"composite only", 0, 0, false, false, false},
        {"refused for its input", 1, 80, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        instance->SetParameter(8, c.autoBackground);
        instance->SetParameter(1, c.blur);

        // The host's state: a viewport with an origin, another read framebuffer, textures on
        // units 0 to 2, a sampler, a vertex array, unit 3 active.
        target.Bind(100, 50, 160, 90);
        // Comes after the target is bound, so the read and draw framebuffers differ. Restoring
        // both with a single GL_FRAMEBUFFER bind would then be caught.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, otherRead.Framebuffer());
        c.blend ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
        c.scissor ? glEnable(GL_SCISSOR_TEST) : glDisable(GL_SCISSOR_TEST);
        for (GLuint unit = 0; unit < 3; ++unit) {
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(GL_TEXTURE_2D, hostTextures[unit].Handle());
        }
        glBindSampler(0, hostSampler);
        glBindVertexArray(hostVertexArray);
        glActiveTexture(GL_TEXTURE3);
        const host::GLStateSnapshot before = host::GLStateSnapshot::Capture();
        // GL keeps error flags until they are read, one per call. Draining them here keeps an
        // error from the setup from being blamed on the frame.
        while (glGetError() != GL_NO_ERROR) {
        }

        ffgl::FFGLTextureStruct description = input.Describe();
        ffgl::FFGLTextureStruct* inputs[] = {&description};
        // The refused case announces zero inputs, though the array still holds one.
        ffgl::ProcessOpenGLStruct frame{c.refused ? 0u : 1u, inputs, target.Framebuffer()};
        EXPECT_EQ(instance->ProcessOpenGL(&frame), c.refused ? ffgl::kFail : ffgl::kSuccess);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "a GL error left by the frame";

        // A refused frame is held to the whole snapshot, including active unit 3 and the bound
        // textures.
        host::GLStateSnapshot expected = before;
        if (!c.refused) {  // what a drawn frame resets to 0 rather than restoring
            for (uint32_t& texture : expected.texture2D) texture = 0;
            expected.sampler0 = 0;
            expected.program = 0;
            expected.activeTextureUnit = 0;
            expected.vertexArray = 0;
        }
        const host::GLStateSnapshot after = host::GLStateSnapshot::Capture();
        EXPECT_EQ(after, expected) << host::Diff(expected, after);
        glDisable(GL_BLEND);
        glDisable(GL_SCISSOR_TEST);
        glActiveTexture(GL_TEXTURE0);
    }
    // The last case is refused, so the sampler and vertex array are still bound here.
    glBindVertexArray(0);
    glBindSampler(0, 0);
    glDeleteVertexArrays(1, &hostVertexArray);
    glDeleteSamplers(1, &hostSampler);
}

TEST_F(HostState, TheCompositeCoversExactlyTheViewportEvenWithAScissorBox) {
    // An opaque picture the size of the viewport shows unchanged inside it; outside, the
    // host's pixels stay. The host's scissor box covers only a corner and is ignored.
    host::Image picture(64, 36);
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = picture.Pixel(x, y);
            // The factors keep the largest values in a byte (63 * 4 = 252, 35 * 7 = 245) and give
            // every pixel its own red and green pair, so a shift by one pixel is noticed.
            p[0] = static_cast<uint8_t>(x * 4);
            p[1] = static_cast<uint8_t>(y * 7);
            p[2] = 99;
            p[3] = 255;
        }
    host::Texture input(picture);
    host::RenderTarget target(100, 60);
    target.Bind();
    // Cleared before the scissor test goes on, because glClear obeys the scissor box and would
    // fill only the 5x5 corner.
    target.Clear(0.0f, 0.0f, 1.0f, 1.0f);
    glEnable(GL_SCISSOR_TEST);
    // The box lies wholly outside the viewport, which starts at (20, 10), so a composite that
    // obeyed it would draw nothing.
    glScissor(0, 0, 5, 5);
    const ffgl::FFGLTextureStruct description = input.Describe();
    ASSERT_EQ(host::RenderFrame(*instance, &description, target, 20, 10, 64, 36), ffgl::kSuccess);
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    glDisable(GL_SCISSOR_TEST);

    const host::Image out = target.Read();
    int wrong = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x) {
            // Half-open ranges: 20 + 64 = 84 and 10 + 36 = 46 are the first column and row
            // outside.
            const bool inside = x >= 20 && x < 84 && y >= 10 && y < 46;
            const uint8_t* expected = inside ? picture.Pixel(x - 20, y - 10) : nullptr;
            const uint8_t blue[4] = {0, 0, 255, 255};
            if (!inside) expected = blue;
            for (int ch = 0; ch < 4; ++ch) wrong += out.Pixel(x, y)[ch] != expected[ch];
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(HostState, AnEmptyViewportDrawsNothingAndChangesNothing) {
    host::Texture input(Barred(16, 16));
    host::RenderTarget target(16, 16);
    target.Bind();
    target.Clear(0.2f, 0.4f, 0.6f, 1.0f);
    // Read back rather than computed, so the rounding of the clear colour to 8 bits does not
    // matter.
    const host::Image before = target.Read();
    glEnable(GL_BLEND);
    // One zero dimension is enough to make the viewport empty.
    glViewport(4, 4, 0, 8);
    const host::GLStateSnapshot state = host::GLStateSnapshot::Capture();
    ffgl::FFGLTextureStruct description = input.Describe();
    ffgl::FFGLTextureStruct* inputs[] = {&description};
    ffgl::ProcessOpenGLStruct frame{1, inputs, target.Framebuffer()};
    EXPECT_EQ(instance->ProcessOpenGL(&frame), ffgl::kSuccess);
    const host::GLStateSnapshot after = host::GLStateSnapshot::Capture();
    // Compared without the resets a drawn frame is allowed, even though the call reports success.
    EXPECT_EQ(after, state) << host::Diff(state, after);
    glDisable(GL_BLEND);
    EXPECT_EQ(target.Read().rgba, before.rgba);
}

}  // namespace
