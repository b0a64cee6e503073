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
#include "support/TestContext.h"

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

class PixelTest : public testsupport::GLTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Renders the picture (inside a hardware texture of the given size, 0 for the picture's
    // own) through the plugin into an output of outWidth x outHeight.
    host::Image RenderPlugin(const model::Image8& picture, int hardwareWidth, int hardwareHeight, const Params& params,
                             int outWidth, int outHeight);
    void Apply(const Params& params);

    // Renders through both and checks: the plugin matches the model within the tolerance,
    // and the backdrop shows (the model with opacity 0 differs from the model), so a plugin
    // that passes its input through, or draws a black backdrop, fails.
    void ExpectMatchesModel(const std::string& what, const model::Image8& picture, int hardwareWidth,
                            int hardwareHeight, const Params& params, int outWidth, int outHeight, int tolerance,
                            bool backdropMustShow = true);

    std::unique_ptr<host::Plugin> plugin;
    std::unique_ptr<host::Instance> instance;
};

}  // namespace pixeltest
