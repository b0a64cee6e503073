/*
 * Tests the pixel helpers on plain images and the texture and render target wrappers on a live
 * context. The image tests compare bytes with values worked out beforehand and need no GL. The GL
 * tests upload or paint known pixels, read them back and compare each one, inside and outside the
 * rectangle concerned. They also check that the wrappers leave the caller's state alone and raise
 * no GL error.
 */
#include <array>
#include <vector>

#include "support/TestContext.h"
#include "host/Frame.h"
#include "host/GLState.h"
#include "host/HostGL.h"

namespace testsupport {
namespace {

using host::Image;
using Pixel = std::array<uint8_t, 4>;

// A 1 by 1 image holds exactly the four bytes of one pixel, so the copy fills it.
Image OnePixel(Pixel p) {
    Image image(1, 1);
    std::copy(p.begin(), p.end(), image.rgba.begin());
    return image;
}

Pixel PixelAt(const Image& image, int x, int y) {
    const uint8_t* p = image.Pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// Expected values worked out by hand: round(c * a / 255) and round(c * 255 / a), clamped.
TEST(ImageTest, PremultiplyAndUnpremultiplyRoundToNearest) {
    // Used in both directions: the first table goes from straight to premultiplied, the second
    // back. Rounding loses detail, so the way back need not return the start: 200 at alpha 128
    // becomes 100, and 100 becomes 199.
    struct Case {
        Pixel straight;
        Pixel premultiplied;
    };
    const Case premultiplyCases[] = {
        {{255, 128, 0, 255}, {255, 128, 0, 255}},
        {{200, 100, 1, 128}, {100, 50, 1, 128}},  // 100.39, 50.20, 0.502
        {{3, 2, 0, 127}, {1, 1, 0, 127}},         // 1.49, 0.996
        {{10, 20, 30, 0}, {0, 0, 0, 0}},
        {{255, 255, 255, 1}, {1, 1, 1, 1}},
    };
    // The casts to int make a failure print numbers; a uint8_t would be streamed as a character.
    for (const Case& c : premultiplyCases) {
        EXPECT_EQ(PixelAt(host::Premultiply(OnePixel(c.straight)), 0, 0), c.premultiplied)
            << "straight " << int(c.straight[0]) << "," << int(c.straight[1]) << "," << int(c.straight[2]) << ","
            << int(c.straight[3]);
    }
    const Case unpremultiplyCases[] = {
        {{199, 100, 2, 128}, {100, 50, 1, 128}},  // 199.22, 99.61, 1.99
        {{255, 0, 128, 255}, {255, 0, 128, 255}},
        {{0, 0, 0, 0}, {9, 9, 9, 0}},        // no alpha: no colour
        {{255, 255, 255, 1}, {1, 1, 1, 1}},
        {{255, 0, 0, 100}, {200, 0, 0, 100}},  // colour above alpha clamps to 255
    };
    for (const Case& c : unpremultiplyCases) {
        EXPECT_EQ(PixelAt(host::Unpremultiply(OnePixel(c.premultiplied)), 0, 0), c.straight)
            << "premultiplied " << int(c.premultiplied[0]) << "," << int(c.premultiplied[1]) << ","
            << int(c.premultiplied[2]) << "," << int(c.premultiplied[3]);
    }
}

TEST(ImageTest, FlipRowsReversesRowOrder) {
    Image image(2, 3);
    // The 24 bytes count from 0 to 23, so no two pixels are alike and a misplaced row shows.
    for (size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = static_cast<uint8_t>(i);
    const Image flipped = host::FlipRows(image);
    for (int y = 0; y < 3; ++y) {
        // Row 0 must come from row 2, and the middle row stays where it is.
        for (int x = 0; x < 2; ++x) EXPECT_EQ(PixelAt(flipped, x, y), PixelAt(image, x, 2 - y)) << x << "," << y;
    }
}

// Reads a whole texture back by attaching it to a framebuffer of our own.
Image ReadTexture(GLuint texture, int width, int height) {
    // Leaves the read framebuffer binding at 0 whatever it was before, and the draw binding as it
    // was.
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    Image image(width, height);
    // With an alignment of 1 the rows follow each other without padding, as they do in Image. GL's
    // default of 4 is put back after the read.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    return image;
}

using TextureTest = GLTest;

TEST_F(TextureTest, PictureFillsLowerLeftOfLargerHardwareTexture) {
    Image picture(3, 2);
    // The bytes run from 10 to 33, so no picture texel can be mistaken for the zeros expected
    // around it.
    for (size_t i = 0; i < picture.rgba.size(); ++i) picture.rgba[i] = static_cast<uint8_t>(10 + i);

    // The two snapshots enclose just the construction, so a binding or an unpack setting the
    // upload left changed would show here.
    const auto before = host::GLStateSnapshot::Capture();
    host::Texture texture(picture, 5, 4);
    const auto after = host::GLStateSnapshot::Capture();
    EXPECT_EQ(before, after) << host::Diff(before, after);

    const ffgl::FFGLTextureStruct d = texture.Describe();
    EXPECT_EQ(d.Width, 3u);
    EXPECT_EQ(d.Height, 2u);
    EXPECT_EQ(d.HardwareWidth, 5u);
    EXPECT_EQ(d.HardwareHeight, 4u);
    ASSERT_TRUE(glIsTexture(d.Handle));

    const Image read = ReadTexture(d.Handle, 5, 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            // The picture covers columns 0 to 2 and rows 0 and 1; the other 14 of the 20 texels
            // must be transparent black.
            const Pixel expected = x < 3 && y < 2 ? PixelAt(picture, x, y) : Pixel{0, 0, 0, 0};
            EXPECT_EQ(PixelAt(read, x, y), expected) << "texel " << x << "," << y;
        }
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

using RenderTargetTest = GLTest;

TEST_F(RenderTargetTest, ClearAndReadRectangleWithOrigin) {
    host::RenderTarget target(6, 5);
    glClearColor(0.5f, 0.25f, 0.125f, 1.0f);  // the caller's clear colour must survive Clear()
    target.Clear(1.0f, 0.0f, 0.0f, 1.0f);
    GLfloat clearColour[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColour);
    // 0.5 and 1.0 are exact in binary, so comparing for equality is sound.
    EXPECT_EQ(clearColour[0], 0.5f);
    EXPECT_EQ(clearColour[3], 1.0f);

    // The origin differs from zero and x from y, so swapped or dropped arguments would change the
    // viewport read back.
    target.Bind(2, 1, 3, 2);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ((std::array<GLint, 4>{viewport[0], viewport[1], viewport[2], viewport[3]}),
              (std::array<GLint, 4>{2, 1, 3, 2}));

    // Paint just the viewport rectangle green.
    glEnable(GL_SCISSOR_TEST);
    // The viewport set by Bind does not limit glClear, so the same rectangle is needed as a
    // scissor.
    glScissor(2, 1, 3, 2);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);

    const Pixel red{255, 0, 0, 255}, green{0, 255, 0, 255};
    // The rectangle's own origin becomes pixel 0,0 of the image that is read.
    const Image inside = target.Read(2, 1, 3, 2);
    ASSERT_EQ(inside.width, 3);
    ASSERT_EQ(inside.height, 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelAt(inside, x, y), green) << x << "," << y;
    }
    const Image whole = target.Read();
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 6; ++x) {
            // Columns 2 to 4 and rows 1 and 2 are green, 6 pixels of 30; the rest keep the red of
            // the first clear.
            const bool inRect = x >= 2 && x < 5 && y >= 1 && y < 3;
            EXPECT_EQ(PixelAt(whole, x, y), inRect ? green : red) << x << "," << y;
        }
    }
    // Unbinds the target's framebuffer before the target is destroyed at the end of the test.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
}  // namespace testsupport
