// Frames rendered through the built plugin, compared pixel by pixel with the CPU model.
//
// Every case runs on RGBA8, RGBA16F and RGBA32F input textures. RGBA8 renders into an
// RGBA8 output; a float input renders into a float output of its own format and is
// compared with the model in floating point.
//
// Tolerance: 2 steps of 8 bits per channel unless a case says otherwise. The model
// reproduces llvmpipe's 8-bit filtering and its half-float stores; what remains is
// the shaders' 32-bit float geometry against the model's double, which moves a
// bilinear weight by at most one 1/256 step, and the exp() of the blur weights.
// Float inputs: kFloatTolerance, below.
#include "pixels/PixelTestSupport.h"

#include <cmath>

namespace pixeltest {
namespace {

constexpr int kTolerance = 2;
// Float inputs are filtered in float with exact weights, so only the 32-bit geometry and
// exp() remain, and the half-float stores of the blur targets and of an RGBA16F output: one
// step of a half float is 2^-11 of the value, and a truncated store and a rounding of the
// value just beside it can be two steps apart.
constexpr FloatTolerance kFloatTolerance{1e-3, 2e-3};

uint8_t Byte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// Colourful, smooth enough for bilinear comparisons, with detail a blur visibly removes.
void Colourful(int x, int y, uint8_t* p, double alpha = 1.0) {
    const double r = 0.5 + 0.45 * std::sin(x * 0.35);
    const double g = 0.5 + 0.45 * std::cos(y * 0.28);
    const double b = 0.5 + 0.45 * std::sin((x + y) * 0.2);
    p[0] = Byte(r * alpha);
    p[1] = Byte(g * alpha);
    p[2] = Byte(b * alpha);
    p[3] = Byte(alpha);
}

// Opaque in the middle, transparent bars left and right, a half-transparent band at the top.
model::Image8 Barred(int width, int height) {
    return MakePicture(width, height, [=](int x, int y, uint8_t* p) {
        if (x < width / 5 || x >= width - width / 5) return;  // transparent: all zero
        Colourful(x, y, p, y >= height * 3 / 4 ? 0.5 : 1.0);
    });
}

// Opaque everywhere but a transparent hole, so the backdrop shows through the middle.
model::Image8 Holed(int width, int height) {
    return MakePicture(width, height, [=](int x, int y, uint8_t* p) {
        const bool hole = x > width / 4 && x < width * 3 / 4 && y > height / 4 && y < height * 3 / 4;
        if (!hole) Colourful(x, y, p);
    });
}

class Backdrop : public PixelTest, public ::testing::WithParamInterface<std::tuple<host::PixelFormat, Renderer>> {
protected:
    void SetUp() override {
        inputFormat = std::get<0>(GetParam());
        renderer = std::get<1>(GetParam());
        floatTolerance = kFloatTolerance;
        PixelTest::SetUp();
    }
};

TEST_P(Backdrop, FitModesWithoutBlur) {
    struct Case {
        const char* what;
        int picW, picH, outW, outH;
        Params params;
    } cases[] = {
        {"cover, smaller picture", 40, 30, 96, 54, {0, 100, 100, 0, 0, 0}},
        {"stretch, smaller picture", 40, 30, 96, 54, {0, 100, 100, 0, 0, 1}},
        {"contain, smaller picture", 40, 30, 96, 54, {0, 100, 100, 0, 0, 2}},
        {"cover, larger picture", 150, 120, 80, 45, {0, 100, 100, 0, 0, 0}},
        {"stretch, larger picture", 150, 120, 80, 45, {0, 100, 100, 0, 0, 1}},
        {"contain, larger picture (box filter)", 300, 200, 60, 40, {0, 100, 100, 0, 0, 2}},
        {"cover, offset and zoom", 40, 30, 96, 54, {0, 170, 100, 35, -60, 0}},
        {"stretch, offset to the edge: mirrored", 40, 30, 96, 54, {0, 100, 100, 100, 100, 1}},
        {"contain, offset and zoom", 40, 30, 96, 54, {0, 130, 100, -45, 20, 2}},
        {"cover, rotated", 40, 30, 96, 54, {0, 100, 100, 0, 0, 0, 0, 100}},
        {"stretch, rotated and moved", 40, 30, 96, 54, {0, 120, 100, 30, 10, 1, 0, 60}},
        {"contain, rotated", 40, 30, 96, 54, {0, 100, 100, 0, 0, 2, 0, 100}},
        {"cover, half opacity", 40, 30, 96, 54, {0, 100, 50, 0, 0, 0}},
    };
    for (const Case& c : cases)
        ExpectMatchesModel(c.what, Barred(c.picW, c.picH), 0, 0, c.params, c.outW, c.outH, kTolerance);
}

TEST_P(Backdrop, PictureInsideALargerTexture) {
    // The padding around the picture is loud magenta: any sample beyond the visible part shows.
    const Params cover{0, 100, 100, 0, 0, 0};
    const Params blurred{60, 100, 100, 0, 0, 0, 1};
    ExpectMatchesModel("cover, 40x30 in 64x64", Holed(40, 30), 64, 64, cover, 96, 54, kTolerance);
    ExpectMatchesModel("blur and detection, 50x40 in 128x50", Barred(50, 40), 128, 50, blurred, 90, 60,
                       kTolerance);
}

TEST_P(Backdrop, AHardwareSizeBelowThePictureSizeCountsAsThePictureSize) {
    // Some hosts send 0 for the hardware size: the texture is then taken to be the picture's size.
    if (renderer == Renderer::Cpu) GTEST_SKIP() << "a question of the FFGL texture description, which the CPU renderer does not take";
    const model::Image8 picture = Barred(40, 30);
    const Params params{50, 120, 100, 20, 0, 0, 1};
    const bool floats = inputFormat != host::PixelFormat::Rgba8;
    host::Texture input = Upload(ToFloat(picture), 0, 0);
    host::RenderTarget target(64, 36, floats ? inputFormat : host::PixelFormat::Rgba8);
    Apply(params);
    for (const auto& [hardwareWidth, hardwareHeight] : {std::pair{40u, 30u}, {0u, 0u}, {39u, 30u}, {40u, 1u}}) {
        SCOPED_TRACE(std::to_string(hardwareWidth) + "x" + std::to_string(hardwareHeight));
        ffgl::FFGLTextureStruct description = input.Describe();
        description.HardwareWidth = hardwareWidth;
        description.HardwareHeight = hardwareHeight;
        ASSERT_EQ(host::RenderFrame(*instance, &description, target), ffgl::kSuccess);
        if (floats) {
            host::FloatImage out(64, 36);
            out.rgba = target.ReadFloats();
            const FloatComparison c =
                CompareF(out, ModelFrameF(ToFloat(picture), 0, 0, ToModelSettings(params), 64, 36, inputFormat),
                         kFloatTolerance);
            EXPECT_EQ(c.beyond + c.finiteness, 0) << c.Describe();
        } else {
            const model::Image8 expected = model::RenderFrame(model::MakeTexture(picture), ToModelSettings(params),
                                                              64, 36, model::LlvmpipeOptions());
            const Comparison c = Compare(target.Read(), expected, kTolerance);
            EXPECT_EQ(c.beyond, 0) << c.Describe();
        }
    }
}

TEST_P(Backdrop, BlurAtSeveralAmountsAndSizes) {
    struct Case {
        const char* what;
        int outW, outH;
        float blur;
    } cases[] = {
        {"light blur, full-size target", 96, 54, 8},   // 0.43 pixels: no blur at all
        {"small blur", 96, 54, 20},                    // 1.08 pixels, full-size target
        {"medium blur", 160, 90, 50},
        {"strong blur", 160, 90, 100},
        {"non-square output", 200, 64, 70},
        {"tall output below the 8-texel minimum", 12, 120, 100},
        {"square output", 72, 72, 35},
    };
    for (const Case& c : cases) {
        const Params params{c.blur, 100, 100, 0, 0, 0};
        ExpectMatchesModel(c.what, Holed(48, 36), 0, 0, params, c.outW, c.outH, kTolerance);
    }
}

TEST_P(Backdrop, AutoBackgroundBuildsFromTheOpaquePart) {
    // Transparent side bars: with detection, the backdrop is made from the opaque middle alone.
    for (float blur : {0.0f, 60.0f}) {
        const Params on{blur, 100, 100, 0, 0, 0, 1};
        const Params off{blur, 100, 100, 0, 0, 0, 0};
        ExpectMatchesModel(blur > 0 ? "detection, blurred" : "detection, sharp", Barred(60, 40), 0, 0, on, 96,
                           54, kTolerance);
        const model::Texture texture = model::MakeTexture(Barred(60, 40));
        EXPECT_GT(MaxDifference(model::RenderFrame(texture, ToModelSettings(on), 96, 54, model::LlvmpipeOptions()),
                                model::RenderFrame(texture, ToModelSettings(off), 96, 54, model::LlvmpipeOptions())),
                  20)
            << "detection must change the picture here, or the case proves nothing";
    }
    // Contain of the opaque part, moved and rotated.
    ExpectMatchesModel("detection, contain, rotated", Barred(60, 40), 0, 0, {30, 110, 100, 10, 0, 2, 1, 50}, 96, 54,
                       kTolerance);
}

TEST_P(Backdrop, AFullyTransparentPictureShowsTheBackdropOfTheWholeInput) {
    // Nothing counts as content, so the backdrop is the whole (transparent) input: the frame is
    // transparent black everywhere, whatever the plugin's settings.
    const model::Image8 clear(40, 30);
    const host::Image out = RenderPlugin(clear, 0, 0, {50, 100, 100, 0, 0, 0, 1}, 64, 36);
    const model::Image8 expected = model::RenderFrame(model::MakeTexture(clear), ToModelSettings({50, 100, 100, 0, 0, 0, 1}),
                                                      64, 36, model::LlvmpipeOptions());
    const Comparison c = Compare(out, expected, 0);
    EXPECT_EQ(c.beyond, 0) << c.Describe();
    for (uint8_t v : out.rgba) ASSERT_EQ(v, 0);
}

TEST_P(Backdrop, DetectionStridesOnALargeInput) {
    // 1920x1080 input: rows are sampled every 3rd (and the last), columns every 4th (and the last).
    struct Case {
        const char* what;
        int x, y;
        bool seen;  // detection finds exactly that pixel
    } cases[] = {
        {"on both grids", 4, 6, true},
        {"row off the row grid: only the row profile sees it", 4, 5, false},
        {"on neither grid", 5, 5, false},
        {"top-right corner: last row and last column", 1919, 1079, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model::Image8 picture(1920, 1080);
        picture.Set(c.x, c.y, 200, 40, 90, 255);
        const model::Texture texture = model::MakeTexture(picture);
        const model::ContentRect rect = model::DetectContent(texture);
        EXPECT_EQ(rect == (model::ContentRect{c.x, c.y, c.x, c.y}), c.seen);
        // Through the plugin, the detected single pixel fills the whole backdrop with its colour.
        ExpectMatchesModel(c.what, picture, 0, 0, {0, 100, 100, 0, 0, 0, 1}, 64, 36, kTolerance, c.seen);
    }
}

TEST_P(Backdrop, DetectionThresholdIsAboveTwoPercent) {
    for (int alpha : {5, 6}) {
        const model::Image8 faint = MakePicture(32, 24, [&](int x, int y, uint8_t* p) {
            // The faint alpha everywhere, and a bright opaque block that alone would be the content.
            if (x >= 8 && x < 16 && y >= 8 && y < 12) {
                Colourful(x, y, p);
            } else {
                p[0] = p[1] = p[2] = 0;
                p[3] = static_cast<uint8_t>(alpha);
            }
        });
        const auto rect = model::DetectContent(model::MakeTexture(faint));
        EXPECT_EQ(rect == (model::ContentRect{8, 8, 15, 11}), alpha == 5) << "alpha " << alpha;
        ExpectMatchesModel(alpha == 5 ? "5/255 is not content" : "6/255 is content", faint, 0, 0,
                           {0, 100, 100, 0, 0, 0, 1}, 48, 36, kTolerance);
    }
}

TEST_P(Backdrop, PremultipliedOverAndOpacity) {
    // A half-transparent red pixel (0.25, 0, 0, 0.5) over a blue backdrop (0, 0, 1, 1) gives
    // (0.25, 0, 0.5, 1). Left half blue, right half half-transparent red; zoomed by 3 and moved
    // right by half the output, output pixel (12, 8) has the blue part behind it.
    const model::Image8 picture = MakePicture(16, 16, [](int x, int, uint8_t* p) {
        if (x >= 8) {
            p[0] = 64;
            p[3] = 128;
        } else {
            p[2] = 255;
            p[3] = 255;
        }
    });
    const host::Image out = RenderPlugin(picture, 0, 0, {0, 300, 100, 100, 0, 0, 0}, 16, 16);
    const uint8_t* over = out.Pixel(12, 8);
    EXPECT_EQ(over[0], 64);
    EXPECT_EQ(over[1], 0);
    EXPECT_NEAR(over[2], 127, 1);
    EXPECT_EQ(over[3], 255);

    // Opacity 0: the output is the picture's own sample at every pixel.
    const model::Image8 holed = Holed(40, 30);
    const host::Image bare = RenderPlugin(holed, 0, 0, {80, 100, 0, 0, 0, 0, 1}, 40, 30);
    EXPECT_EQ(bare.rgba, holed.rgba);
    ExpectMatchesModel("opacity 0, output larger", holed, 0, 0, {80, 100, 0, 0, 0, 0, 1}, 64, 50, kTolerance,
                       false);
}

INSTANTIATE_TEST_SUITE_P(InputFormats, Backdrop,
                         ::testing::Combine(::testing::Values(host::PixelFormat::Rgba8, host::PixelFormat::Rgba16F,
                                           host::PixelFormat::Rgba32F),
                                            ::testing::ValuesIn(kRenderers)),
                         [](const ::testing::TestParamInfo<std::tuple<host::PixelFormat, Renderer>>& info) {
                             return std::string(FormatName(std::get<0>(info.param))) + "_" +
                                    RendererName(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace pixeltest
