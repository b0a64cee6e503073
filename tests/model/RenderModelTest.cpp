// Checks of the CPU render model against hand-computed results, so that the model
// can serve as the reference for the pixel tests of the real renderer.
#include "model/RenderModel.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>

using namespace model;

namespace {

using Rgba8 = std::array<uint8_t, 4>;

Image8 MakePicture(int width, int height, const std::function<Rgba8(int, int)>& texel) {
    Image8 picture(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgba8 c = texel(x, y);
            picture.Set(x, y, c[0], c[1], c[2], c[3]);
        }
    }
    return picture;
}

Color FromBytes(const Rgba8& c) { return {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0}; }

::testing::AssertionResult ColorNear(const Color& actual, const Color& expected, double tolerance) {
    const double diff = std::max({std::fabs(actual.r - expected.r), std::fabs(actual.g - expected.g),
                                  std::fabs(actual.b - expected.b), std::fabs(actual.a - expected.a)});
    if (diff <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got (" << actual.r << ", " << actual.g << ", " << actual.b << ", " << actual.a
           << "), want (" << expected.r << ", " << expected.g << ", " << expected.b << ", "
           << expected.a << "), off by " << diff;
}

constexpr uint8_t kLoudPadding[4] = {255, 0, 255, 255};

// ---- Blur plan --------------------------------------------------------------

struct PlanCase {
    float bgBlur;
    int outWidth, outHeight;
    bool enabled;
    int width, height;
    float sigmaX, sigmaY;
    int radiusX, radiusY;
};

TEST(PlanBlurTest, EdgeCases) {
    const PlanCase cases[] = {
        {1.0f, 1920, 1080, true, 85, 48, 4.78125f, 4.8f, 15, 15},       // factor 2^4.5
        {0.5f, 1920, 1080, true, 170, 95, 4.78125f, 4.75f, 15, 15},
        {0.1f, 1920, 1080, true, 679, 382, 3.819375f, 3.82f, 12, 12},   // factor 2 sqrt 2
        {0.01f, 1920, 1080, true, 1920, 1080, 1.08f, 1.08f, 4, 4},      // factor 1
        {0.01f, 3840, 2160, true, 1920, 1080, 1.08f, 1.08f, 4, 4},      // d exactly 2
        {1.0f, 1280, 720, true, 80, 45, 4.5f, 4.5f, 14, 14},            // factor 16
        {0.004f, 1920, 1080, false, 0, 0, 0.0f, 0.0f, 0, 0},            // blurPixels 0.432
        {1.0f, 16, 4000, true, 8, 44, 200.0f, 4.4f, 32, 14},            // 8-texel minimum
        {1.0f, 5, 5, true, 8, 8, 0.8f, 0.8f, 3, 3},                     // blurPixels exactly 0.5
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.bgBlur) + " at " + std::to_string(c.outWidth) + "x" +
                     std::to_string(c.outHeight));
        const BlurPlan plan = PlanBlur(c.bgBlur, c.outWidth, c.outHeight);
        EXPECT_EQ(plan.enabled, c.enabled);
        EXPECT_EQ(plan.width, c.width);
        EXPECT_EQ(plan.height, c.height);
        EXPECT_FLOAT_EQ(plan.sigmaX, c.sigmaX);
        EXPECT_FLOAT_EQ(plan.sigmaY, c.sigmaY);
        EXPECT_EQ(plan.radiusX, c.radiusX);
        EXPECT_EQ(plan.radiusY, c.radiusY);
    }
}

// ---- Content detection ------------------------------------------------------

TEST(DetectContentTest, Strides) {
    const std::pair<int, int> cases[] = {{1, 1}, {512, 1}, {513, 2}, {1080, 3}, {1920, 4}, {1024, 2}};
    for (const auto& [size, stride] : cases) EXPECT_EQ(Stride(size), stride) << "size " << size;
}

struct DetectCase {
    const char* name;
    int width, height;
    std::function<uint8_t(int, int)> alpha;
    ContentRect expected;
};

TEST(DetectContentTest, EdgeCases) {
    auto pixelAt = [](int px, int py) {
        return [px, py](int x, int y) { return uint8_t(x == px && y == py ? 255 : 0); };
    };
    const DetectCase cases[] = {
        {"transparent", 1920, 1080, [](int, int) { return uint8_t(0); }, {0, 0, 1919, 1079}},
        {"pixel on both grids", 1920, 1080, pixelAt(4, 6), {4, 6, 4, 6}},
        {"row 5 off the row grid", 1920, 1080, pixelAt(4, 5), {0, 0, 1919, 1079}},
        {"on neither grid", 1920, 1080, pixelAt(5, 5), {0, 0, 1919, 1079}},
        {"top-right corner", 1920, 1080, pixelAt(1919, 1079), {1919, 1079, 1919, 1079}},
        {"last row, off-grid column", 1920, 1080, pixelAt(1917, 1079), {0, 0, 1919, 1079}},
        {"last row, on-grid column", 1920, 1080, pixelAt(1916, 1079), {1916, 1079, 1916, 1079}},
        {"alpha 5/255 is not content", 64, 32, [](int, int) { return uint8_t(5); }, {0, 0, 63, 31}},
        {"alpha 6/255 is content", 64, 32,
         [](int x, int y) { return uint8_t(x >= 10 && x < 20 && y >= 3 && y < 7 ? 6 : 5); },
         {10, 3, 19, 6}},
        {"centred 1440x1080", 1920, 1080,
         [](int x, int) { return uint8_t(x >= 240 && x < 1680 ? 255 : 0); }, {240, 0, 1679, 1079}},
        {"height 513: row 512 seen", 8, 513, pixelAt(3, 512), {3, 512, 3, 512}},
        {"height 513: row 511 missed", 8, 513, pixelAt(3, 511), {0, 0, 7, 512}},
    };
    for (const DetectCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Image8 picture = MakePicture(c.width, c.height, [&](int x, int y) {
            return Rgba8{0, 0, 0, c.alpha(x, y)};
        });
        EXPECT_EQ(DetectContent(MakeTexture(picture)), c.expected);
    }
}

TEST(DetectContentTest, IgnoresHardwarePadding) {
    Image8 picture(40, 30);
    picture.Set(12, 9, 0, 0, 0, 255);
    const Texture texture = MakeTexture(picture, 64, 32, kLoudPadding);
    EXPECT_EQ(DetectContent(texture), (ContentRect{12, 9, 12, 9}));
}

// ---- Filtering and half-float storage --------------------------------------

TEST(RoundToHalfTest, Values) {
    struct Case {
        double in;
        HalfRounding rounding;
        double out;
    };
    const double ulp1 = std::ldexp(1.0, -10);  // spacing of halves in [1, 2)
    const Case cases[] = {
        {1.0, HalfRounding::Nearest, 1.0},
        {1.0 + ulp1 / 2, HalfRounding::Nearest, 1.0},                  // tie to even
        {1.0 + 1.5 * ulp1, HalfRounding::Nearest, 1.0 + 2 * ulp1},     // tie to even
        {1.0 + 0.9 * ulp1, HalfRounding::Nearest, 1.0 + ulp1},
        {1.0 + 0.9 * ulp1, HalfRounding::TowardZero, 1.0},
        {1.0 / 3.0, HalfRounding::Nearest, 0.333251953125},
        {0.1, HalfRounding::TowardZero, 0.0999755859375},
        {-0.1, HalfRounding::TowardZero, -0.0999755859375},
        {1e-7, HalfRounding::Nearest, std::ldexp(2.0, -24)},           // subnormal
        {1e-7, HalfRounding::TowardZero, std::ldexp(1.0, -24)},
        {70000.0, HalfRounding::TowardZero, 65504.0},
        {0.0, HalfRounding::Nearest, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RoundToHalf(c.in, c.rounding), c.out) << "in " << c.in;
    }
    EXPECT_TRUE(std::isinf(RoundToHalf(70000.0)));
}

// A 2 x 1 texture from 0 to 255 in red, sampled at fraction f of the way between
// the two texel centres.
double RampFetch(double f, Filtering filtering) {
    const Image8 picture = MakePicture(2, 1, [](int x, int) { return Rgba8{uint8_t(x * 255), 0, 0, 255}; });
    return Fetch(MakeTexture(picture), (0.5 + f) / 2.0, 0.5, filtering).r;
}

TEST(FetchTest, LinearWeightsAndEdgeClamp) {
    struct Case {
        double f;
        Filtering filtering;
        double expected;  // red, 0..1
    };
    const Case cases[] = {
        {0.25, Filtering::Exact, 0.25},
        {0.3, Filtering::Exact, 0.3},
        {-0.5, Filtering::Exact, 0.0},  // left half of texel 0 is clamped to it
        {1.5, Filtering::Exact, 1.0},
        {0.3, Filtering::Weights8Bit, 77.0 / 256.0},
        // Measured on llvmpipe: position rounded to 1/256 texel (half to even),
        // result rounded to 8 bits.
        {2.0 / 1024, Filtering::Llvmpipe, 0.0},
        {3.0 / 1024, Filtering::Llvmpipe, 1.0 / 255},
        {10.0 / 1024, Filtering::Llvmpipe, 2.0 / 255},
        {511.0 / 1024, Filtering::Llvmpipe, 128.0 / 255},
        {1023.0 / 1024, Filtering::Llvmpipe, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(RampFetch(c.f, c.filtering), c.expected, 1e-12) << "f " << c.f;
    }
}

TEST(FetchTest, LlvmpipeBilinearMatchesMeasuredTexels) {
    const uint8_t t[9][4] = {{0, 200, 17, 255},  {255, 3, 90, 0}, {40, 40, 40, 40},
                             {128, 77, 250, 9},  {1, 254, 33, 128}, {60, 61, 62, 63},
                             {99, 98, 97, 96},   {5, 6, 7, 8},     {200, 100, 50, 25}};
    const Image8 picture = MakePicture(3, 3, [&](int x, int y) {
        const uint8_t* c = t[y * 3 + x];
        return Rgba8{c[0], c[1], c[2], c[3]};
    });
    const Texture texture = MakeTexture(picture);
    struct Case {
        float u, v;
        Rgba8 measured;
    };
    const Case cases[] = {
        {0.408281237f, 0.237031236f, {154, 88, 75, 75}},
        {0.237031236f, 0.351197928f, {80, 134, 127, 108}},
        {0.529583335f, 0.458229154f, {35, 208, 42, 107}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(ColorNear(Fetch(texture, c.u, c.v, Filtering::Llvmpipe), FromBytes(c.measured), 1e-12));
        EXPECT_TRUE(ColorNear(Fetch(texture, c.u, c.v, Filtering::Exact), FromBytes(c.measured), 1.5 / 255));
    }
}

// ---- Background sampling ----------------------------------------------------

Settings Unblurred(int bgMode) {
    Settings settings;
    settings.bgBlur = 0.0f;
    settings.bgMode = bgMode;
    settings.autoBackground = false;
    return settings;
}

// Background at the centre of output pixel (x, y) with a footprint of one pixel.
Color BackgroundAt(const BackgroundSampler& sampler, int x, int y) {
    return sampler.SampleBackground({x + 0.5, y + 0.5}, {1.0, 1.0});
}

TEST(SampleBackgroundTest, CoverOfSameSizeIsIdentity) {
    const Image8 picture = MakePicture(16, 12, [](int x, int y) {
        return Rgba8{uint8_t(x * 13), uint8_t(y * 17), uint8_t((x * y) % 256), uint8_t(100 + x + y)};
    });
    const Texture texture = MakeTexture(picture, 20, 16, kLoudPadding);
    const BackgroundSampler sampler(texture, Unblurred(0), WholeInput(texture), 16, 12);
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 16; ++x) {
            // MaxUV is a single-precision ratio (0.8 here), hence not exact.
            EXPECT_TRUE(ColorNear(BackgroundAt(sampler, x, y), picture.Pixel(x, y), 1e-6)) << x << "," << y;
        }
    }
}

// Fit modes on a ramp picture: red = 25 * column, green = 20 * row, so that a
// bilinear fetch at content position src gives red 25 (src.x - 0.5) / 255 with
// src clamped half a pixel inside. Background pixel (x, y) shows content
// position (p - out / 2) / s + cs / 2 at p = (x + 0.5, y + 0.5).
TEST(SampleBackgroundTest, FitModesMapOutputToContent) {
    struct Case {
        const char* name;
        int picW, picH, outW, outH, bgMode;
        float bgScale;
        double sX, sY;
    };
    const Case cases[] = {
        {"cover", 10, 5, 20, 20, 0, 1.0f, 4.0, 4.0},
        {"cover zoomed", 10, 5, 20, 20, 0, 2.0f, 8.0, 8.0},
        {"stretch", 10, 5, 20, 20, 1, 1.0f, 2.0, 4.0},
        {"contain, letterboxed", 10, 5, 20, 20, 2, 1.0f, 2.0, 2.0},
        {"contain, square in wide output", 10, 10, 20, 10, 2, 1.0f, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image8 picture = MakePicture(c.picW, c.picH, [](int x, int y) {
            return Rgba8{uint8_t(25 * x), uint8_t(20 * y), 0, 255};
        });
        const Texture texture = MakeTexture(picture);
        Settings settings = Unblurred(c.bgMode);
        settings.bgScale = c.bgScale;
        const BackgroundSampler sampler(texture, settings, WholeInput(texture), c.outW, c.outH);
        for (int y = 0; y < c.outH; ++y) {
            for (int x = 0; x < c.outW; ++x) {
                const double srcX = (x + 0.5 - c.outW / 2.0) / c.sX + c.picW / 2.0;
                const double srcY = (y + 0.5 - c.outH / 2.0) / c.sY + c.picH / 2.0;
                Color expected;
                const bool inside = srcX >= 0 && srcX < c.picW && srcY >= 0 && srcY < c.picH;
                if (inside || c.bgMode != 2) {
                    ASSERT_TRUE(inside) << "case leaves the picture, mirror not covered here";
                    const double cx = std::clamp(srcX, 0.5, c.picW - 0.5) - 0.5;
                    const double cy = std::clamp(srcY, 0.5, c.picH - 0.5) - 0.5;
                    expected = {25.0 * cx / 255.0, 20.0 * cy / 255.0, 0.0, 1.0};
                }
                EXPECT_TRUE(ColorNear(BackgroundAt(sampler, x, y), expected, 1e-9)) << x << "," << y;
            }
        }
    }
}

TEST(SampleBackgroundTest, OffsetShowsMirroredPicture) {
    // Cover, 100 x 100 in 100 x 100, offset (1, 0): the picture's centre sits on
    // the right edge, so output column x shows content column 49 - x mirrored,
    // e.g. x = 10.5 shows 39.5.
    const Image8 picture = MakePicture(100, 100, [](int x, int y) {
        return Rgba8{uint8_t(x * 2), uint8_t(y), uint8_t((x * 7 + y * 3) % 256), 255};
    });
    const Texture texture = MakeTexture(picture);
    Settings settings = Unblurred(0);
    settings.bgOffsetX = 1.0f;
    const BackgroundSampler sampler(texture, settings, WholeInput(texture), 100, 100);
    for (int y = 0; y < 100; y += 9) {
        for (int x = 0; x < 100; ++x) {
            const int column = x < 50 ? 49 - x : x - 50;
            ASSERT_TRUE(ColorNear(BackgroundAt(sampler, x, y), picture.Pixel(column, y), 1e-9)) << x << "," << y;
        }
    }
}

TEST(SampleBackgroundTest, RotationQuarterTurnCounterClockwise) {
    const int n = 12;
    const Image8 picture = MakePicture(n, n, [](int x, int y) {
        return Rgba8{uint8_t(x * 20), uint8_t(y * 20), uint8_t(x * y), 255};
    });
    const Texture texture = MakeTexture(picture);
    Settings settings = Unblurred(0);
    settings.bgRotationCos = 0.0f;
    settings.bgRotationSin = 1.0f;
    const BackgroundSampler sampler(texture, settings, WholeInput(texture), n, n);
    // Input texel (a, b) appears at output (n - 1 - b, a): the right edge goes to
    // the top.
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            EXPECT_TRUE(ColorNear(BackgroundAt(sampler, x, y), picture.Pixel(y, n - 1 - x), 1e-9)) << x << "," << y;
        }
    }
}

TEST(SampleBackgroundTest, StrongReductionAveragesFiveByFiveTaps) {
    // Contain 100 x 100 in 10 x 10: s = 0.1, so a one-pixel footprint takes 5 x 5
    // taps, 2 content pixels apart, at 10 x + 1, 10 x + 3, ..., 10 x + 9. Columns
    // in pairs 0, 0, 1, 1, ...: each tap falls between two equal columns, giving
    // 0, 1, 0, 1, 0 (x even) or 1, 0, 1, 0, 1 (x odd).
    const Image8 picture = MakePicture(100, 100, [](int x, int) {
        return Rgba8{uint8_t((x / 2) % 2 * 255), 0, 0, 255};
    });
    const Texture texture = MakeTexture(picture);
    const BackgroundSampler sampler(texture, Unblurred(2), WholeInput(texture), 10, 10);
    for (int x = 0; x < 10; ++x) {
        const Color expected{x % 2 == 0 ? 0.4 : 0.6, 0.0, 0.0, 1.0};
        EXPECT_TRUE(ColorNear(BackgroundAt(sampler, x, 4), expected, 1e-12)) << x;
    }
}

TEST(SampleBackgroundTest, ContainEdgeAveragesAgainstTransparency) {
    // Contain 100 x 48 white in 10 x 10: s = 0.1, the picture covers output rows
    // 2.6 to 7.4. Row 2's five vertical taps fall at content rows -5, -3, -1, 1, 3
    // and row 7's at 45, 47, 49, 51, 53: two inside each time, so 2 / 5 of white.
    Image8 picture(100, 48);
    picture.Fill(255, 255, 255, 255);
    const Texture texture = MakeTexture(picture);
    const BackgroundSampler sampler(texture, Unblurred(2), WholeInput(texture), 10, 10);
    const double expected[10] = {0.0, 0.0, 0.4, 1.0, 1.0, 1.0, 1.0, 0.4, 0.0, 0.0};
    for (int y = 0; y < 10; ++y) {
        const double v = expected[y];
        EXPECT_TRUE(ColorNear(BackgroundAt(sampler, 3, y), Color{v, v, v, v}, 1e-12)) << y;
    }
}

TEST(SampleBackgroundTest, UsesDetectedContentRectangle) {
    // A 6 x 4 opaque picture at (3, 2) in a transparent 12 x 8 input: with
    // detection its background fills a 6 x 4 output exactly.
    const Image8 input = MakePicture(12, 8, [](int x, int y) {
        const bool inside = x >= 3 && x < 9 && y >= 2 && y < 6;
        return inside ? Rgba8{uint8_t(x * 20), uint8_t(y * 30), 7, 255} : Rgba8{0, 0, 0, 0};
    });
    const Texture texture = MakeTexture(input, 16, 8, kLoudPadding);
    Settings settings = Unblurred(0);
    settings.autoBackground = true;
    const ContentRect bounds = DetectContent(texture);
    ASSERT_EQ(bounds, (ContentRect{3, 2, 8, 5}));
    const BackgroundSampler sampler(texture, settings, bounds, 6, 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            EXPECT_TRUE(ColorNear(BackgroundAt(sampler, x, y), input.Pixel(x + 3, y + 2), 1e-9)) << x << "," << y;
        }
    }
}

// ---- Background pass and Gaussian blur --------------------------------------

TEST(RenderBackgroundTest, TargetTexelsAverageTheirPartOfTheOutput) {
    // Cover at the same size, 8 x reduction: target texel i stands for output
    // pixels [8 i, 8 i + 8) and takes 4 x 4 taps at 8 i + 1, 3, 5, 7. Red and green
    // are ramps (2 x, 4 y), which the symmetric taps average to the value at the
    // texel's centre. Blue is 1 in columns 8 k + 2 and 8 k + 3 only: one tap in
    // four falls between those two, so the box average is 0.25 where a single
    // tap at the centre would give 0.5.
    const Image8 picture = MakePicture(128, 64, [](int x, int y) {
        const bool line = x % 8 == 2 || x % 8 == 3;
        return Rgba8{uint8_t(2 * x), uint8_t(4 * y), uint8_t(line ? 255 : 0), 255};
    });
    const Texture texture = MakeTexture(picture);
    const BackgroundSampler sampler(texture, Unblurred(0), WholeInput(texture), 128, 64);
    BlurPlan plan;
    plan.enabled = true;
    plan.width = 16;
    plan.height = 8;
    const ImageF target = RenderBackground(sampler, plan);
    for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 16; ++i) {
            const double cx = (i + 0.5) * 8.0 - 0.5, cy = (j + 0.5) * 8.0 - 0.5;
            const Color expected{2.0 * cx / 255.0, 4.0 * cy / 255.0, 0.25, 1.0};
            EXPECT_TRUE(ColorNear(target.Pixel(i, j), expected, 1e-3)) << i << "," << j;  // half-float storage
        }
    }
}

ImageF SmoothPicture(int width, int height) {
    ImageF picture(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double r = 0.5 + 0.4 * std::sin(x * 0.37) * std::cos(y * 0.23);
            picture.SetPixel(x, y, {r * 0.8, r * 0.5, 0.3 + 0.2 * std::sin(x * 0.11 + y * 0.05), 0.9});
        }
    }
    return picture;
}

double MaxDifference(const ImageF& a, const ImageF& b) {
    double diff = 0.0;
    for (size_t i = 0; i < a.rgba.size(); ++i) diff = std::max(diff, std::fabs(a.rgba[i] - b.rgba[i]));
    return diff;
}

TEST(GaussianPassTest, MergedTapsEqualPlainDiscreteGaussian) {
    struct Case {
        float sigma;
        int radius;
    };
    const Case cases[] = {{0.8f, 3}, {1.08f, 4}, {4.78125f, 15}, {4.8f, 15}, {200.0f, 32}, {0.5f, 1}};
    const ImageF picture = SmoothPicture(48, 40);
    ModelOptions exact;
    exact.halfFloatTargets = false;
    ModelOptions quantised = exact;
    quantised.filtering = Filtering::Weights8Bit;
    for (const Case& c : cases) {
        for (Axis axis : {Axis::Horizontal, Axis::Vertical}) {
            SCOPED_TRACE("sigma " + std::to_string(c.sigma) + " radius " + std::to_string(c.radius));
            const ImageF plain = PlainGaussianPass(picture, axis, c.sigma, c.radius, exact);
            // With exact linear fetches the merged pairs reproduce the discrete sum.
            EXPECT_LT(MaxDifference(GaussianPass(picture, axis, c.sigma, c.radius, exact), plain), 1e-12);
            // Weights rounded to 1/256 move each merged tap by at most 1/512 texel;
            // on this picture (slope below 0.2 per texel) that stays under 1e-3.
            EXPECT_LT(MaxDifference(GaussianPass(picture, axis, c.sigma, c.radius, quantised), plain), 1e-3);
        }
    }
}

TEST(GaussianPassTest, ImpulseGivesNormalisedWeightsAndRadiusOneUsesNeighbours) {
    struct Case {
        float sigma;
        int radius;
    };
    const Case cases[] = {{0.7f, 1}, {2.0f, 6}, {3.0f, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE("radius " + std::to_string(c.radius));
        ImageF impulse(41, 3);
        impulse.SetPixel(20, 1, {1.0, 0.5, 0.25, 1.0});
        ModelOptions options;
        options.halfFloatTargets = false;
        const ImageF result = GaussianPass(impulse, Axis::Horizontal, c.sigma, c.radius, options);
        double total = 0.0;
        for (int t = -c.radius; t <= c.radius; ++t) total += std::exp(-t * t / (2.0 * c.sigma * c.sigma));
        for (int x = 0; x < 41; ++x) {
            const int t = x - 20;
            const double w = std::abs(t) <= c.radius ? std::exp(-t * t / (2.0 * c.sigma * c.sigma)) / total : 0.0;
            EXPECT_TRUE(ColorNear(result.Pixel(x, 1), Color{w, 0.5 * w, 0.25 * w, w}, 1e-12)) << x;
            EXPECT_TRUE(ColorNear(result.Pixel(x, 0), Color{}, 0.0)) << x;
        }
    }
    // Radius 1 needs no merging: the side taps sit exactly one texel away, so
    // 8-bit weights change nothing.
    ImageF ramp(5, 1);
    for (int x = 0; x < 5; ++x) ramp.SetPixel(x, 0, {x * x / 16.0, 0.0, 0.0, 1.0});
    ModelOptions quantised;
    quantised.filtering = Filtering::Weights8Bit;
    quantised.halfFloatTargets = false;
    const ImageF result = GaussianPass(ramp, Axis::Horizontal, 0.9f, 1, quantised);
    const double w1 = std::exp(-1.0 / (2.0 * 0.9f * 0.9f));
    EXPECT_NEAR(result.Pixel(2, 0).r, (4.0 + w1 * (1.0 + 9.0)) / 16.0 / (1.0 + 2.0 * w1), 1e-12);
    EXPECT_NEAR(result.Pixel(0, 0).r, (0.0 + w1 * (0.0 + 1.0)) / 16.0 / (1.0 + 2.0 * w1), 1e-12);  // edge repeats
}

// ---- Composite and whole frame ----------------------------------------------

TEST(CompositeTest, PremultipliedOverScaledBackground) {
    struct Case {
        const char* name;
        Rgba8 fg;
        double bgOpacity;
        Color expected;
    };
    const Color bg{0.0, 0.0, 1.0, 1.0};
    const Case cases[] = {
        {"half transparent", {64, 0, 0, 128}, 1.0, {64 / 255.0, 0.0, 127 / 255.0, 1.0}},
        {"opacity 0 leaves the input", {64, 0, 0, 128}, 0.0, {64 / 255.0, 0.0, 0.0, 128 / 255.0}},
        {"transparent input shows faded background", {0, 0, 0, 0}, 0.5, {0.0, 0.0, 0.5, 0.5}},
        {"opaque input hides background", {10, 20, 30, 255}, 1.0, {10 / 255.0, 20 / 255.0, 30 / 255.0, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image8 picture(4, 4);
        picture.Fill(c.fg[0], c.fg[1], c.fg[2], c.fg[3]);
        const Texture texture = MakeTexture(picture);
        ImageF blurred(3, 3);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 3; ++x) blurred.SetPixel(x, y, bg);
        }
        const BackgroundSampler sampler(texture, Unblurred(0), WholeInput(texture), 6, 6);
        const ImageF out = Composite(texture, sampler, &blurred, c.bgOpacity);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 6; ++x) EXPECT_TRUE(ColorNear(out.Pixel(x, y), c.expected, 1e-12)) << x << "," << y;
        }
    }
}

TEST(RenderFrameTest, OpaqueInputComesOutUnchanged) {
    const Image8 picture = MakePicture(40, 30, [](int x, int y) {
        return Rgba8{uint8_t(x * 6), uint8_t(y * 8), uint8_t((x * y) % 256), 255};
    });
    const Texture texture = MakeTexture(picture, 64, 32, kLoudPadding);
    Settings blurredContain;
    blurredContain.bgMode = 2;
    blurredContain.bgBlur = 1.0f;
    Settings rotatedUnblurred = Unblurred(1);
    rotatedUnblurred.bgRotationCos = 0.6f;
    rotatedUnblurred.bgRotationSin = 0.8f;
    for (const Settings& settings : {Settings{}, blurredContain, rotatedUnblurred}) {
        for (const ModelOptions& options : {ModelOptions{}, LlvmpipeOptions()}) {
            EXPECT_EQ(RenderFrame(texture, settings, 40, 30, options).rgba, picture.rgba);
        }
    }
}

TEST(RenderFrameTest, TransparentBorderShowsBlurredBackdrop) {
    // An opaque grey square in a transparent input: with detection the backdrop
    // is the square itself, so the border turns into its colour; without it the
    // backdrop mixes in the transparent border.
    const Image8 picture = MakePicture(64, 36, [](int x, int y) {
        const bool inside = x >= 14 && x < 50 && y >= 0 && y < 36;
        return inside ? Rgba8{128, 128, 128, 255} : Rgba8{0, 0, 0, 0};
    });
    const Texture texture = MakeTexture(picture);
    Settings settings;
    for (const ModelOptions& options : {ModelOptions{}, LlvmpipeOptions()}) {
        const Image8 detected = RenderFrame(texture, settings, 64, 36, options);
        for (int x : {0, 5, 13, 30, 63}) {
            const uint8_t* texel = detected.At(x, 18);
            EXPECT_EQ((Rgba8{texel[0], texel[1], texel[2], texel[3]}), (Rgba8{128, 128, 128, 255})) << x;
        }
        settings.autoBackground = false;
        const Image8 whole = RenderFrame(texture, settings, 64, 36, options);
        EXPECT_LT(whole.At(12, 18)[3], 255);
        EXPECT_GT(whole.At(12, 18)[3], 0);
        settings.autoBackground = true;
    }
}

}  // namespace
