// Rendering through the built plugin and through the CPU model, and comparing the two.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/Frame.h"
#include "host/Plugin.h"
#include "model/RenderModel.h"
#include "params/FrameSettings.h"
#include "support/TestContext.h"
#ifndef CORVANE_PLUGIN_PIXELS_ONLY
#include "tools/common/cpu/CpuBackdrop.h"
#endif

namespace pixeltest {

// Parameter values as the host sends them, in each parameter's own terms.
struct Params {
    float blur = 0;  // "BG Blur" 0..100
    float scale = 100;
    float opacity = 100;
    float x = 0, y = 0;
    float mode = 0;  // 0 cover, 1 stretch, 2 contain
    float autoBackground = 0;
    float sway = 0;  // "Anim Amount" of a Sway frozen at phase 0: a rotation of -20 degrees times it / 100
};

// The settings the renderer works from, for the model.
model::Settings ToModelSettings(const Params& params);

// What draws the frame: the built plugin through GL, or the tools' CPU renderer. Every case runs
// on both; the model judges both alike. The Windows test program holds the plugin's cases only
// (CORVANE_PLUGIN_PIXELS_ONLY): the CPU renderer is a room of the Linux tools.
enum class Renderer { Plugin, Cpu };
const char* RendererName(Renderer renderer);
#ifdef CORVANE_PLUGIN_PIXELS_ONLY
inline const Renderer kRenderers[] = {Renderer::Plugin};
#else
inline const Renderer kRenderers[] = {Renderer::Plugin, Renderer::Cpu};
#endif
// The frame settings the plugin makes of the parameter values Apply sends (the animation at
// phase 0, as a speed of 0 holds it), through the plugin's own conversion and animation code.
corvane::FrameSettings ToFrameSettings(const Params& params);

using PictureFn = std::function<void(int x, int y, uint8_t* rgba)>;  // premultiplied RGBA8
model::Image8 MakePicture(int width, int height, const PictureFn& fill);

struct Comparison {
    int worst = 0;     // largest channel difference, in 8-bit steps
    int worstX = 0, worstY = 0;
    int beyond = 0;    // channels beyond the tolerance
    std::string Describe() const;
};
Comparison Compare(const host::Image& actual, const model::Image8& expected, int tolerance);
// Largest channel difference between two model pictures.
int MaxDifference(const model::Image8& a, const model::Image8& b);

// Float pictures and outputs: a channel matches when |actual - expected| <= absolute +
// relative * |expected|.
struct FloatTolerance {
    double absolute = 0.0;
    double relative = 0.0;
};

struct FloatComparison {
    double worst = 0.0;  // largest difference between finite channels
    int worstX = 0, worstY = 0;
    int beyond = 0;         // finite channels beyond the tolerance
    int nonFinite = 0;      // pixels with a channel that is infinite or not a number, in the model
    int finiteness = 0;     // pixels finite in one picture and not in the other, beyond the slack
    std::string Describe() const;
};
// Compares pixel by pixel. A pixel is non-finite when any of its channels is; where both
// pictures are finite the channels must match within the tolerance, and elsewhere both must be
// non-finite. A slack of n lets the plugin's non-finite area reach up to n pixels beyond the
// model's, or stop up to n pixels short of its border (the picture's edge counts as a border).
FloatComparison CompareF(const host::FloatImage& actual, const model::ImageF& expected, FloatTolerance tolerance,
                         int nonFiniteSlack = 0);
// Largest difference between channels that are finite in both pictures.
double MaxDifferenceF(const model::ImageF& a, const model::ImageF& b);
// An 8-bit picture as floats, n / 255.
model::ImageF ToFloat(const model::Image8& picture);
model::TexelFormat ToModelFormat(host::PixelFormat format);
const char* FormatName(host::PixelFormat format);

class PixelTest : public testsupport::GLTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The format pictures are uploaded in. RenderPlugin renders into an RGBA8 output whatever
    // it is; ExpectMatchesModel renders a float input into a float output of the same format
    // and compares with the model in floating point, within floatTolerance.
    host::PixelFormat inputFormat = host::PixelFormat::Rgba8;
    FloatTolerance floatTolerance{2e-3, 2e-3};
    // RenderPlugin and RenderPluginF draw through this renderer.
    Renderer renderer = Renderer::Plugin;

    // Renders the picture (inside a hardware texture of the given size, 0 for the picture's
    // own) through the plugin into an output of outWidth x outHeight.
    host::Image RenderPlugin(const model::Image8& picture, int hardwareWidth, int hardwareHeight, const Params& params,
                             int outWidth, int outHeight);
    void Apply(const Params& params);
    // The picture uploaded in inputFormat, whole hardware texture included (padding loud magenta).
    host::Texture Upload(const model::ImageF& picture, int hardwareWidth, int hardwareHeight) const;
    // The model's texture for the same upload.
    model::Texture ModelTexture(const model::ImageF& picture, int hardwareWidth, int hardwareHeight) const;

    // A float picture (values above 1, infinite or not a number allowed), uploaded in
    // inputFormat, rendered into an output target of `outputFormat`; its pixels as floats.
    host::FloatImage RenderPluginF(const model::ImageF& picture, int hardwareWidth, int hardwareHeight,
                                   const Params& params, int outWidth, int outHeight, host::PixelFormat outputFormat);
    // The model's frame for the same, as an output target of that format stores it.
    model::ImageF ModelFrameF(const model::ImageF& picture, int hardwareWidth, int hardwareHeight,
                              const model::Settings& settings, int outWidth, int outHeight,
                              host::PixelFormat outputFormat) const;
    // ExpectMatchesModel for a float picture in a float inputFormat: the output has the input's
    // format. backdropMustShow as below; nonFiniteSlack as for CompareF.
    void ExpectMatchesModelF(const std::string& what, const model::ImageF& picture, int hardwareWidth,
                             int hardwareHeight, const Params& params, int outWidth, int outHeight,
                             FloatTolerance tolerance, bool backdropMustShow = true, int nonFiniteSlack = 0);

    // Renders through both and checks: the plugin matches the model within the tolerance,
    // and the backdrop shows (the model with opacity 0 differs from the model), so a plugin
    // that passes its input through, or draws a black backdrop, fails.
    void ExpectMatchesModel(const std::string& what, const model::Image8& picture, int hardwareWidth,
                            int hardwareHeight, const Params& params, int outWidth, int outHeight, int tolerance,
                            bool backdropMustShow = true);

    std::unique_ptr<host::Plugin> plugin;
    std::unique_ptr<host::Instance> instance;
#ifndef CORVANE_PLUGIN_PIXELS_ONLY
    // One for the test, kept between its frames as the plugin's instance is.
    std::unique_ptr<corvanecli::CpuBackdrop> cpu;
#endif
    Params applied;  // what Apply last set, for the CPU renderer
};

}  // namespace pixeltest
