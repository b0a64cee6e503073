// One frame of the model worked out up to the composite (content rectangle, blur plan, blurred
// target), with its output pixels computed on demand: for checks that look at a few pixels of
// many frames, where rendering every frame whole would cost too much.
#pragma once

#include <memory>

#include "model/RenderModel.h"

namespace model {

class PreparedFrame {
public:
    PreparedFrame(const Texture& input, const Settings& settings, int outWidth, int outHeight,
                  const ModelOptions& options = {});
    PreparedFrame(const PreparedFrame&) = delete;
    PreparedFrame& operator=(const PreparedFrame&) = delete;

    // Output pixel (x, y) before the 8-bit quantisation, as RenderFrameF gives it.
    Color Pixel(int x, int y) const;
    // The whole frame, the same as RenderFrameF.
    ImageF Whole() const;

    const ContentRect& Bounds() const { return bounds; }
    const BlurPlan& Plan() const { return plan; }

private:
    Texture input;
    Settings settings;
    int outWidth, outHeight;
    ModelOptions options;
    ContentRect bounds;
    BlurPlan plan;
    std::unique_ptr<BackgroundSampler> background;
    ImageF blurred;  // empty unless the plan blurs
};

}  // namespace model
