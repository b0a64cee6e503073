#include "pixels/PixelTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "support/PluginPaths.h"

namespace pixeltest {
namespace {
constexpr uint8_t kPadding[4] = {255, 0, 255, 255};  // loud, so a wrong visible fraction shows
}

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
        const float angle = a * 20.0f * -1.0f * 3.14159265358979323846f / 180.0f;
        s.bgRotationCos = std::cos(angle);
        s.bgRotationSin = std::sin(angle);
    }
    return s;
}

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

Comparison Compare(const host::Image& actual, const model::Image8& expected, int tolerance) {
    Comparison c;
    EXPECT_EQ(actual.width, expected.width);
    EXPECT_EQ(actual.height, expected.height);
    if (actual.width != expected.width || actual.height != expected.height) {
        c.worst = 255;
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

int MaxDifference(const model::Image8& a, const model::Image8& b) {
    int worst = 0;
    for (size_t i = 0; i < a.rgba.size() && i < b.rgba.size(); ++i)
        worst = std::max(worst, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
    return worst;
}

void PixelTest::SetUp() {
    GLTest::SetUp();
    std::string error;
    plugin = host::Plugin::Load(testsupport::kPluginPath, error);
    ASSERT_NE(plugin, nullptr) << error;
    instance = plugin->Instantiate({0, 0, 64, 64});
    ASSERT_NE(instance, nullptr);
}

void PixelTest::TearDown() {
    instance.reset();
    plugin.reset();
}

void PixelTest::Apply(const Params& p) {
    const float values[][2] = {{1, p.blur},  {2, p.scale}, {3, p.opacity}, {4, p.x},
                               {5, p.y},     {7, p.mode},  {8, p.autoBackground}};
    for (const auto& v : values) ASSERT_EQ(instance->SetParameter(uint32_t(v[0]), v[1]), ffgl::kSuccess);
    // A rotation that does not move: Sway frozen at phase 0 by a speed of 0.
    instance->SetParameter(10, p.sway > 0 ? 1.0f : 0.0f);
    instance->SetParameter(11, p.sway > 0 ? 6.0f : 0.0f);
    instance->SetParameter(12, 0.0f);
    instance->SetParameter(13, p.sway);
}

host::Image PixelTest::RenderPlugin(const model::Image8& picture, int hardwareWidth, int hardwareHeight,
                                    const Params& params, int outWidth, int outHeight) {
    Apply(params);
    host::Image upload(picture.width, picture.height);
    upload.rgba = picture.rgba;
    const model::Texture texture =
        hardwareWidth > 0 ? model::MakeTexture(picture, hardwareWidth, hardwareHeight, kPadding)
                          : model::MakeTexture(picture);
    // Upload the whole hardware texture, padding included, then describe the visible part.
    host::Image hardware(texture.texels.width, texture.texels.height);
    hardware.rgba = texture.texels.rgba;
    host::Texture input(hardware);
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
    SCOPED_TRACE(what);
    const host::Image actual = RenderPlugin(picture, hardwareWidth, hardwareHeight, params, outWidth, outHeight);
    const model::Texture texture =
        hardwareWidth > 0 ? model::MakeTexture(picture, hardwareWidth, hardwareHeight, kPadding)
                          : model::MakeTexture(picture);
    const model::Settings settings = ToModelSettings(params);
    const model::ModelOptions options = model::LlvmpipeOptions();
    const model::Image8 expected = model::RenderFrame(texture, settings, outWidth, outHeight, options);
    const Comparison c = Compare(actual, expected, tolerance);
    EXPECT_EQ(c.beyond, 0) << c.Describe();
    RecordProperty(what, c.worst);

    if (backdropMustShow) {
        model::Settings noBackdrop = settings;
        noBackdrop.bgOpacity = 0.0f;
        const model::Image8 foregroundOnly = model::RenderFrame(texture, noBackdrop, outWidth, outHeight, options);
        EXPECT_GT(MaxDifference(expected, foregroundOnly), 4 * tolerance + 8)
            << "the case must show its backdrop, or a plugin that ignores it would pass";
    }
}

}  // namespace pixeltest
