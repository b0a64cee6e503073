/*
 * Does the costly stages of a frame once, in the constructor, and keeps their results for
 * compositing either a single pixel or the whole frame. Pixel repeats the per-pixel arithmetic of
 * Composite, so a change to one must be made in the other.
 */
#include "model/PreparedFrame.h"

namespace model {

PreparedFrame::PreparedFrame(const Texture& inputTexture, const Settings& frameSettings, int outW, int outH,
                             const ModelOptions& modelOptions)
    : input(inputTexture), settings(frameSettings), outWidth(outW), outHeight(outH), options(modelOptions) {
    bounds = settings.autoBackground ? DetectContent(input) : WholeInput(input);
    // The sampler refers to the texture without copying it, so it is given the member, which
    // outlives the constructor call.
    background = std::make_unique<BackgroundSampler>(input, settings, bounds, outWidth, outHeight, options.filtering);
    plan = PlanBlur(settings.bgBlur, outWidth, outHeight);
    if (plan.enabled) blurred = BlurBackground(RenderBackground(*background, plan, options), plan, options);
}

Color PreparedFrame::Pixel(int x, int y) const {
    // The composite at one pixel: the input with the mapping it has without the effect, over the
    // background scaled by the opacity (premultiplied "over").
    const Vec2 maxUV = MaxUV(input);
    const double u = (x + 0.5) / outWidth, v = (y + 0.5) / outHeight;
    const Color fg = Fetch(input, u * maxUV.x, v * maxUV.y, options.filtering);
    // Passing u * outWidth rather than x + 0.5 keeps the rounding identical to Composite.
    const Color bg = (plan.enabled ? Fetch(blurred, u, v, options.filtering)
                                   : background->SampleBackground({u * outWidth, v * outHeight}, {1.0, 1.0})) *
                     double(settings.bgOpacity);
    return fg + bg * (1.0 - fg.a);
}

ImageF PreparedFrame::Whole() const {
    return Composite(input, *background, plan.enabled ? &blurred : nullptr, settings.bgOpacity, options);
}

}  // namespace model
