#include "model/RenderModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace model {

// ---- Small value types ------------------------------------------------------

Color operator+(const Color& lhs, const Color& rhs) {
    return {lhs.r + rhs.r, lhs.g + rhs.g, lhs.b + rhs.b, lhs.a + rhs.a};
}

Color operator-(const Color& lhs, const Color& rhs) {
    return {lhs.r - rhs.r, lhs.g - rhs.g, lhs.b - rhs.b, lhs.a - rhs.a};
}

Color operator*(const Color& color, double factor) {
    return {color.r * factor, color.g * factor, color.b * factor, color.a * factor};
}

Color operator/(const Color& color, double divisor) {
    return {color.r / divisor, color.g / divisor, color.b / divisor, color.a / divisor};
}

Color& operator+=(Color& lhs, const Color& rhs) {
    lhs = lhs + rhs;
    return lhs;
}

Image8::Image8(int width, int height)
    : width(width), height(height), rgba(size_t(width) * size_t(height) * 4, 0) {}

void Image8::Set(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    uint8_t* texel = At(x, y);
    texel[0] = r;
    texel[1] = g;
    texel[2] = b;
    texel[3] = a;
}

void Image8::Fill(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) Set(x, y, r, g, b, a);
    }
}

Color Image8::Pixel(int x, int y) const {
    const uint8_t* texel = At(x, y);
    return {texel[0] / 255.0, texel[1] / 255.0, texel[2] / 255.0, texel[3] / 255.0};
}

ImageF::ImageF(int width, int height)
    : width(width), height(height), rgba(size_t(width) * size_t(height) * 4, 0.0) {}

Color ImageF::Pixel(int x, int y) const {
    const double* texel = At(x, y);
    return {texel[0], texel[1], texel[2], texel[3]};
}

void ImageF::SetPixel(int x, int y, const Color& color) {
    double* texel = At(x, y);
    texel[0] = color.r;
    texel[1] = color.g;
    texel[2] = color.b;
    texel[3] = color.a;
}

Texture MakeTexture(const Image8& picture) {
    return Texture{picture, picture.width, picture.height};
}

Texture MakeTexture(const Image8& picture, int hardwareWidth, int hardwareHeight,
                    const uint8_t padding[4]) {
    Image8 texels(hardwareWidth, hardwareHeight);
    texels.Fill(padding[0], padding[1], padding[2], padding[3]);
    for (int y = 0; y < picture.height; ++y) {
        std::copy_n(picture.At(0, y), size_t(picture.width) * 4, texels.At(0, y));
    }
    return Texture{texels, picture.width, picture.height};
}

namespace {

double StoreTexel(double v, TexelFormat format) {
    switch (format) {
        case TexelFormat::Rgba8:
            return std::isnan(v) ? 0.0 : std::nearbyint(std::clamp(v, 0.0, 1.0) * 255.0) / 255.0;
        case TexelFormat::Rgba16F:
            return RoundToHalf(v, HalfRounding::Nearest);
        case TexelFormat::Rgba32F:
            return double(float(v));
    }
    return v;
}

}  // namespace

Texture MakeTexture(const ImageF& picture, TexelFormat format) {
    const double none[4] = {0.0, 0.0, 0.0, 0.0};
    return MakeTexture(picture, format, picture.width, picture.height, none);
}

Texture MakeTexture(const ImageF& picture, TexelFormat format, int hardwareWidth, int hardwareHeight,
                    const double padding[4]) {
    ImageF texels(hardwareWidth, hardwareHeight);
    for (int y = 0; y < hardwareHeight; ++y) {
        for (int x = 0; x < hardwareWidth; ++x) {
            const bool inside = x < picture.width && y < picture.height;
            for (int c = 0; c < 4; ++c) {
                texels.At(x, y)[c] = StoreTexel(inside ? picture.At(x, y)[c] : padding[c], format);
            }
        }
    }
    if (format != TexelFormat::Rgba8) return Texture{texels, picture.width, picture.height, format};
    Image8 bytes(hardwareWidth, hardwareHeight);
    for (size_t i = 0; i < bytes.rgba.size(); ++i) bytes.rgba[i] = uint8_t(std::lround(texels.rgba[i] * 255.0));
    return Texture{bytes, picture.width, picture.height};
}

Vec2 MaxUV(const Texture& texture) {
    return {float(texture.width) / float(texture.HardwareWidth()),
            float(texture.height) / float(texture.HardwareHeight())};
}

ModelOptions LlvmpipeOptions() {
    ModelOptions options;
    options.filtering = Filtering::Llvmpipe;
    options.halfRounding = HalfRounding::TowardZero;
    options.halfFloatTargets = true;
    return options;
}

// ---- Content detection ------------------------------------------------------

bool operator==(const ContentRect& lhs, const ContentRect& rhs) {
    return lhs.minX == rhs.minX && lhs.minY == rhs.minY && lhs.maxX == rhs.maxX &&
           lhs.maxY == rhs.maxY;
}

int Stride(int size) { return size <= 512 ? 1 : (size + 511) / 512; }

ContentRect WholeInput(const Texture& input) {
    return {0, 0, input.width - 1, input.height - 1};
}

namespace {

// First and last index whose profile value counts as content, or -1, -1. The
// profile holds 8-bit maxima; a value counts when value / 255 > 0.02, so 5 does
// not and 6 does.
std::pair<int, int> ContentSpan(const std::vector<uint8_t>& profile) {
    constexpr float kThreshold = 0.02f;
    int first = -1, last = -1;
    for (int i = 0; i < int(profile.size()); ++i) {
        if (float(profile[i]) / 255.0f > kThreshold) {
            if (first < 0) first = i;
            last = i;
        }
    }
    return {first, last};
}

}  // namespace

ContentRect DetectContent(const Texture& input) {
    const int w = input.width, h = input.height;
    // The profiles are 8-bit targets: what counts is the highest alpha as stored
    // there, clamped to 0..1 and rounded to n / 255 (a float alpha that is not a
    // number adds nothing to the maximum).
    auto alpha = [&](int x, int y) -> uint8_t {
        if (!input.IsFloat()) return input.texels.At(x, y)[3];
        const double a = input.floatTexels.At(x, y)[3];
        return std::isnan(a) ? 0 : uint8_t(std::nearbyint(std::clamp(a, 0.0, 1.0) * 255.0));
    };

    // Column profile: highest alpha of each column over every rowStride-th row and
    // the last row.
    const int rowStride = Stride(h);
    std::vector<uint8_t> profileX(size_t(w), 0);
    for (int x = 0; x < w; ++x) {
        uint8_t a = alpha(x, h - 1);
        for (int y = 0; y < h; y += rowStride) a = std::max(a, alpha(x, y));
        profileX[size_t(x)] = a;
    }

    // Row profile: the same per row, over every colStride-th column and the last.
    const int colStride = Stride(w);
    std::vector<uint8_t> profileY(size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        uint8_t a = alpha(w - 1, y);
        for (int x = 0; x < w; x += colStride) a = std::max(a, alpha(x, y));
        profileY[size_t(y)] = a;
    }

    const auto [x0, x1] = ContentSpan(profileX);
    const auto [y0, y1] = ContentSpan(profileY);
    if (x0 < 0 || y0 < 0) return WholeInput(input);
    return {x0, y0, x1, y1};
}

// ---- Blur plan --------------------------------------------------------------

BlurPlan PlanBlur(float bgBlur, int outWidth, int outHeight) {
    BlurPlan plan;
    // Standard deviation in output pixels: bgBlur 1 is a tenth of the height.
    const float blurPixels = (bgBlur * 0.1f) * float(outHeight);
    if (blurPixels < 0.5f) return plan;

    // Reduction factor: the smallest power of sqrt(2) not below d, so that the
    // target's longer side stays within 1920 and sigma within about 5 texels.
    float d = std::max(float(std::max(outWidth, outHeight)) / 1920.0f, blurPixels / 5.0f);
    if (!(d > 1.0f)) d = 1.0f;
    const float k = std::ceil(2.0f * std::log2(d) - 0.0001f);
    const float factor = std::exp2(k / 2.0f);

    plan.width = std::max(8, int(std::lround(float(outWidth) / factor)));
    plan.height = std::max(8, int(std::lround(float(outHeight) / factor)));
    plan.sigmaX = (float(plan.width) * blurPixels) / float(outWidth);
    plan.sigmaY = (float(plan.height) * blurPixels) / float(outHeight);
    plan.radiusX = std::clamp(int(std::ceil(3.0f * plan.sigmaX)), 1, 32);
    plan.radiusY = std::clamp(int(std::ceil(3.0f * plan.sigmaY)), 1, 32);
    plan.enabled = true;
    return plan;
}

// ---- Filtering and storage --------------------------------------------------

double RoundToHalf(double v, HalfRounding rounding) {
    if (v == 0.0 || !std::isfinite(v)) return v;
    constexpr double kMaxHalf = 65504.0;
    const double magnitude = std::fabs(v);
    // magnitude lies in [2^(e-1), 2^e); binary16 has 10 fraction bits and its
    // subnormals share the spacing of the smallest normal exponent, -14.
    int e = 0;
    std::frexp(magnitude, &e);
    const int exponent = std::max(e - 1, -14);
    const double spacing = std::ldexp(1.0, exponent - 10);
    const double units = magnitude / spacing;  // exact: a power-of-two scaling
    double result = (rounding == HalfRounding::Nearest ? std::nearbyint(units) : std::trunc(units)) * spacing;
    if (result > kMaxHalf) {
        result = rounding == HalfRounding::Nearest ? std::numeric_limits<double>::infinity() : kMaxHalf;
    }
    return std::copysign(result, v);
}

namespace {

// The two texel indices along one axis that a linear fetch mixes, and the weight
// of the second, for texture coordinate t on an axis of size texels. With
// quantised weights the position is rounded to 1/256 texel (half to even) as
// llvmpipe does.
struct LinearTaps {
    int i0, i1;
    double weight;  // of i1
    int weight256;  // the same in 1/256 steps when quantised
};

LinearTaps TapsFor(double t, int size, bool quantised) {
    LinearTaps taps{};
    if (quantised) {
        const long long fixed = static_cast<long long>(std::nearbyint(t * size * 256.0)) - 128;
        const long long index = fixed >= 0 ? fixed / 256 : -((-fixed + 255) / 256);
        taps.i0 = int(index);
        taps.weight256 = int(fixed - index * 256);
        taps.weight = taps.weight256 / 256.0;
    } else {
        const double x = t * size - 0.5;
        const double index = std::floor(x);
        taps.i0 = int(index);
        taps.weight = x - index;
    }
    // CLAMP_TO_EDGE: indices beyond the border repeat the edge texel.
    taps.i1 = std::clamp(taps.i0 + 1, 0, size - 1);
    taps.i0 = std::clamp(taps.i0, 0, size - 1);
    return taps;
}

double Lerp(double a, double b, double w) { return a + (b - a) * w; }

// 8-bit interpolation as llvmpipe does it: weight in 1/256, result rounded.
int Lerp8(int a, int b, int w256) { return (a * (256 - w256) + b * w256 + 128) >> 8; }

}  // namespace

Color Fetch(const Texture& texture, double u, double v, Filtering filtering) {
    if (texture.IsFloat()) return Fetch(texture.floatTexels, u, v, filtering);
    const Image8& texels = texture.texels;
    const bool quantised = filtering != Filtering::Exact;
    const LinearTaps tx = TapsFor(u, texels.width, quantised);
    const LinearTaps ty = TapsFor(v, texels.height, quantised);
    const uint8_t* t00 = texels.At(tx.i0, ty.i0);
    const uint8_t* t10 = texels.At(tx.i1, ty.i0);
    const uint8_t* t01 = texels.At(tx.i0, ty.i1);
    const uint8_t* t11 = texels.At(tx.i1, ty.i1);
    double out[4];
    for (int c = 0; c < 4; ++c) {
        if (filtering == Filtering::Llvmpipe) {
            const int bottom = Lerp8(t00[c], t10[c], tx.weight256);
            const int top = Lerp8(t01[c], t11[c], tx.weight256);
            out[c] = Lerp8(bottom, top, ty.weight256) / 255.0;
        } else {
            const double bottom = Lerp(t00[c], t10[c], tx.weight);
            const double top = Lerp(t01[c], t11[c], tx.weight);
            out[c] = Lerp(bottom, top, ty.weight) / 255.0;
        }
    }
    return {out[0], out[1], out[2], out[3]};
}

Color Fetch(const ImageF& texture, double u, double v, Filtering filtering) {
    // llvmpipe filters float textures with exact weights; only the generic
    // 8-bit sub-texel mode quantises them.
    const bool quantised = filtering == Filtering::Weights8Bit;
    const LinearTaps tx = TapsFor(u, texture.width, quantised);
    const LinearTaps ty = TapsFor(v, texture.height, quantised);
    if (filtering == Filtering::Llvmpipe) {
        // a + w (b - a) per linear step, as llvmpipe computes it.
        auto lerp = [](const Color& a, const Color& b, double w) { return a + (b - a) * w; };
        return lerp(lerp(texture.Pixel(tx.i0, ty.i0), texture.Pixel(tx.i1, ty.i0), tx.weight),
                    lerp(texture.Pixel(tx.i0, ty.i1), texture.Pixel(tx.i1, ty.i1), tx.weight), ty.weight);
    }
    const Color bottom = texture.Pixel(tx.i0, ty.i0) * (1.0 - tx.weight) + texture.Pixel(tx.i1, ty.i0) * tx.weight;
    const Color top = texture.Pixel(tx.i0, ty.i1) * (1.0 - tx.weight) + texture.Pixel(tx.i1, ty.i1) * tx.weight;
    return bottom * (1.0 - ty.weight) + top * ty.weight;
}

namespace {

// What a blur target texel holds after a colour is written to it.
Color StoreTarget(const Color& color, const ModelOptions& options) {
    if (!options.halfFloatTargets) return color;
    const HalfRounding rounding = options.halfRounding;
    return {RoundToHalf(color.r, rounding), RoundToHalf(color.g, rounding),
            RoundToHalf(color.b, rounding), RoundToHalf(color.a, rounding)};
}

}  // namespace

// ---- Background sampling ----------------------------------------------------

RectF ContentRectF(bool useBounds, const ContentRect& bounds, int texWidth, int texHeight) {
    if (!useBounds) return {0.0, 0.0, double(texWidth), double(texHeight)};
    return {double(bounds.minX), double(bounds.minY), bounds.maxX + 1.0, bounds.maxY + 1.0};
}

BackgroundSampler::BackgroundSampler(const Texture& input, const Settings& settings,
                                     const ContentRect& bounds, int outWidth, int outHeight,
                                     Filtering filtering)
    : input(input), settings(settings), bounds(bounds), outWidth(outWidth), outHeight(outHeight),
      filtering(filtering) {}

RectF BackgroundSampler::ContentRectF() const {
    return model::ContentRectF(settings.autoBackground, bounds, input.width, input.height);
}

Color BackgroundSampler::SampleContent(const RectF& rect, Vec2 src) const {
    const double csX = rect.x1 - rect.x0, csY = rect.y1 - rect.y0;
    const double posX = rect.x0 + std::min(std::max(src.x, 0.5), std::max(csX - 0.5, 0.5));
    const double posY = rect.y0 + std::min(std::max(src.y, 0.5), std::max(csY - 0.5, 0.5));
    const Vec2 maxUV = MaxUV(input);
    return Fetch(input, posX / float(input.width) * maxUV.x, posY / float(input.height) * maxUV.y,
                 filtering);
}

namespace {

// Mirrored repetition of x into [0, size]: size - |mod(x, 2 size) - size|.
double Mirror(double x, double size) {
    const double period = 2.0 * size;
    const double wrapped = x - period * std::floor(x / period);
    return size - std::fabs(wrapped - size);
}

}  // namespace

Color BackgroundSampler::SampleBackground(Vec2 p, Vec2 footprint) const {
    const RectF rect = ContentRectF();
    // The scale and the tap count are discrete decisions, so they are computed in
    // single precision as the shader does; the geometry below runs in double.
    const float csX = std::max(float(rect.x1 - rect.x0), 1.0f);
    const float csY = std::max(float(rect.y1 - rect.y0), 1.0f);
    const float ratioX = float(outWidth) / csX, ratioY = float(outHeight) / csY;

    // Output pixels per content pixel.
    float sX = 0.0f, sY = 0.0f;
    if (settings.bgMode == 1) {  // stretch
        sX = ratioX;
        sY = ratioY;
    } else if (settings.bgMode == 2) {  // contain
        sX = sY = std::min(ratioX, ratioY);
    } else {  // cover
        sX = sY = std::max(ratioX, ratioY);
    }
    sX *= settings.bgScale;
    sY *= settings.bgScale;

    // About one tap per two content pixels under the footprint, 1 to 16 per axis.
    auto tapCount = [](double extent, float s) {
        const float taps = std::ceil(float(extent) / s * 0.5f);
        return int(std::clamp(taps, 1.0f, 16.0f));
    };
    const int nX = tapCount(footprint.x, sX), nY = tapCount(footprint.y, sY);

    // Output point on which the content's centre lands.
    const double centerX = outWidth * 0.5 + double(settings.bgOffsetX) * outWidth * 0.5;
    const double centerY = outHeight * 0.5 + double(settings.bgOffsetY) * outHeight * 0.5;
    const double c = settings.bgRotationCos, sn = settings.bgRotationSin;
    const bool contain = settings.bgMode == 2;

    Color sum;
    for (int j = 0; j < nY; ++j) {
        for (int i = 0; i < nX; ++i) {
            // Centre of cell (i, j) of the tap grid over the footprint.
            const double oX = ((i + 0.5) / nX - 0.5) * footprint.x;
            const double oY = ((j + 0.5) / nY - 0.5) * footprint.y;
            const double dX = p.x + oX - centerX, dY = p.y + oY - centerY;
            // Turn the picture by the rotation angle about the centre.
            const double rX = c * dX + sn * dY, rY = -sn * dX + c * dY;
            Vec2 src{rX / sX + csX * 0.5, rY / sY + csY * 0.5};
            if (contain) {
                // Outside the fitted picture the tap stays empty.
                if (src.x >= 0.0 && src.x < csX && src.y >= 0.0 && src.y < csY) {
                    sum += SampleContent(rect, src);
                }
            } else {
                src = {Mirror(src.x, csX), Mirror(src.y, csY)};
                sum += SampleContent(rect, src);
            }
        }
    }
    return sum / double(nX * nY);
}

// ---- Passes -----------------------------------------------------------------

ImageF RenderBackground(const BackgroundSampler& background, const BlurPlan& plan,
                        const ModelOptions& options) {
    ImageF target(plan.width, plan.height);
    const double outW = background.OutWidth(), outH = background.OutHeight();
    // Output pixels covered by one target texel.
    const Vec2 footprint{outW / plan.width, outH / plan.height};
    for (int j = 0; j < plan.height; ++j) {
        for (int i = 0; i < plan.width; ++i) {
            const Vec2 p{(i + 0.5) / plan.width * outW, (j + 0.5) / plan.height * outH};
            target.SetPixel(i, j, StoreTarget(background.SampleBackground(p, footprint), options));
        }
    }
    return target;
}

ImageF GaussianPass(const ImageF& source, Axis axis, float sigma, int radius,
                    const ModelOptions& options) {
    ImageF result(source.width, source.height);
    const double k = 1.0 / (2.0 * double(sigma) * double(sigma));
    const double stepU = axis == Axis::Horizontal ? 1.0 / source.width : 0.0;
    const double stepV = axis == Axis::Vertical ? 1.0 / source.height : 0.0;
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            const double u = (x + 0.5) / source.width, v = (y + 0.5) / source.height;
            Color sum = Fetch(source, u, v, options.filtering);
            double wsum = 1.0;
            // Taps i and i + 1 merged into one linear fetch at the point between
            // them that gives their weighted mean.
            for (int i = 1; i <= radius; i += 2) {
                const double w1 = std::exp(-double(i) * i * k);
                const double w2 = i + 1 <= radius ? std::exp(-double(i + 1) * (i + 1) * k) : 0.0;
                const double wt = w1 + w2;
                const double off = (i * w1 + (i + 1) * w2) / wt;
                sum += (Fetch(source, u + stepU * off, v + stepV * off, options.filtering) +
                        Fetch(source, u - stepU * off, v - stepV * off, options.filtering)) * wt;
                wsum += 2.0 * wt;
            }
            result.SetPixel(x, y, StoreTarget(sum / wsum, options));
        }
    }
    return result;
}

ImageF PlainGaussianPass(const ImageF& source, Axis axis, float sigma, int radius,
                         const ModelOptions& options) {
    ImageF result(source.width, source.height);
    const double k = 1.0 / (2.0 * double(sigma) * double(sigma));
    const bool horizontal = axis == Axis::Horizontal;
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            Color sum;
            double wsum = 0.0;
            for (int t = -radius; t <= radius; ++t) {
                const double w = std::exp(-double(t) * t * k);
                const int sx = horizontal ? std::clamp(x + t, 0, source.width - 1) : x;
                const int sy = horizontal ? y : std::clamp(y + t, 0, source.height - 1);
                sum += source.Pixel(sx, sy) * w;
                wsum += w;
            }
            result.SetPixel(x, y, StoreTarget(sum / wsum, options));
        }
    }
    return result;
}

ImageF BlurBackground(const ImageF& target, const BlurPlan& plan, const ModelOptions& options) {
    const ImageF horizontal = GaussianPass(target, Axis::Horizontal, plan.sigmaX, plan.radiusX, options);
    return GaussianPass(horizontal, Axis::Vertical, plan.sigmaY, plan.radiusY, options);
}

ImageF Composite(const Texture& input, const BackgroundSampler& background, const ImageF* blurred,
                 double bgOpacity, const ModelOptions& options) {
    const int outW = background.OutWidth(), outH = background.OutHeight();
    const Vec2 maxUV = MaxUV(input);
    ImageF result(outW, outH);
    for (int y = 0; y < outH; ++y) {
        for (int x = 0; x < outW; ++x) {
            const double u = (x + 0.5) / outW, v = (y + 0.5) / outH;
            // The input keeps the mapping it would have without the effect: its
            // visible part spans the whole output.
            const Color fg = Fetch(input, u * maxUV.x, v * maxUV.y, options.filtering);
            const Color bg = (blurred ? Fetch(*blurred, u, v, options.filtering)
                                      : background.SampleBackground({u * outW, v * outH}, {1.0, 1.0})) *
                             bgOpacity;
            // Premultiplied "over".
            result.SetPixel(x, y, fg + bg * (1.0 - fg.a));
        }
    }
    return result;
}

Image8 Quantise(const ImageF& image) {
    Image8 result(image.width, image.height);
    for (size_t i = 0; i < image.rgba.size(); ++i) {
        result.rgba[i] = uint8_t(std::nearbyint(std::clamp(image.rgba[i], 0.0, 1.0) * 255.0));
    }
    return result;
}

ImageF Store(const ImageF& image, TexelFormat format, HalfRounding rounding) {
    ImageF result = image;
    for (double& v : result.rgba) {
        v = format == TexelFormat::Rgba16F ? RoundToHalf(v, rounding) : StoreTexel(v, format);
    }
    return result;
}

ImageF RenderFrameF(const Texture& input, const Settings& settings, int outWidth, int outHeight,
                    const ModelOptions& options) {
    const ContentRect bounds = settings.autoBackground ? DetectContent(input) : WholeInput(input);
    const BackgroundSampler background(input, settings, bounds, outWidth, outHeight, options.filtering);
    const BlurPlan plan = PlanBlur(settings.bgBlur, outWidth, outHeight);
    if (!plan.enabled) return Composite(input, background, nullptr, settings.bgOpacity, options);
    const ImageF blurred = BlurBackground(RenderBackground(background, plan, options), plan, options);
    return Composite(input, background, &blurred, settings.bgOpacity, options);
}

Image8 RenderFrame(const Texture& input, const Settings& settings, int outWidth, int outHeight,
                   const ModelOptions& options) {
    return Quantise(RenderFrameF(input, settings, outWidth, outHeight, options));
}

}  // namespace model
