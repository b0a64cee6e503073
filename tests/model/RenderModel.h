// CPU model of the backdrop renderer's arithmetic.
//
// Pixel tests render through the real plugin in a real GL context and compare the
// result with this model. Every stage of a frame has its own function here:
// content detection, blur plan, background sampling, background pass, Gaussian
// blur passes and composite. Colour arithmetic is done in double; where the GPU
// pipeline stores or filters with less precision (RGBA16F blur targets, RGBA8
// framebuffer, 8-bit texture filtering) the model reproduces that step.
//
// Pictures are premultiplied RGBA with rows bottom-up (row 0 is the bottom row),
// as GL stores them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace model {

struct Color {
    double r = 0.0, g = 0.0, b = 0.0, a = 0.0;
};

Color operator+(const Color& lhs, const Color& rhs);
Color operator-(const Color& lhs, const Color& rhs);
Color operator*(const Color& color, double factor);
Color operator/(const Color& color, double divisor);
Color& operator+=(Color& lhs, const Color& rhs);

struct Vec2 {
    double x = 0.0, y = 0.0;
};

// 8-bit premultiplied RGBA picture.
struct Image8 {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;

    Image8() = default;
    Image8(int width, int height);  // all channels 0

    uint8_t* At(int x, int y) { return &rgba[Index(x, y)]; }
    const uint8_t* At(int x, int y) const { return &rgba[Index(x, y)]; }
    void Set(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    void Fill(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    Color Pixel(int x, int y) const;  // channels as 0..1

private:
    std::size_t Index(int x, int y) const { return (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4; }
};

// Floating-point premultiplied RGBA picture, channels nominally 0..1.
struct ImageF {
    int width = 0, height = 0;
    std::vector<double> rgba;

    ImageF() = default;
    ImageF(int width, int height);  // all channels 0

    double* At(int x, int y) { return &rgba[Index(x, y)]; }
    const double* At(int x, int y) const { return &rgba[Index(x, y)]; }
    Color Pixel(int x, int y) const;
    void SetPixel(int x, int y, const Color& color);

private:
    std::size_t Index(int x, int y) const { return (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4; }
};

// The frame settings the renderer reads, in renderer units.
struct Settings {
    float bgBlur = 0.8f;
    float bgScale = 1.0f;
    float bgOpacity = 1.0f;
    float bgOffsetX = 0.0f;
    float bgOffsetY = 0.0f;
    float bgRotationCos = 1.0f;
    float bgRotationSin = 0.0f;
    int bgMode = 0;  // 0 cover, 1 stretch, 2 contain
    bool autoBackground = true;
};

// The texel format of a host input texture.
enum class TexelFormat { Rgba8, Rgba16F, Rgba32F };

// A host input texture: texels is the whole hardware texture (HardwareWidth x
// HardwareHeight); the visible picture is its lower-left width x height part.
// A float texture (format Rgba16F or Rgba32F) keeps its texels in floatTexels
// instead, already rounded to what the format stores; texels is then unused.
struct Texture {
    Image8 texels;
    int width = 0, height = 0;
    TexelFormat format = TexelFormat::Rgba8;
    ImageF floatTexels;

    Texture() = default;
    Texture(Image8 texels, int width, int height) : texels(std::move(texels)), width(width), height(height) {}
    Texture(ImageF floatTexels, int width, int height, TexelFormat format)
        : width(width), height(height), format(format), floatTexels(std::move(floatTexels)) {}

    bool IsFloat() const { return format != TexelFormat::Rgba8; }
    int HardwareWidth() const { return IsFloat() ? floatTexels.width : texels.width; }
    int HardwareHeight() const { return IsFloat() ? floatTexels.height : texels.height; }
    // Texel (x, y) of the hardware texture, channels as stored (0..1 for 8 bits).
    Color Texel(int x, int y) const { return IsFloat() ? floatTexels.Pixel(x, y) : texels.Pixel(x, y); }
};

// A texture whose hardware size equals the picture's size.
Texture MakeTexture(const Image8& picture);
// The picture in the lower-left corner of a larger hardware texture; the texels
// outside it are filled with the padding colour (make it loud so that a wrong
// MaxUV shows up).
Texture MakeTexture(const Image8& picture, int hardwareWidth, int hardwareHeight,
                    const uint8_t padding[4]);

// A float picture uploaded in the given format: Rgba32F keeps each value as a
// single float, Rgba16F as a half float (rounded to nearest, ties to even: the
// host converts before it uploads), Rgba8 as the value clamped to 0..1 and
// rounded to the nearest n / 255 (a value that is not a number becomes 0).
// Values may lie above 1 or be infinite or not a number.
Texture MakeTexture(const ImageF& picture, TexelFormat format);
// The same inside a larger hardware texture, the rest filled with the padding.
Texture MakeTexture(const ImageF& picture, TexelFormat format, int hardwareWidth, int hardwareHeight,
                    const double padding[4]);

// (Width / HardwareWidth, Height / HardwareHeight), divided in single precision as
// the uniform is.
Vec2 MaxUV(const Texture& texture);

// How texture filtering is modelled.
//   Exact: GL's bilinear formula with exact weights.
//   Weights8Bit: the weights rounded to 1/256, as GPUs with 8 bits of sub-texel
//     precision do; interpolation itself exact.
//   Llvmpipe: what Mesa's llvmpipe does (measured on this machine): for 8-bit
//     textures the weights are rounded to 1/256 (coordinate * size * 256 rounded
//     half to even) and each of the three linear interpolations is rounded to
//     8 bits; float textures (float inputs, the RGBA16F blur targets) are
//     filtered with exact weights, each linear step computed as a + w (b - a),
//     so an infinite texel anywhere under the 2 x 2 footprint gives NaN, even
//     under a weight of 0 or 1 (Exact and Weights8Bit compute the weighted sum,
//     in which an infinite texel under a weight of 0 gives NaN as well).
enum class Filtering { Exact, Weights8Bit, Llvmpipe };

// How a value is stored into a half-float target.
//   Nearest: round to nearest, ties to even, as most GPUs do.
//   TowardZero: truncation of the extra mantissa bits, which llvmpipe does.
enum class HalfRounding { Nearest, TowardZero };

struct ModelOptions {
    Filtering filtering = Filtering::Exact;
    HalfRounding halfRounding = HalfRounding::Nearest;
    bool halfFloatTargets = true;  // false keeps the blur targets in double
};

// The options that reproduce llvmpipe's arithmetic. Pixel tests against the
// plugin running on llvmpipe should use these; the remaining differences come
// from the shaders computing in 32-bit float, so compare 8-bit output with a
// tolerance of 2/255 per channel. The default options (exact filtering, nearest
// half rounding) describe an ideal GPU; on filtered or blurred pictures they
// differ from the llvmpipe options by up to 2/255 in some channels.
ModelOptions LlvmpipeOptions();

// ---- Content detection ------------------------------------------------------

// Content rectangle in input pixels, origin bottom-left, corners inclusive.
struct ContentRect {
    int minX = 0, minY = 0, maxX = 0, maxY = 0;
};

bool operator==(const ContentRect& lhs, const ContentRect& rhs);

// Sampling step of the detection profiles: 1 up to 512, else ceil(size / 512).
int Stride(int size);

// The opaque part of the visible input: the first and last column and row whose
// sampled 8-bit alpha maximum is above 0.02; the whole input when nothing (or
// content in only one direction) is found.
ContentRect DetectContent(const Texture& input);

// (0, 0, width - 1, height - 1): the rectangle used when detection is off.
ContentRect WholeInput(const Texture& input);

// ---- Blur plan --------------------------------------------------------------

struct BlurPlan {
    bool enabled = false;
    int width = 0, height = 0;
    float sigmaX = 0.0f, sigmaY = 0.0f;
    int radiusX = 0, radiusY = 0;
};

// Size of the reduced blur target and Gaussian parameters per axis, computed in
// single precision as the renderer does.
BlurPlan PlanBlur(float bgBlur, int outWidth, int outHeight);

// ---- Filtering and storage --------------------------------------------------

// The value a half-float (binary16) texel stores for v.
double RoundToHalf(double v, HalfRounding rounding = HalfRounding::Nearest);

// Bilinear fetch with GL_LINEAR and CLAMP_TO_EDGE at texture coordinate (u, v) of
// the whole hardware texture (texel centres at (i + 0.5) / size).
Color Fetch(const Texture& texture, double u, double v, Filtering filtering = Filtering::Exact);

// The same on a floating-point texture (a blur target).
Color Fetch(const ImageF& texture, double u, double v, Filtering filtering = Filtering::Exact);

// ---- Background sampling ----------------------------------------------------

// Content rectangle with exclusive maxima (x0, y0, x1, y1) in input pixels.
struct RectF {
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
};

// The detected rectangle made exclusive, or the whole input when bounds are not
// used.
RectF ContentRectF(bool useBounds, const ContentRect& bounds, int texWidth, int texHeight);

// The background mapping shared by the background pass and the composite: maps
// output pixel positions to the input picture through the content rectangle, the
// fit mode, the zoom, the offset and the rotation, with a box filter over a
// footprint. Keeps a reference to the input texture, which must outlive it.
class BackgroundSampler {
public:
    BackgroundSampler(const Texture& input, const Settings& settings, const ContentRect& bounds,
                      int outWidth, int outHeight, Filtering filtering = Filtering::Exact);

    // The content rectangle (exclusive maxima) the background is made from.
    RectF ContentRectF() const;

    // Colour at content position src (pixels from the rectangle's lower-left
    // corner), kept half a pixel inside the rectangle so the bilinear fetch never
    // mixes in a pixel from outside it.
    Color SampleContent(const RectF& rect, Vec2 src) const;

    // Background colour at output position p (pixels, origin bottom-left),
    // averaged over n.x x n.y taps spread over a box of footprint output pixels.
    Color SampleBackground(Vec2 p, Vec2 footprint) const;

    int OutWidth() const { return outWidth; }
    int OutHeight() const { return outHeight; }

private:
    const Texture& input;
    Settings settings;
    ContentRect bounds;
    int outWidth, outHeight;
    Filtering filtering;
};

// ---- Passes -----------------------------------------------------------------

// The background pass: every texel of the plan.width x plan.height target is the
// background box-filtered over the part of the output it stands for, stored as
// half float (unless options.halfFloatTargets is off).
ImageF RenderBackground(const BackgroundSampler& background, const BlurPlan& plan,
                        const ModelOptions& options = {});

enum class Axis { Horizontal, Vertical };

// One direction of the separable Gaussian as the blur shader computes it: the
// centre tap plus pairs of neighbouring taps merged into one linear fetch each,
// normalised by the total weight; result stored as half float.
ImageF GaussianPass(const ImageF& source, Axis axis, float sigma, int radius,
                    const ModelOptions& options = {});

// Reference for GaussianPass: the plain discrete Gaussian over -radius..radius
// with edge texels repeated, one texel read per tap; stored like GaussianPass.
ImageF PlainGaussianPass(const ImageF& source, Axis axis, float sigma, int radius,
                         const ModelOptions& options = {});

// Horizontal pass into a second target, then vertical pass back.
ImageF BlurBackground(const ImageF& target, const BlurPlan& plan, const ModelOptions& options = {});

// The composite: input picture over the background scaled by bgOpacity, at every
// output pixel. The background comes from the blurred target (fetched bilinearly,
// clamped at its edges) when blurred is given, else from the sampler with a
// footprint of one output pixel. Result before 8-bit quantisation.
ImageF Composite(const Texture& input, const BackgroundSampler& background, const ImageF* blurred,
                 double bgOpacity, const ModelOptions& options = {});

// What an RGBA8 framebuffer stores: each channel clamped to 0..1 and rounded to
// the nearest n / 255.
Image8 Quantise(const ImageF& image);
// What a float framebuffer of the given format stores: Rgba32F the value as a
// single float, Rgba16F as a half float with the given rounding (llvmpipe
// truncates toward zero, like its blur targets), Rgba8 as Quantise does.
ImageF Store(const ImageF& image, TexelFormat format, HalfRounding rounding = HalfRounding::Nearest);

// The whole frame: detection when autoBackground, blur plan, background pass and
// blur when the plan enables them, composite. RenderFrameF stops before the 8-bit
// quantisation.
ImageF RenderFrameF(const Texture& input, const Settings& settings, int outWidth, int outHeight,
                    const ModelOptions& options = {});
Image8 RenderFrame(const Texture& input, const Settings& settings, int outWidth, int outHeight,
                   const ModelOptions& options = {});

}  // namespace model
