/*
 * Renders test pictures through the plugin or the CPU renderer, renders the same case with the
 * reference model, and counts the channels that disagree. A case starts as a picture and a Params:
 * Apply sends the Params to the plugin instance, while ToModelSettings and ToFrameSettings
 * translate the same values for the model and the CPU renderer, so the three must be changed
 * together. The ExpectMatchesModel functions drive the run, and 8-bit pictures are passed on to
 * the floating-point one when the fixture's input format is a float format. A fixture has to
 * choose its input format and renderer before rendering, because the input texture, the model's
 * texels and the branch taken all depend on them.
 */
#include "pixels/PixelTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "animation/Animation.h"
#include "support/PluginPaths.h"

namespace pixeltest {
namespace {
constexpr uint8_t kPadding[4] = {255, 0, 255, 255};  // loud, so a wrong visible fraction shows
// The same magenta as kPadding on a scale of 0 to 1. The 8-bit textures are padded from one and
// the float textures from the other, so a change of colour belongs in both.
constexpr double kPaddingF[4] = {1.0, 0.0, 1.0, 1.0};

// One infinite or NaN channel makes the whole pixel count as non-finite, which is why CompareF
// reports finiteness in pixels but tolerance misses in channels.
bool Finite(const double* p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) && std::isfinite(p[3]);
}
bool Finite(const float* p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) && std::isfinite(p[3]);
}
}  // namespace

// Anything but the two float formats maps to Rgba8, so a new float format needs its own case here
// and in FormatName, or it would be modelled and labelled as 8-bit.
model::TexelFormat ToModelFormat(host::PixelFormat format) {
    switch (format) {
        case host::PixelFormat::Rgba16F: return model::TexelFormat::Rgba16F;
        case host::PixelFormat::Rgba32F: return model::TexelFormat::Rgba32F;
        default: return model::TexelFormat::Rgba8;
    }
}

const char* FormatName(host::PixelFormat format) {
    switch (format) {
        case host::PixelFormat::Rgba16F: return "Rgba16F";
        case host::PixelFormat::Rgba32F: return "Rgba32F";
        default: return "Rgba8";
    }
}

// Divides in double, so byte 255 becomes exactly 1.0 and byte 128 about 0.50196. Values stay
// premultiplied if the bytes were.
model::ImageF ToFloat(const model::Image8& picture) {
    model::ImageF result(picture.width, picture.height);
    for (size_t i = 0; i < picture.rgba.size(); ++i) result.rgba[i] = picture.rgba[i] / 255.0;
    return result;
}

std::string FloatComparison::Describe() const {
    std::ostringstream out;
    out << "worst difference " << worst << " at (" << worstX << ", " << worstY << "), " << beyond
        << " channels beyond the tolerance, " << finiteness << " pixels differ in finiteness (" << nonFinite
        << " non-finite in the model)";
    return out.str();
}

// Checks finiteness first, pixel by pixel, and compares channel values only where both frames are
// finite. The result is returned rather than asserted, apart from the sizes, so the caller decides
// what counts as a failure.
FloatComparison CompareF(const host::FloatImage& actual, const model::ImageF& expected, FloatTolerance tolerance,
                         int nonFiniteSlack) {
    FloatComparison c;
    EXPECT_EQ(actual.width, expected.width);
    EXPECT_EQ(actual.height, expected.height);
    if (actual.width != expected.width || actual.height != expected.height) {
        // The size checks above record a failure but do not stop, so this returns before any pixel
        // is read with the wrong dimensions. The count of 1 also fails callers that look only at
        // finiteness.
        c.finiteness = 1;
        return c;
    }
    const int w = expected.width, h = expected.height;
    auto modelFinite = [&](int x, int y) { return Finite(expected.At(x, y)); };
    // Whether a pixel within `slack` of (x, y) is non-finite in the model (finite: finite in the
    // model or beyond the picture's edge, where the non-finite area has its border too).
    auto near = [&](int x, int y, bool finite) {
        // Searches a square around the pixel: a slack of 1 looks at 3 x 3 model pixels. The centre
        // cannot match by itself, since this is called only when the model's finiteness at (x, y)
        // differs from the one searched for.
        for (int dy = -nonFiniteSlack; dy <= nonFiniteSlack; ++dy)
            for (int dx = -nonFiniteSlack; dx <= nonFiniteSlack; ++dx) {
                const int nx = x + dx, ny = y + dy;
                const bool inside = nx >= 0 && ny >= 0 && nx < w && ny < h;
                // Positions outside the frame count as finite. A finite plugin pixel in column 0
                // is therefore excused with slack 1 even if all its model neighbours are
                // non-finite, whereas a non-finite plugin pixel needs a non-finite model pixel
                // inside the frame.
                if ((inside ? modelFinite(nx, ny) : true) == finite) return true;
            }
        return false;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool expectedFinite = modelFinite(x, y);
            const bool actualFinite = Finite(actual.Pixel(x, y));
            c.nonFinite += expectedFinite ? 0 : 1;
            if (expectedFinite != actualFinite) {
                // The plugin's non-finite area may reach `slack` pixels beyond the model's, or stop
                // `slack` pixels short of its border.
                const bool excused = nonFiniteSlack > 0 && near(x, y, actualFinite);
                // Excused or not, the pixel's channels are not compared: with one side infinite or
                // NaN the difference would say nothing about accuracy.
                c.finiteness += excused ? 0 : 1;
                continue;
            }
            // Both sides are non-finite here, which counts as agreement. Infinity against NaN
            // passes too, as does a finite channel that differs within such a pixel.
            if (!expectedFinite) continue;
            for (int ch = 0; ch < 4; ++ch) {
                const double e = expected.At(x, y)[ch], a = actual.Pixel(x, y)[ch];
                const double d = std::fabs(a - e);
                // The allowance grows with the model's value: with 0.001 absolute and 0.002
                // relative, an expected 6.0 may be off by 0.013, an expected 0 by only 0.001.
                if (d > tolerance.absolute + tolerance.relative * std::fabs(e)) ++c.beyond;
                // Tracked even within the tolerance, so a passing case still has a figure to
                // report. The strict comparison keeps the first pixel in row order when several
                // share the worst value.
                if (d > c.worst) {
                    c.worst = d;
                    c.worstX = x;
                    c.worstY = y;
                }
            }
        }
    return c;
}

// Pairs with a non-finite side are skipped, because a NaN or infinite difference would hide the
// real maximum. Only the common length is compared, so the two frames should have the same
// dimensions for the result to mean anything.
double MaxDifferenceF(const model::ImageF& a, const model::ImageF& b) {
    double worst = 0.0;
    for (size_t i = 0; i < a.rgba.size() && i < b.rgba.size(); ++i)
        if (std::isfinite(a.rgba[i]) && std::isfinite(b.rgba[i])) worst = std::max(worst, std::fabs(a.rgba[i] - b.rgba[i]));
    return worst;
}

// Percentages become fractions: a scale of 170 gives 1.7 and an offset of -60 gives -0.6. The mode
// is cut to an integer, and autoBackground is on from 0.5 upwards. Without sway the rotation keeps
// the defaults of Settings.
model::Settings ToModelSettings(const Params& p) {
    model::Settings s;
    s.bgBlur = p.blur / 100.0f;
    s.bgScale = p.scale / 100.0f;
    s.bgOpacity = p.opacity / 100.0f;
    s.bgOffsetX = p.x / 100.0f;
    s.bgOffsetY = p.y / 100.0f;
    s.bgMode = static_cast<int>(p.mode);
    s.autoBackground = p.autoBackground >= 0.5f;
    if (p.sway > 0) {
        // Sway at phase 0: the ping-pong is 0, every curve gives 0, the swing is -1.
        const float a = p.sway / 100.0f;
        // The full swing is 20 degrees, taken to its negative end. A sway of 100 gives -20 degrees
        // (cosine about 0.940, sine about -0.342), a sway of 60 gives -12 degrees.
        const float angle = a * 20.0f * -1.0f * 3.14159265358979323846f / 180.0f;
        s.bgRotationCos = std::cos(angle);
        s.bgRotationSin = std::sin(angle);
    }
    return s;
}

const char* RendererName(Renderer renderer) { return renderer == Renderer::Cpu ? "Cpu" : "Plugin"; }

#ifndef CORVANE_PLUGIN_PIXELS_ONLY
// Builds the CPU renderer's settings from parameter ids and values, as the plugin receives them in
// Apply. The defaults are loaded first, so ids that are not in the table keep theirs; an id added
// to one table must be added to the other, or the two renderers draw different cases.
corvane::FrameSettings ToFrameSettings(const Params& p) {
    corvane::ParamValues values;
    corvane::LoadParamDefaults(values);
    // The ids share a float array with their values. Small whole numbers are exact in float, so
    // the cast back to an integer below loses nothing.
    const float sent[][2] = {{1, p.blur},  {2, p.scale}, {3, p.opacity},          {4, p.x},
                             {5, p.y},     {7, p.mode},  {8, p.autoBackground},   {10, p.sway > 0 ? 1.0f : 0.0f},
                             {11, p.sway > 0 ? 6.0f : 0.0f}, {12, 0.0f}, {13, p.sway}};
    for (const auto& v : sent) corvane::SetParamValue(values, static_cast<uint32_t>(v[0]), v[1], true);
    corvane::FrameSettings settings = corvane::MakeFrameSettings(values);
    // Has to follow MakeFrameSettings, since it works on those settings. Time 0 matches the
    // resting rotation that ToModelSettings computes by hand.
    corvane::ApplyAnimation(settings, 0.0);
    return settings;
}

namespace {
// The texels of a model texture (padding included) as the CPU renderer takes them.
struct CpuInput {
    // Filled only for float textures, and then picture.data points into it. A copy of this struct
    // would still point at the original's buffer, so the object is built in place and kept alive
    // until Render returns.
    std::vector<float> floats;
    corvanecli::CpuPicture picture;

    // The texture must outlive it: 8-bit texels are read where they lie.
    explicit CpuInput(const model::Texture& texture) {
        picture.width = texture.width;
        picture.height = texture.height;
        picture.hardwareWidth = texture.HardwareWidth();
        picture.hardwareHeight = texture.HardwareHeight();
        if (!texture.IsFloat()) {
            picture.data = texture.texels.rgba.data();
            picture.format = corvanecli::CpuTexels::Rgba8;
            return;
        }
        // The first factor is widened before multiplying, so the product is computed in size_t. A
        // 64 x 64 hardware texture takes 16384 floats, four per texel.
        floats.resize(static_cast<size_t>(picture.hardwareWidth) * picture.hardwareHeight * 4);
        for (int y = 0; y < picture.hardwareHeight; ++y)
            for (int x = 0; x < picture.hardwareWidth; ++x) {
                // Reads over the hardware size, not the picture's, so the padding reaches the
                // renderer and a sample beyond the visible part shows up in its frame as well.
                const model::Color c = texture.Texel(x, y);
                float* texel = &floats[(static_cast<size_t>(y) * picture.hardwareWidth + x) * 4];
                texel[0] = float(c.r);
                texel[1] = float(c.g);
                texel[2] = float(c.b);
                texel[3] = float(c.a);
            }
        // Taken after the resize, which may move the buffer; nothing may grow the vector from here
        // on.
        picture.data = floats.data();
        picture.format = corvanecli::CpuTexels::RgbaF32;
    }
};
}  // namespace
#endif

// The callback gets a pointer to the pixel's four bytes and may return without writing, which
// leaves the pixel as the Image8 constructor made it. Barred and Holed get their transparent areas
// that way.
model::Image8 MakePicture(int width, int height, const PictureFn& fill) {
    model::Image8 picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) fill(x, y, picture.At(x, y));
    return picture;
}

std::string Comparison::Describe() const {
    std::ostringstream out;
    out << "worst difference " << worst << " at (" << worstX << ", " << worstY << "), " << beyond
        << " channels beyond the tolerance";
    return out.str();
}

// The 8-bit counterpart of CompareF. The tolerance is inclusive: at 2, an expected 100 accepts 98
// to 102, and 103 adds one to the count. Each channel is counted separately, so one pixel can add
// up to four.
Comparison Compare(const host::Image& actual, const model::Image8& expected, int tolerance) {
    Comparison c;
    EXPECT_EQ(actual.width, expected.width);
    EXPECT_EQ(actual.height, expected.height);
    if (actual.width != expected.width || actual.height != expected.height) {
        c.worst = 255;
        // The size checks have already failed the test without stopping it; returning here keeps
        // the loops from indexing a picture of another size.
        return c;
    }
    for (int y = 0; y < actual.height; ++y)
        for (int x = 0; x < actual.width; ++x)
            for (int ch = 0; ch < 4; ++ch) {
                const int d = std::abs(int(actual.Pixel(x, y)[ch]) - int(expected.At(x, y)[ch]));
                if (d > tolerance) ++c.beyond;
                if (d > c.worst) {
                    c.worst = d;
                    c.worstX = x;
                    c.worstY = y;
                }
            }
    return c;
}

// Used on two model frames to show that a setting changes the picture at all. Like MaxDifferenceF
// it covers only the common length and does not check the dimensions.
int MaxDifference(const model::Image8& a, const model::Image8& b) {
    int worst = 0;
    for (size_t i = 0; i < a.rgba.size() && i < b.rgba.size(); ++i)
        worst = std::max(worst, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
    return worst;
}

// Derived fixtures set the format and renderer, then call this. The plugin is loaded and
// instantiated for the CPU renderer too, because Apply sends it the parameters in either case. A
// fatal failure here makes the test framework skip the test body.
void PixelTest::SetUp() {
    GLTest::SetUp();
    std::string error;
    plugin = host::Plugin::Load(testsupport::kPluginPath, error);
    ASSERT_NE(plugin, nullptr) << error;
    instance = plugin->Instantiate({0, 0, 64, 64});
    ASSERT_NE(instance, nullptr);
#ifndef CORVANE_PLUGIN_PIXELS_ONLY
    cpu = std::make_unique<corvanecli::CpuBackdrop>();
#endif
}

// Releases in the reverse order of SetUp, so the instance goes before the plugin that created it.
void PixelTest::TearDown() {
#ifndef CORVANE_PLUGIN_PIXELS_ONLY
    cpu.reset();
#endif
    instance.reset();
    plugin.reset();
}

// One instance serves all the cases of a test, so every parameter in use is sent each time,
// including the zeros that switch sway off; otherwise a rotated case would leak into the next. A
// failed assertion leaves only this function, and the caller goes on to render.
void PixelTest::Apply(const Params& p) {
    applied = p;
    const float values[][2] = {{1, p.blur},  {2, p.scale}, {3, p.opacity}, {4, p.x},
                               {5, p.y},     {7, p.mode},  {8, p.autoBackground}};
    for (const auto& v : values) ASSERT_EQ(instance->SetParameter(uint32_t(v[0]), v[1]), ffgl::kSuccess);
    // A rotation that does not move: Sway frozen at phase 0 by a speed of 0.
    instance->SetParameter(10, p.sway > 0 ? 1.0f : 0.0f);
    instance->SetParameter(11, p.sway > 0 ? 6.0f : 0.0f);
    instance->SetParameter(12, 0.0f);
    instance->SetParameter(13, p.sway);
}

// Takes its texels from ModelTexture, so the plugin is given the same values and padding that the
// model samples. The texture has the full hardware size; callers put the picture's size into the
// description themselves.
host::Texture PixelTest::Upload(const model::ImageF& picture, int hardwareWidth, int hardwareHeight) const {
    // The whole hardware texture, padding included, as the model has it; described as the picture.
    const model::Texture texture = ModelTexture(picture, hardwareWidth, hardwareHeight);
    host::FloatImage hardware(texture.HardwareWidth(), texture.HardwareHeight());
    for (int y = 0; y < hardware.height; ++y)
        for (int x = 0; x < hardware.width; ++x) {
            const model::Color c = texture.Texel(x, y);
            const float texel[4] = {float(c.r), float(c.g), float(c.b), float(c.a)};
            std::copy(texel, texel + 4, hardware.Pixel(x, y));
        }
    return host::Texture(hardware, inputFormat);
}

// A hardware width of 0 means a texture exactly as large as the picture, and the height is then
// ignored. With 64 x 64 around a 40 x 30 picture, the remaining texels are padding.
model::Texture PixelTest::ModelTexture(const model::ImageF& picture, int hardwareWidth, int hardwareHeight) const {
    const model::TexelFormat format = ToModelFormat(inputFormat);
    return hardwareWidth > 0 ? model::MakeTexture(picture, format, hardwareWidth, hardwareHeight, kPaddingF)
                             : model::MakeTexture(picture, format);
}

host::FloatImage PixelTest::RenderPluginF(const model::ImageF& picture, int hardwareWidth, int hardwareHeight,
                                          const Params& params, int outWidth, int outHeight,
                                          host::PixelFormat outputFormat) {
    // Comes before the branch, so the plugin instance holds the case's parameters whichever
    // renderer draws it.
    Apply(params);
#ifndef CORVANE_PLUGIN_PIXELS_ONLY
    if (renderer == Renderer::Cpu) {
        const model::Texture uploaded = ModelTexture(picture, hardwareWidth, hardwareHeight);
        const CpuInput input(uploaded);
        host::FloatImage out(outWidth, outHeight);
        cpu->Render(input.picture, ToFrameSettings(params),
                    {out.rgba.data(), outWidth, outHeight, corvanecli::CpuTexels::RgbaF32});
        if (outputFormat == host::PixelFormat::Rgba16F) {
            // Kept as a half-float target keeps it (llvmpipe truncates), as the plugin's frame is.
            model::ImageF frame(outWidth, outHeight);
            // The model's store works on doubles, which hold every float exactly, so the
            // truncation to half precision is the only change. The way back is exact too, since a
            // half-precision value fits in a float.
            for (size_t i = 0; i < out.rgba.size(); ++i) frame.rgba[i] = out.rgba[i];
            frame = model::Store(frame, model::TexelFormat::Rgba16F, model::HalfRounding::TowardZero);
            for (size_t i = 0; i < out.rgba.size(); ++i) out.rgba[i] = static_cast<float>(frame.rgba[i]);
        }
        return out;
    }
#endif
    host::Texture input = Upload(picture, hardwareWidth, hardwareHeight);
    ffgl::FFGLTextureStruct description = input.Describe();
    // Marks the visible part and leaves the hardware size alone. For 40 texels in a 64-texel
    // texture the plugin must scale its coordinates by 40 / 64 = 0.625, or the magenta shows.
    description.Width = static_cast<uint32_t>(picture.width);
    description.Height = static_cast<uint32_t>(picture.height);
    host::RenderTarget target(outWidth, outHeight, outputFormat);
    target.Bind();
    // A colour that the cases do not expect as a background: pixels the plugin leaves unwritten,
    // or blends with the old target, then differ from the model.
    target.Clear(0.3f, 0.6f, 0.9f, 1.0f);
    // The assertions that stop a test cannot be used in a function that returns a value, so a
    // failed render is recorded and the target is read all the same.
    EXPECT_EQ(host::RenderFrame(*instance, &description, target), ffgl::kSuccess);
    host::FloatImage out(outWidth, outHeight);
    out.rgba = target.ReadFloats();
    return out;
}

namespace {
// Takes a finished texture rather than a picture, so a caller can render it twice with different
// settings without building it again.
model::ImageF ModelFrameOf(const model::Texture& texture, const model::Settings& settings, int outWidth,
                           int outHeight, host::PixelFormat outputFormat) {
    const model::ImageF frame =
        model::RenderFrameF(texture, settings, outWidth, outHeight, model::LlvmpipeOptions());
    // llvmpipe stores half floats truncated, as in its blur targets.
    return model::Store(frame, ToModelFormat(outputFormat), model::HalfRounding::TowardZero);
}
}  // namespace

model::ImageF PixelTest::ModelFrameF(const model::ImageF& picture, int hardwareWidth, int hardwareHeight,
                                     const model::Settings& settings, int outWidth, int outHeight,
                                     host::PixelFormat outputFormat) const {
    return ModelFrameOf(ModelTexture(picture, hardwareWidth, hardwareHeight), settings, outWidth, outHeight,
                        outputFormat);
}

// The plugin's or CPU renderer's frame is compared with the model first. The optional second step
// compares two model frames and so tests the case, not the renderer: a case whose backdrop is
// invisible, such as one with opacity 0, has to switch it off.
void PixelTest::ExpectMatchesModelF(const std::string& what, const model::ImageF& picture, int hardwareWidth,
                                    int hardwareHeight, const Params& params, int outWidth, int outHeight,
                                    FloatTolerance tolerance, bool backdropMustShow, int nonFiniteSlack) {
    SCOPED_TRACE(what + " (" + FormatName(inputFormat) + ")");
    ASSERT_NE(inputFormat, host::PixelFormat::Rgba8) << "float pictures need a float input format";
    const host::FloatImage actual =
        RenderPluginF(picture, hardwareWidth, hardwareHeight, params, outWidth, outHeight, inputFormat);
    const model::Settings settings = ToModelSettings(params);
    const model::Texture texture = ModelTexture(picture, hardwareWidth, hardwareHeight);
    const model::ImageF expected = ModelFrameOf(texture, settings, outWidth, outHeight, inputFormat);
    const FloatComparison c = CompareF(actual, expected, tolerance, nonFiniteSlack);
    EXPECT_EQ(c.beyond, 0) << c.Describe();
    EXPECT_EQ(c.finiteness, 0) << c.Describe();
    // Recorded before the backdrop check and whether or not the comparison passed, so the margin
    // left under the tolerance can be read from the test report.
    RecordProperty(what + " " + FormatName(inputFormat), std::to_string(c.worst));

    if (backdropMustShow) {
        model::Settings noBackdrop = settings;
        noBackdrop.bgOpacity = 0.0f;
        const model::ImageF foregroundOnly = ModelFrameOf(texture, noBackdrop, outWidth, outHeight, inputFormat);
        // With an absolute tolerance of 0.001 the backdrop must change some channel by more than
        // 0.05, well above what the comparison would forgive.
        EXPECT_GT(MaxDifferenceF(expected, foregroundOnly), 20.0 * tolerance.absolute + 0.03)
            << "the case must show its backdrop, or a plugin that ignores it would pass";
    }
}

// The output is 8-bit whatever the input format, so tests can read exact bytes from it even on the
// float runs.
host::Image PixelTest::RenderPlugin(const model::Image8& picture, int hardwareWidth, int hardwareHeight,
                                    const Params& params, int outWidth, int outHeight) {
    Apply(params);
    host::Image upload(picture.width, picture.height);
    upload.rgba = picture.rgba;
    const model::Texture texture =
        hardwareWidth > 0 ? model::MakeTexture(picture, hardwareWidth, hardwareHeight, kPadding)
                          : model::MakeTexture(picture);
#ifndef CORVANE_PLUGIN_PIXELS_ONLY
    if (renderer == Renderer::Cpu) {
        // On the float runs the picture is converted to n / 255 and padded again at the same
        // hardware size, so all formats describe the same scene.
        const model::Texture uploaded = inputFormat == host::PixelFormat::Rgba8
                                            ? texture
                                            : ModelTexture(ToFloat(picture), hardwareWidth, hardwareHeight);
        const CpuInput input(uploaded);
        host::Image out(outWidth, outHeight);
        cpu->Render(input.picture, ToFrameSettings(params),
                    {out.rgba.data(), outWidth, outHeight, corvanecli::CpuTexels::Rgba8});
        return out;
    }
#endif
    // Upload the whole hardware texture, padding included, then describe the visible part.
    host::Image hardware(texture.texels.width, texture.texels.height);
    hardware.rgba = texture.texels.rgba;
    // An 8-bit input uploads the padded texels as they are, while a float input goes through
    // Upload, which builds its own padding.
    host::Texture input = inputFormat == host::PixelFormat::Rgba8
                              ? host::Texture(hardware)
                              : Upload(ToFloat(picture), hardwareWidth, hardwareHeight);
    ffgl::FFGLTextureStruct description = input.Describe();
    description.Width = static_cast<uint32_t>(picture.width);
    description.Height = static_cast<uint32_t>(picture.height);
    host::RenderTarget target(outWidth, outHeight);
    target.Bind();
    target.Clear(0.3f, 0.6f, 0.9f, 1.0f);
    EXPECT_EQ(host::RenderFrame(*instance, &description, target), ffgl::kSuccess);
    return target.Read();
}

void PixelTest::ExpectMatchesModel(const std::string& what, const model::Image8& picture, int hardwareWidth,
                                   int hardwareHeight, const Params& params, int outWidth, int outHeight,
                                   int tolerance, bool backdropMustShow) {
    // On this path the 8-bit tolerance argument is not used; the fixture's floatTolerance takes
    // its place, so a case that loosens one does not loosen the other.
    if (inputFormat != host::PixelFormat::Rgba8) {
        // The same case in floating point: picture n / 255, float output of the input's format.
        ExpectMatchesModelF(what, ToFloat(picture), hardwareWidth, hardwareHeight, params, outWidth, outHeight,
                            floatTolerance, backdropMustShow);
        return;
    }
    SCOPED_TRACE(what);
    const host::Image actual = RenderPlugin(picture, hardwareWidth, hardwareHeight, params, outWidth, outHeight);
    const model::Texture texture =
        hardwareWidth > 0 ? model::MakeTexture(picture, hardwareWidth, hardwareHeight, kPadding)
                          : model::MakeTexture(picture);
    const model::Settings settings = ToModelSettings(params);
    // Shared by both model frames below, so the difference between them comes from the backdrop's
    // opacity alone.
    const model::ModelOptions options = model::LlvmpipeOptions();
    const model::Image8 expected = model::RenderFrame(texture, settings, outWidth, outHeight, options);
    const Comparison c = Compare(actual, expected, tolerance);
    EXPECT_EQ(c.beyond, 0) << c.Describe();
    RecordProperty(what, c.worst);

    if (backdropMustShow) {
        model::Settings noBackdrop = settings;
        noBackdrop.bgOpacity = 0.0f;
        const model::Image8 foregroundOnly = model::RenderFrame(texture, noBackdrop, outWidth, outHeight, options);
        // At a tolerance of 2 the limit is 16, so the backdrop has to move at least one channel by
        // 17 steps or more.
        EXPECT_GT(MaxDifference(expected, foregroundOnly), 4 * tolerance + 8)
            << "the case must show its backdrop, or a plugin that ignores it would pass";
    }
}

}  // namespace pixeltest
