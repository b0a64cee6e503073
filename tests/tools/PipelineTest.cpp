// The render pipeline in this process: frames that move through pixel buffer objects, uploaded
// while the frame before renders and read back while the next one does, are the very frames of
// the plain path (direct uploads, a finished frame read at once), bit for bit, over a whole clip;
// in 8 bits and in the 16 bits of a clip that keeps HDR.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/GLContext.h"
#include "support/PluginPaths.h"
#include "support/TestContext.h"
#include "tools/MediaSupport.h"
#include "tools/ToolSupport.h"
#include "tools/common/cpu/CpuEffect.h"
#include "tools/common/effect/Effect.h"
#include "tools/common/pipeline/Pipeline.h"
#include "tools/common/sinks/Yuv420.h"
#include "tools/common/sources/ClipSource.h"

namespace {

using namespace tooltest;
using namespace corvanecli;

// Keeps every frame it is handed.
class KeepingSink : public FrameSink {
public:
    void Write(const Pixels& frame) override { frames.push_back(frame); }
    void Finish() override {}
    std::string Where() const override { return "memory"; }
    std::vector<Pixels> frames;
};

// How the frames are drawn: through the plugin in GL with uploads in a second context on a thread
// of their own (as on a GPU) or in the effect's own context (as on a software device), or by the
// CPU renderer.
enum class Drawn { UploadContext, OneContext, Cpu };

// A clip through the effect (animated, so that every frame differs) onto a 128x72 canvas; as
// RGBA, or packed into 4:2:0 planes with the given coding.
std::vector<Pixels> RenderClip(const std::string& clip, bool keepHdr, bool pixelBuffers,
                               std::optional<YuvCoding> packYuv = std::nullopt,
                               Drawn drawn = Drawn::OneContext) {
    const bool onCpu = drawn == Drawn::Cpu;
    EffectPlugin plugin(testsupport::kPluginPath);
    const std::vector<ParameterSetting> settings =
        plugin.Resolve({"Animation=on", "Anim Type=Spin", "Anim Speed=100", "BG Blur=30"});
    std::unique_ptr<EffectInstance> effect;
    std::unique_ptr<CpuEffect> cpuEffect;
    if (onCpu) {
        cpuEffect = std::make_unique<CpuEffect>(settings);
    } else {
        effect = plugin.Instantiate(128, 72, settings);
    }

    const SourceInfo info = ProbeClip(clip, {});
    DecodeSettings decode;
    decode.placement = PlaceOnCanvas(info.width, info.height, {}, Fit::Contain, 128, 72, info.displayWidth,
                                     info.displayHeight);
    decode.keepHdr = keepHdr;
    ClipSource source(info, decode);
    KeepingSink sink;

    std::unique_ptr<host::GLContext> upload;
    if (drawn == Drawn::UploadContext) {
        std::string error;
        host::ContextOptions shared;
        shared.shareWith = testsupport::Context();
        upload = host::GLContext::Create(shared, error);
        EXPECT_TRUE(upload) << error;
        if (!upload) return {};
        upload->ReleaseCurrent();
        testsupport::Context()->MakeCurrent();
    }

    PipelineJob job;
    job.source = &source;
    job.effect = effect.get();
    job.cpuEffect = cpuEffect.get();
    job.sink = &sink;
    job.uploadContext = upload.get();
    job.area = decode.placement.area;
    job.outputWidth = job.textureWidth = 128;
    job.outputHeight = job.textureHeight = 72;
    job.deep = keepHdr;
    job.pixelBuffers = pixelBuffers;
    job.packYuv = packYuv;
    job.frameRate = info.frameRate;
    Pipeline pipeline;
    pipeline.Run(job);
    return sink.frames;
}

class PipelineTest : public ToolTest {
protected:
    // clip.mp4: 24 frames of 8-bit H.264; hlg.mov: 12 frames of HLG in 10-bit ProRes.
    void MakeClips() {
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 24 -c:v libx264 -pix_fmt yuv420p " +
                       ShellQuoted(Path("clip.mp4"))));
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 12 -vf \"format=gbrp,setparams=color_primaries="
                       "bt709:color_trc=bt709:colorspace=gbr:range=pc,zscale=t=linear:npl=100,format=gbrpf32le,zscale="
                       "p=bt2020:t=arib-std-b67:m=bt2020nc:r=tv,format=yuv422p10le\" -c:v prores_ks -color_primaries "
                       "bt2020 -color_trc arib-std-b67 -colorspace bt2020nc " + ShellQuoted(Path("hlg.mov"))));
    }
};

TEST_F(PipelineTest, PixelBuffersGiveTheFramesOfThePlainPathBitForBit) {
    ASSERT_NO_FATAL_FAILURE(MakeClips());
    const struct {
        const char* name;
        const char* clip;
        bool keepHdr;
        size_t frames;
        std::optional<YuvCoding> packYuv;
    } cases[] = {{"8 bits", "clip.mp4", false, 24, std::nullopt},
                 {"16 bits (HDR kept)", "hlg.mov", true, 12, std::nullopt},
                 {"4:2:0 planes", "clip.mp4", false, 24, YuvCoding{true, false}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Pixels> plain = RenderClip(Path(c.clip), c.keepHdr, false, c.packYuv);
        ASSERT_EQ(plain.size(), c.frames);
        for (const Drawn drawn : {Drawn::UploadContext, Drawn::OneContext}) {
            SCOPED_TRACE(drawn == Drawn::UploadContext ? "uploads in a context of their own" : "one context");
            const std::vector<Pixels> buffered = RenderClip(Path(c.clip), c.keepHdr, true, c.packYuv, drawn);
            ASSERT_EQ(buffered.size(), c.frames);
            for (size_t k = 0; k < c.frames; ++k) {
                SCOPED_TRACE(k);
                EXPECT_EQ(buffered[k].Deep(), c.keepHdr);
                ASSERT_EQ(buffered[k].width, 128);
                EXPECT_TRUE(buffered[k].bytes == plain[k].bytes);
            }
            // The frames move: a pipeline that handed on one frame twice would fail here.
            EXPECT_FALSE(buffered.front().bytes == buffered.back().bytes);
            EXPECT_FALSE(buffered[c.frames / 2].bytes == buffered[c.frames / 2 + 1].bytes);
        }
    }
}

// How far the CPU renderer's frame may lie from the plugin's: 2/255 on any channel, and no more
// than 0.5 % of the values beyond 1/255 (the two filter and round in their own ways: llvmpipe's
// 8-bit filter weights and half-float targets against the CPU's floats).
struct Agreement {
    double worst = 0.0;  // in 8-bit steps
    double beyondOne = 0.0;  // the share of values more than one step apart
    int worstAt = 0;
    bool Holds() const { return worst <= 2.0 + 1e-6 && beyondOne <= 0.005; }
    std::string Describe() const {
        return "worst " + std::to_string(worst) + " steps (value " + std::to_string(worstAt) + "), " +
               std::to_string(beyondOne * 100.0) + " % of values beyond one step";
    }
};

// 8-bit bytes, or 16-bit values (native order), compared in 8-bit steps.
Agreement Agree(const uint8_t* a, const uint8_t* b, size_t bytes, bool deep) {
    Agreement result;
    const size_t count = deep ? bytes / 2 : bytes;
    size_t beyond = 0;
    for (size_t i = 0; i < count; ++i) {
        double d;
        if (deep) {
            uint16_t x, y;
            std::memcpy(&x, a + 2 * i, 2);
            std::memcpy(&y, b + 2 * i, 2);
            d = std::fabs(double(x) - double(y)) * 255.0 / 65535.0;
        } else {
            d = std::abs(int(a[i]) - int(b[i]));
        }
        if (d > 1.0 + 1e-6) ++beyond;
        if (d > result.worst) {
            result.worst = d;
            result.worstAt = static_cast<int>(i);
        }
    }
    result.beyondOne = count ? double(beyond) / double(count) : 0.0;
    return result;
}

TEST_F(PipelineTest, AClipConvertedOnTheCpuIsTheClipConvertedThroughTheGl) {
    ASSERT_NO_FATAL_FAILURE(MakeClips());
    const struct {
        const char* name;
        const char* clip;
        bool keepHdr;
        size_t frames;
    } cases[] = {{"8 bits", "clip.mp4", false, 24}, {"16 bits (HDR kept)", "hlg.mov", true, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Pixels> gl = RenderClip(Path(c.clip), c.keepHdr, true);
        const std::vector<Pixels> cpu = RenderClip(Path(c.clip), c.keepHdr, true, std::nullopt, Drawn::Cpu);
        ASSERT_EQ(gl.size(), c.frames);
        ASSERT_EQ(cpu.size(), c.frames);
        for (size_t k = 0; k < c.frames; ++k) {
            SCOPED_TRACE(k);
            ASSERT_EQ(cpu[k].layout, gl[k].layout);
            ASSERT_EQ(cpu[k].bytes.size(), gl[k].bytes.size());
            const Agreement agreement = Agree(cpu[k].bytes.data(), gl[k].bytes.data(), gl[k].bytes.size(), c.keepHdr);
            EXPECT_TRUE(agreement.Holds()) << agreement.Describe();
        }
        // The frames move (Spin), so a renderer stuck at one moment fails above.
        EXPECT_FALSE(cpu.front().bytes == cpu.back().bytes);
    }
}

// The CPU renderer against the plugin from the same input, settings and effect time, frame by
// frame, as the tool draws: the picture at the output's size, transparent bars and soft alpha edges
// included, 8 bits or the 16 bits of a kept HDR clip.
class CpuRendererTest : public ToolTest {};

// Colourful and detailed, with transparent bars left and right (a fifth of the width each),
// alpha ramping softly into them, and a half-transparent band at the top; premultiplied, rows
// bottom-up.
host::FloatImage Picture(int width, int height) {
    host::FloatImage picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double edge = std::min(x - width / 5.0, width - width / 5.0 - x);
            double alpha = std::clamp(edge / std::max(2.0, width / 40.0), 0.0, 1.0);
            if (y > height * 4 / 5) alpha *= 0.5;
            if (width < 8) alpha = 1.0 - 0.3 * ((x + y) % 2);
            float* p = picture.Pixel(x, y);
            p[0] = float(alpha * (0.5 + 0.45 * std::sin(x * 0.13 + y * 0.02)));
            p[1] = float(alpha * (0.5 + 0.45 * std::cos(y * 0.11)));
            p[2] = float(alpha * (0.5 + 0.45 * std::sin((x - y) * 0.07)));
            p[3] = float(alpha);
        }
    return picture;
}

TEST_F(CpuRendererTest, DrawsThePluginsFrame) {
    struct Case {
        std::string what;
        int width, height;
        std::vector<std::string> settings;
        std::vector<double> seconds;  // frames at these moments of effect time, in order
        bool deep = false;
    };
    std::vector<Case> cases = {
        {"defaults", 320, 180, {}, {0}},
        {"defaults, 1080p", 1920, 1080, {}, {0}},
        {"defaults, 4K", 3840, 2160, {}, {0}},
        {"sharp, 4K", 3840, 2160, {"BG Blur=0", "BG Scale=130"}, {0}},
        {"Auto Background off", 320, 180, {"Auto Background=off"}, {0}},
        {"Auto Background off, sharp", 320, 180, {"Auto Background=off", "BG Blur=0"}, {0}},
        {"zoom and offsets to the mirrored edges", 320, 180, {"BG Scale=250", "BG X=100", "BG Y=-100", "BG Blur=10"}, {0}},
        {"offsets beyond, sharp", 300, 200, {"BG X=-100", "BG Y=100", "BG Blur=0", "Auto Background=off"}, {0}},
        {"contain, moved", 320, 180, {"BG Scale Mode=Contain", "BG X=40", "BG Blur=20"}, {0}},
        {"contain, sharp", 320, 180, {"BG Scale Mode=Contain", "BG Blur=0", "BG Scale=140"}, {0}},
        {"stretch", 320, 180, {"BG Scale Mode=Stretch", "BG Blur=50"}, {0}},
        {"stretch, sharp, moved", 320, 180, {"BG Scale Mode=Stretch", "BG Blur=0", "BG Y=70"}, {0}},
        {"opacity", 320, 180, {"BG Opacity=40", "BG Blur=60"}, {0}},
        {"odd size", 333, 187, {"BG Blur=35"}, {0}},
        {"odd size, sharp", 97, 41, {"BG Blur=0", "BG Scale=170", "BG X=20"}, {0}},
        {"tiny", 7, 5, {"BG Blur=100"}, {0}},
        {"tiny, sharp", 3, 2, {"BG Blur=0"}, {0}},
        {"one pixel", 1, 1, {}, {0}},
        {"tall", 40, 300, {"BG Blur=100"}, {0}},
        {"16 bits", 320, 180, {}, {0}, true},
        {"16 bits, sharp, stretched", 320, 180, {"BG Blur=0", "BG Scale Mode=Stretch"}, {0}, true},
        {"16 bits, spinning", 320, 180, {"Animation=on", "Anim Type=Spin", "Anim Speed=40"}, {0, 0.9, 2.3}, true},
    };
    for (int blur = 0; blur <= 100; blur += 20) {
        cases.push_back({"blur " + std::to_string(blur), 256, 144, {"BG Blur=" + std::to_string(blur)}, {0}});
    }
    const char* animations[] = {"Zoom Pulse", "Drift", "Pan Horizontal", "Pan Vertical", "Ken Burns",
                                "Sway", "Spin", "Blur Breathe", "Breathe"};
    for (const char* animation : animations) {
        cases.push_back({std::string(animation) + " at several phases", 200, 120,
                         {"Animation=on", std::string("Anim Type=") + animation, "Anim Speed=60", "Anim Amount=80",
                          "Anim Ease=Cubic", "BG Blur=25"},
                         {0, 0.4, 1.1, 2.5, 3.7}});
    }
    cases.push_back({"Sway, sharp", 200, 120,
                     {"Animation=on", "Anim Type=Sway", "Anim Speed=60", "Anim Amount=100", "BG Blur=0"},
                     {0.3, 1.9}});
    cases.push_back({"Spin, contained", 200, 120,
                     {"Animation=on", "Anim Type=Spin", "Anim Speed=60", "BG Scale Mode=Contain", "BG Blur=15"},
                     {0.2, 0.7}});

    EffectPlugin plugin(testsupport::kPluginPath);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what + " (" + std::to_string(c.width) + "x" + std::to_string(c.height) + ")");
        const std::vector<ParameterSetting> settings = plugin.Resolve(c.settings);
        const host::FloatImage picture = Picture(c.width, c.height);
        // The input as the tool hands it over: 8 bits, or 16 bits a channel into a half-float texture.
        std::vector<uint8_t> bytes8;
        std::vector<uint16_t> bytes16;
        host::Image image8(c.width, c.height);
        for (size_t i = 0; i < picture.rgba.size(); ++i) {
            image8.rgba[i] = static_cast<uint8_t>(std::lround(picture.rgba[i] * 255.0f));
            bytes16.push_back(static_cast<uint16_t>(std::lround(picture.rgba[i] * 65535.0f)));
        }
        host::FloatImage image16(c.width, c.height);
        for (size_t i = 0; i < bytes16.size(); ++i) image16.rgba[i] = bytes16[i] / 65535.0f;
        const host::Texture texture =
            c.deep ? host::Texture(image16, host::PixelFormat::Rgba16F) : host::Texture(image8);
        host::RenderTarget target(c.width, c.height, c.deep ? host::PixelFormat::Rgba16F : host::PixelFormat::Rgba8);
        std::unique_ptr<EffectInstance> gl = plugin.Instantiate(c.width, c.height, settings);
        CpuEffect cpu(settings);
        const CpuPicture input{c.deep ? static_cast<const void*>(bytes16.data()) : image8.rgba.data(), c.width,
                               c.height, c.deep ? CpuTexels::Rgba16 : CpuTexels::Rgba8};
        std::vector<uint8_t> drawn(static_cast<size_t>(c.width) * c.height * (c.deep ? 8 : 4));
        for (double second : c.seconds) {
            SCOPED_TRACE("at " + std::to_string(second) + " s");
            const int64_t timeNs = std::llround(second * 1e9);
            gl->Render(texture.Describe(), target, timeNs);
            cpu.Render(input, {drawn.data(), c.width, c.height, input.format}, timeNs);
            std::vector<uint8_t> expected;
            if (c.deep) {
                // As the tool reads a 16-bit frame back: each value clamped and rounded to 16 bits.
                for (float v : target.ReadFloats()) {
                    const auto level = static_cast<uint16_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f));
                    expected.push_back(static_cast<uint8_t>(level & 0xff));
                    expected.push_back(static_cast<uint8_t>(level >> 8));
                }
            } else {
                expected = target.Read().rgba;
            }
            const Agreement agreement = Agree(drawn.data(), expected.data(), expected.size(), c.deep);
            EXPECT_TRUE(agreement.Holds()) << agreement.Describe();
        }
    }
}

// The 4:2:0 planes the GL packs for an H.264 encoder, and those the tool packs on the CPU where
// the GL is a software renderer, against a model: the same frames read back as RGBA, converted by
// the matrix and range in doubles (luma per pixel, chroma from each 2x2 block's mean colour),
// rounded once. One level apart at most, for the GPU's floats and the CPU's fixed point.
struct Coding {
    double kr, kb;
    bool full;
};

std::vector<uint8_t> ModelPlanes(const Pixels& rgba, const Coding& coding) {
    const int w = rgba.width, h = rgba.height;
    const double kg = 1.0 - coding.kr - coding.kb;
    const double lumaOffset = coding.full ? 0.0 : 16.0, lumaScale = coding.full ? 255.0 : 219.0;
    const double chromaScale = coding.full ? 255.0 : 224.0;
    auto level = [](double v) { return static_cast<uint8_t>(std::floor(std::clamp(v, 0.0, 255.0) + 0.5)); };
    // Picture row y from the top is row h - 1 - y of the frame read back.
    auto pixel = [&](int x, int y, int c) { return rgba.bytes[(static_cast<size_t>(h - 1 - y) * w + x) * 4 + c] / 255.0; };
    std::vector<uint8_t> planes;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            planes.push_back(level(lumaOffset + lumaScale * (coding.kr * pixel(x, y, 0) + kg * pixel(x, y, 1) +
                                                             coding.kb * pixel(x, y, 2))));
        }
    }
    for (const bool v : {false, true}) {
        for (int y = 0; y < h / 2; ++y) {
            for (int x = 0; x < w / 2; ++x) {
                double rgb[3] = {};
                for (int c = 0; c < 3; ++c) {
                    rgb[c] = (pixel(2 * x, 2 * y, c) + pixel(2 * x + 1, 2 * y, c) + pixel(2 * x, 2 * y + 1, c) +
                              pixel(2 * x + 1, 2 * y + 1, c)) / 4.0;
                }
                const double luma = coding.kr * rgb[0] + kg * rgb[1] + coding.kb * rgb[2];
                const double difference = v ? rgb[0] - luma : rgb[2] - luma;
                planes.push_back(level(128.0 + chromaScale * difference / (2.0 * (1.0 - (v ? coding.kr : coding.kb)))));
            }
        }
    }
    return planes;
}

TEST_F(PipelineTest, PackedPlanesEqualAModelOfTheConversion) {
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 4 -c:v libx264 -pix_fmt yuv420p " +
                       ShellQuoted(Path("clip.mp4"))));
    const std::vector<Pixels> rgba = RenderClip(Path("clip.mp4"), false, true);
    ASSERT_EQ(rgba.size(), 4u);
    const struct {
        const char* name;
        YuvCoding packing;
        Coding model;
    } cases[] = {{"BT.709, limited range", {true, false}, {0.2126, 0.0722, false}},
                 {"BT.601, full range", {false, true}, {0.299, 0.114, true}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Pixels> packed = RenderClip(Path("clip.mp4"), false, true, c.packing);
        ASSERT_EQ(packed.size(), rgba.size());
        for (size_t k = 0; k < packed.size(); ++k) {
            SCOPED_TRACE(k);
            ASSERT_EQ(packed[k].layout, PixelLayout::Yuv420);
            const std::vector<uint8_t> model = ModelPlanes(rgba[k], c.model);
            std::vector<uint8_t> onCpu;
            PackYuv420(rgba[k].bytes.data(), rgba[k].width, rgba[k].height, c.packing, onCpu);
            const std::vector<uint8_t>* both[] = {&packed[k].bytes, &onCpu};
            for (const std::vector<uint8_t>* planes : both) {
                ASSERT_EQ(planes->size(), model.size());
                int worst = 0;
                for (size_t i = 0; i < model.size(); ++i) worst = std::max(worst, std::abs((*planes)[i] - model[i]));
                EXPECT_LE(worst, 1) << (planes == &onCpu ? "on the CPU" : "by the GL");
            }
        }
    }
}

}  // namespace
