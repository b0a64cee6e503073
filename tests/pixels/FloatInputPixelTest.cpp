// Float input textures as hosts that process in high bit depth hand them over: values above 1,
// and texels that are infinite or not a number. Each renders into a float output of the input's
// own format and is compared with the model in floating point.
//
// Tolerance: kFloatTolerance, the same as for the float runs of the other pixel tests (32-bit
// geometry and exp() against the model's double, and the half-float stores of the blur targets
// and of an RGBA16F output, two steps of 2^-11 of the value at most).
#include "pixels/PixelTestSupport.h"

#include <cmath>
#include <limits>

namespace pixeltest {
namespace {

constexpr FloatTolerance kFloatTolerance{1e-3, 2e-3};

class FloatInputs : public PixelTest, public ::testing::WithParamInterface<std::tuple<host::PixelFormat, Renderer>> {
protected:
    void SetUp() override {
        inputFormat = std::get<0>(GetParam());
        renderer = std::get<1>(GetParam());
        floatTolerance = kFloatTolerance;
        PixelTest::SetUp();
    }
};

// Premultiplied, colour up to `peak` times the alpha; alpha 0.6 so the backdrop shows through.
void Bright(int x, int y, double* p, double peak, double alpha = 0.6) {
    p[0] = peak * alpha * (0.5 + 0.45 * std::sin(x * 0.9));
    p[1] = peak * alpha * (0.5 + 0.45 * std::cos(y * 0.7));
    p[2] = peak * alpha * (0.5 + 0.45 * std::sin((x + y) * 0.5));
    p[3] = alpha;
}

double Largest(const model::ImageF& image) {
    double largest = 0.0;
    for (double v : image.rgba)
        if (std::isfinite(v)) largest = std::max(largest, v);
    return largest;
}

TEST_P(FloatInputs, ValuesAboveOneKeepTheirSize) {
    // Transparent bars left and right, so detection has work; colours up to 6 in the middle.
    model::ImageF picture(48, 36);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 10; x < 38; ++x) Bright(x, y, picture.At(x, y), 6.0, y >= 27 ? 0.5 : 1.0);
    struct Case {
        const char* what;
        Params params;
    } cases[] = {
        {"cover, sharp", {0, 100, 100, 0, 0, 0}},
        {"contain, moved, sharp", {0, 120, 100, 30, -20, 2}},
        {"blurred, detection", {60, 100, 100, 0, 0, 0, 1}},
        {"stretch, rotated, light blur", {30, 110, 100, 0, 10, 1, 0, 70}},
    };
    for (const Case& c : cases) {
        ExpectMatchesModelF(c.what, picture, 0, 0, c.params, 96, 54, kFloatTolerance);
        const model::ImageF expected =
            ModelFrameF(picture, 0, 0, ToModelSettings(c.params), 96, 54, inputFormat);
        EXPECT_GT(Largest(expected), 2.0) << c.what << ": the frame must carry values above 1, or clamping passes";
    }
}

TEST_P(FloatInputs, ANonFiniteTexelAtTheContentsEdgeStaysWhereTheArithmeticTakesIt) {
    // A 10x10 picture contained in a 30x10 output fills the middle third; columns 0-9 and
    // 20-29 are contain's empty area, where the backdrop adds nothing. One texel at the
    // picture's left edge is infinite or not a number. Where a fetch's 2 x 2 footprint holds it
    // the fetch is NaN (llvmpipe computes a + w (b - a)), and so is what the Gaussian and the
    // composite make of that; a tap outside the picture must not bring it into the empty area.
    // Whether a fetch whose sample point lies exactly on a texel centre reaches the neighbour on
    // one side or the other depends on the last bit of its 32-bit position, so the border of the
    // non-finite area may differ from the model's by one pixel (slack 1).
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double value;
        float blur;  // 100: sigma 1 texel on a full-size 30x10 target
    } cases[] = {
        {"+Inf, sharp", inf, 0},
        {"+Inf, blurred", inf, 100},
        {"NaN, sharp", nan, 0},
        {"NaN, blurred", nan, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model::ImageF picture(10, 10);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) Bright(x, y, picture.At(x, y), 1.0);
        for (int ch = 0; ch < 4; ++ch) picture.At(0, 5)[ch] = c.value;
        const Params params{c.blur, 100, 100, 0, 0, 2, 0};
        ExpectMatchesModelF(c.what, picture, 0, 0, params, 30, 10, kFloatTolerance, true, 1);

        if (c.blur > 0) continue;
        // Without blur the claim holds pixel by pixel: in the empty area the frame is the picture
        // alone (the foreground keeps its own mapping over the whole output), finite wherever the
        // picture's own sample is.
        const host::FloatImage out = RenderPluginF(picture, 0, 0, params, 30, 10, inputFormat);
        model::Settings pictureOnly = ToModelSettings(params);
        pictureOnly.bgOpacity = 0.0f;
        const model::ImageF foreground = ModelFrameF(picture, 0, 0, pictureOnly, 30, 10, inputFormat);
        int checked = 0, wrong = 0;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 30; ++x) {
                if (x >= 10 && x < 20) continue;  // the contained picture
                const double* expected = foreground.At(x, y);
                if (!std::isfinite(expected[0] + expected[1] + expected[2] + expected[3])) continue;
                ++checked;
                for (int ch = 0; ch < 4; ++ch) {
                    const double actual = out.Pixel(x, y)[ch];
                    if (!(std::fabs(actual - expected[ch]) <=
                          kFloatTolerance.absolute + kFloatTolerance.relative * std::fabs(expected[ch]))) {
                        if (wrong++ < 5)
                            ADD_FAILURE() << "empty area (" << x << ", " << y << ") channel " << ch << ": " << actual
                                          << ", the picture alone is " << expected[ch];
                    }
                }
            }
        EXPECT_GT(checked, 150) << "most of the empty area lies outside the reach of the picture's texel";
        EXPECT_EQ(wrong, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(InputFormats, FloatInputs,
                         ::testing::Combine(::testing::Values(host::PixelFormat::Rgba16F, host::PixelFormat::Rgba32F),
                                            ::testing::ValuesIn(kRenderers)),
                         [](const ::testing::TestParamInfo<std::tuple<host::PixelFormat, Renderer>>& info) {
                             return std::string(FormatName(std::get<0>(info.param))) + "_" +
                                    RendererName(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace pixeltest
