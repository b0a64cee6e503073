// A frame that throws half-way still gives the host its GL state back.
#include <gtest/gtest.h>

#include <new>

#include "ffgl/GLLoader.h"
#include "host/Frame.h"
#include "host/GLState.h"
#include "render/BackdropRenderer.h"
#include "support/TestContext.h"

namespace corvane {
namespace {

PFNGLGETUNIFORMLOCATIONPROC realGetUniformLocation = nullptr;
int callsBeforeThrowing = 0;

// Stands for an allocation failure in the uniform name cache, after a given number of lookups.
GLint APIENTRY ThrowingGetUniformLocation(GLuint program, const GLchar* name) {
    if (callsBeforeThrowing-- == 0) throw std::bad_alloc();
    return realGetUniformLocation(program, name);
}

class RenderUndo : public testsupport::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        ASSERT_TRUE(ffgl::gl::LoadGLFunctions());
        realGetUniformLocation = ffgl::gl::glGetUniformLocation;
    }
    void TearDown() override {
        if (realGetUniformLocation) ffgl::gl::glGetUniformLocation = realGetUniformLocation;
    }
};

TEST_F(RenderUndo, AThrowAnywhereInTheFrameRestoresTheHostState) {
    host::Image picture(24, 16);
    for (auto& byte : picture.rgba) byte = 255;
    host::Texture input(picture);
    host::RenderTarget target(40, 30);
    host::RenderTarget otherRead(4, 4);
    FrameSettings settings;  // detection and blur: every pass runs
    settings.bgBlur = 0.8f;

    // Lookups in one frame: 3 + 3 + 3 in detection, 11 + 4 in the blur passes, 13 in the composite.
    for (int throwAt : {0, 2, 5, 9, 12, 16, 25, 30, 34}) {
        SCOPED_TRACE(testing::Message() << "throwing at lookup " << throwAt);
        BackdropRenderer renderer;  // a fresh cache, so every uniform is looked up
        ASSERT_TRUE(renderer.Create());
        target.Bind(3, 4, 30, 20);
        ffgl::gl::glBindFramebuffer(GL_READ_FRAMEBUFFER, otherRead.Framebuffer());
        ffgl::gl::glEnable(GL_BLEND);
        ffgl::gl::glEnable(GL_SCISSOR_TEST);
        host::GLStateSnapshot expected = host::GLStateSnapshot::Capture();

        callsBeforeThrowing = throwAt;
        ffgl::gl::glGetUniformLocation = ThrowingGetUniformLocation;
        EXPECT_THROW(renderer.Render(input.Describe(), settings), std::bad_alloc);
        ffgl::gl::glGetUniformLocation = realGetUniformLocation;

        const host::GLStateSnapshot after = host::GLStateSnapshot::Capture();
        EXPECT_EQ(after, expected) << host::Diff(expected, after);
        renderer.Release();
        ffgl::gl::glDisable(GL_BLEND);
        ffgl::gl::glDisable(GL_SCISSOR_TEST);
    }
}

}  // namespace
}  // namespace corvane
