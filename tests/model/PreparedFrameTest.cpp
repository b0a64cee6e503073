// A prepared frame's pixels on demand are the whole frame's pixels.
#include "model/PreparedFrame.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace model;

namespace {

TEST(PreparedFrame, PixelsOnDemandEqualTheWholeFrame) {
    Image8 picture(30, 20);
    // Columns 0 to 5 and 24 to 29 stay transparent, so detection narrows the content to columns 6
    // to 23.
    for (int y = 0; y < 20; ++y)
        for (int x = 6; x < 24; ++x)
            picture.Set(x, y, uint8_t(x * 9), uint8_t(y * 12), uint8_t((x + y) * 4), 255);
    const uint8_t padding[4] = {255, 0, 255, 255};
    const Texture texture = MakeTexture(picture, 40, 24, padding);
    // 0.8 * 0.1 * 27 rows gives 2.16 pixels, above the 0.5 limit, so this case reads the blurred
    // target.
    Settings blurred;  // blur 0.8, Auto Background
    Settings sharp;
    // Zero blur disables the plan, so both sides sample the background directly, here rotated and
    // with empty areas around the fitted picture.
    sharp.bgBlur = 0.0f;
    sharp.bgMode = 2;
    sharp.bgRotationCos = std::cos(0.3f);
    sharp.bgRotationSin = std::sin(0.3f);
    for (const Settings& settings : {blurred, sharp}) {
        const PreparedFrame frame(texture, settings, 48, 27, LlvmpipeOptions());
        const ImageF reference = RenderFrameF(texture, settings, 48, 27, LlvmpipeOptions());
        EXPECT_EQ(frame.Whole().rgba, reference.rgba);
        for (int y = 0; y < 27; ++y)
            for (int x = 0; x < 48; ++x) {
                const Color c = frame.Pixel(x, y);
                const double* r = reference.At(x, y);
                // Equality is exact, without a tolerance, because both sides must run the same
                // double operations.
                ASSERT_EQ(c.r, r[0]) << x << ", " << y;
                ASSERT_EQ(c.g, r[1]);
                ASSERT_EQ(c.b, r[2]);
                ASSERT_EQ(c.a, r[3]);
            }
    }
}

}  // namespace
