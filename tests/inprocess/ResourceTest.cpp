// When the renderer makes and deletes GL objects: only at set-up, teardown and
// when a size changes. The loader's entry points are wrapped to count the calls.
#include <gtest/gtest.h>

#include <memory>

#include "ffgl/GLLoader.h"
#include "host/Frame.h"
#include "plugin/CorvaneBackdrop.h"
#include "render/BackdropRenderer.h"
#include "support/TestContext.h"

namespace corvane {
namespace {

// Tallies of GL object names and programs, not of calls: one glGenTextures call for two textures
// adds 2 to made.
struct Counts {
    int made = 0;
    int deleted = 0;
};
// Shared by all the counting functions below, which GL's function pointer types leave no way to
// pass a context to.
Counts counts;

// Every generator and deleter of the loader, counted by the number of names.
#define COUNTED_GEN(name)                                                 \
    PFN##name##PROC real_##name = nullptr;                                \
    void APIENTRY Counting_##name(GLsizei n, GLuint* names) {             \
        counts.made += n;                                                 \
        real_##name(n, names);                                            \
    }
// GL ignores the name 0 in these calls, so it is not counted as a deletion: deleting {5, 0} adds
// 1. Otherwise releasing an object that was never made would look like a real delete.
#define COUNTED_DELETE(name)                                              \
    PFN##name##PROC real_##name = nullptr;                                \
    void APIENTRY Counting_##name(GLsizei n, const GLuint* names) {       \
        for (GLsizei i = 0; i < n; ++i) counts.deleted += names[i] != 0;  \
        real_##name(n, names);                                            \
    }
}  // namespace
}  // namespace corvane

// The PFN type names are upper case; spell the wrapped set out once.
#define PFNglGenTexturesPROC PFNGLGENTEXTURESPROC
#define PFNglDeleteTexturesPROC PFNGLDELETETEXTURESPROC
#define PFNglGenFramebuffersPROC PFNGLGENFRAMEBUFFERSPROC
#define PFNglDeleteFramebuffersPROC PFNGLDELETEFRAMEBUFFERSPROC
#define PFNglGenSamplersPROC PFNGLGENSAMPLERSPROC
#define PFNglDeleteSamplersPROC PFNGLDELETESAMPLERSPROC
#define PFNglGenBuffersPROC PFNGLGENBUFFERSPROC
#define PFNglDeleteBuffersPROC PFNGLDELETEBUFFERSPROC
#define PFNglGenVertexArraysPROC PFNGLGENVERTEXARRAYSPROC
#define PFNglDeleteVertexArraysPROC PFNGLDELETEVERTEXARRAYSPROC

namespace corvane {
namespace {
// Each line defines a saved pointer, real_<name>, and a function, Counting_<name>. The pasted
// type, here PFNglGenTexturesPROC, is replaced by the alias above, so a newly wrapped function
// needs its alias there, a line here, and its WRAP and UNWRAP in the fixture.
COUNTED_GEN(glGenTextures)
COUNTED_DELETE(glDeleteTextures)
COUNTED_GEN(glGenFramebuffers)
COUNTED_DELETE(glDeleteFramebuffers)
COUNTED_GEN(glGenSamplers)
COUNTED_DELETE(glDeleteSamplers)
COUNTED_GEN(glGenBuffers)
COUNTED_DELETE(glDeleteBuffers)
COUNTED_GEN(glGenVertexArrays)
COUNTED_DELETE(glDeleteVertexArrays)

PFNGLCREATEPROGRAMPROC realCreateProgram = nullptr;
// Programs are created one at a time and returned by value, so they do not fit the macros for
// arrays of names.
GLuint APIENTRY CountingCreateProgram() {
    ++counts.made;
    return realCreateProgram();
}
PFNGLDELETEPROGRAMPROC realDeleteProgram = nullptr;
void APIENTRY CountingDeleteProgram(GLuint program) {
    counts.deleted += program != 0;
    realDeleteProgram(program);
}

// Saves the real entry point, then replaces it. Wrapping twice without UNWRAP in between would
// save the counting function as the real one, and it would then call itself without end. It
// expands to two statements, so it must not be the body of an if without braces.
#define WRAP(name)                     \
    real_##name = ffgl::gl::name;      \
    ffgl::gl::name = Counting_##name;
#define UNWRAP(name) ffgl::gl::name = real_##name;

class Resources : public testsupport::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        // Loading comes before wrapping, since WRAP copies whatever the loader's pointers hold at
        // that moment.
        ASSERT_TRUE(ffgl::gl::LoadGLFunctions());
        WRAP(glGenTextures) WRAP(glDeleteTextures) WRAP(glGenFramebuffers) WRAP(glDeleteFramebuffers)
        WRAP(glGenSamplers) WRAP(glDeleteSamplers) WRAP(glGenBuffers) WRAP(glDeleteBuffers)
        WRAP(glGenVertexArrays) WRAP(glDeleteVertexArrays)
        realCreateProgram = ffgl::gl::glCreateProgram;
        ffgl::gl::glCreateProgram = CountingCreateProgram;
        realDeleteProgram = ffgl::gl::glDeleteProgram;
        ffgl::gl::glDeleteProgram = CountingDeleteProgram;
        // A test may end with counts it never took, as the texture binding test below does; they
        // must not leak into the next one.
        counts = {};
    }
    // The loader's pointers outlive the fixture, so they are put back for the other tests of the
    // process.
    void TearDown() override {
        UNWRAP(glGenTextures) UNWRAP(glDeleteTextures) UNWRAP(glGenFramebuffers) UNWRAP(glDeleteFramebuffers)
        UNWRAP(glGenSamplers) UNWRAP(glDeleteSamplers) UNWRAP(glGenBuffers) UNWRAP(glDeleteBuffers)
        UNWRAP(glGenVertexArrays) UNWRAP(glDeleteVertexArrays)
        if (realCreateProgram) ffgl::gl::glCreateProgram = realCreateProgram;
        if (realDeleteProgram) ffgl::gl::glDeleteProgram = realDeleteProgram;
    }
    // Returns the counts since the last call and starts again from zero, so each check sees only
    // the work done in between. Calling it just to discard the result is a valid use.
    static Counts Take() {
        const Counts taken = counts;
        counts = {};
        return taken;
    }
};

host::Image Opaque(int width, int height) {
    host::Image picture(width, height);
    for (auto& byte : picture.rgba) byte = 255;
    return picture;
}

TEST_F(Resources, SteadyFramesMakeAndDeleteNothing) {
    CorvaneBackdrop effect;
    const ffgl::FFGLViewportStruct viewport{0, 0, 64, 48};
    ASSERT_EQ(effect.InitGL(&viewport), ffgl::kSuccess);
    const Counts setUp = Take();
    EXPECT_EQ(setUp.made, 6 + 2 + 1 + 1 + 1) << "programs, quad buffer and array, framebuffer, bounds, sampler";

    host::Texture small(Opaque(32, 16));
    host::Texture large(Opaque(40, 20));
    host::RenderTarget target(64, 48);
    Take();  // the test's own objects
    // Draws one frame and returns what that frame alone made and deleted. The output size is only
    // the rectangle bound inside the fixed 64 x 48 target, so changing it makes no new target of
    // the test's own. The description and its array are locals that last until ProcessOpenGL has
    // returned.
    auto frame = [&](const host::Texture& input, int outWidth, int outHeight, float blur) {
        effect.SetFloatParameter(kParamBgBlur, blur);
        target.Bind(0, 0, outWidth, outHeight);
        ffgl::FFGLTextureStruct description = input.Describe();
        ffgl::FFGLTextureStruct* inputs[] = {&description};
        ffgl::ProcessOpenGLStruct process{1, inputs, target.Framebuffer()};
        EXPECT_EQ(effect.ProcessOpenGL(&process), ffgl::kSuccess);
        return Take();
    };

    // The rows are a sequence, not independent cases: each expects the sizes and textures the row
    // before left behind, so inserting or moving one changes the counts of those after it. Over
    // the whole run 8 textures are made and 4 deleted, which leaves the 4 that teardown must
    // account for.
    struct Step {
        const char* what;
        const host::Texture& input;
        int outWidth, outHeight;
        float blur;
        int made, deleted;
    } steps[] = {
        {"first frame: profiles and blur targets", small, 64, 48, 80.0f, 4, 0},
        {"same sizes", small, 64, 48, 80.0f, 0, 0},
        {"same sizes again", small, 64, 48, 80.0f, 0, 0},
        {"blur amount within the same target size", small, 64, 48, 79.0f, 0, 0},
        {"new input size: profiles anew", large, 64, 48, 79.0f, 2, 2},
        {"new output size: blur targets anew", large, 60, 40, 79.0f, 2, 2},
        {"no blur: targets kept", large, 60, 40, 0.0f, 0, 0},
        {"blur again at the kept size", large, 60, 40, 79.0f, 0, 0},
    };
    for (const Step& step : steps) {
        const Counts c = frame(step.input, step.outWidth, step.outHeight, step.blur);
        EXPECT_EQ(c.made, step.made) << step.what;
        EXPECT_EQ(c.deleted, step.deleted) << step.what;
    }

    effect.DeInitGL();
    const Counts teardown = Take();
    EXPECT_EQ(teardown.deleted, 11 + 4) << "everything set-up made, and the four size-dependent textures";
    effect.DeInitGL();
    EXPECT_EQ(Take().deleted, 0) << "a second teardown deletes nothing twice";
}

TEST_F(Resources, ReleaseIsSafeAtEveryStage) {
    BackdropRenderer renderer;
    renderer.Release();
    EXPECT_EQ(Take().deleted, 0) << "an empty renderer deletes nothing";
    ASSERT_TRUE(renderer.Create());
    // The count from Create serves as the yardstick for the rest of the test, so no fixed number
    // needs updating when set-up changes.
    const Counts made = Take();
    renderer.Release();
    EXPECT_EQ(Take().deleted, made.made) << "no profile or blur target before any frame";
    ASSERT_TRUE(renderer.Create()) << "Create after Release builds everything again";
    EXPECT_EQ(Take().made, made.made);
    // Both releases fall under one Take, so the total can only equal one set of objects if the
    // second release adds nothing.
    renderer.Release();
    renderer.Release();
    EXPECT_EQ(Take().deleted, made.made);
}

TEST_F(Resources, CreateTextureLeavesTextureZeroBound) {
    // Starts at 1 so that a query that failed and wrote nothing could not pass for a binding of 0.
    GLuint bound = 1;
    const GLuint texture = CreateTexture(GL_R8, 4, 1, GL_RED, GL_UNSIGNED_BYTE, GL_NEAREST);
    EXPECT_NE(texture, 0u);
    ffgl::gl::glGetIntegerv(GL_TEXTURE_BINDING_2D, reinterpret_cast<GLint*>(&bound));
    EXPECT_EQ(bound, 0u);
    // CreateTexture returns a bare name with no owner, so the test deletes it itself.
    ffgl::gl::glDeleteTextures(1, &texture);
}

}  // namespace
}  // namespace corvane
