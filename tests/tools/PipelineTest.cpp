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

// The Y'CbCr frame against the RGBA frame it stands for. An opaque picture is made as a decoder
// hands it out: 4:2:0 planes (each chroma sample the mean of its block), or 4:4:4 where its corner
// is off the canvas's chroma grid; and as the RGBA those planes decode to (chroma interpolated
// between the samples, as ffmpeg's conversion does). Both are drawn on a canvas that is
// transparent around the picture, the RGBA frame packed into 4:2:0 as the tool packs it for an
// encoder. The planes agree within 2 levels of luma and 3 of chroma, and at most 0.5 % of the
// values are more than a level apart, but within 2 pixels of the picture's edges (where the two
// carry its chroma in their own ways) and on a 4:2:0 picture, whose chroma the RGBA frame has
// interpolated and averaged once more: there the picture is the decoder's, untouched, its own
// samples wherever it covers whole blocks.
struct PlanePicture {
    int width = 0, height = 0;
    bool subsampled = true;
    std::vector<uint8_t> luma, cb, cr;
    host::Image rgba;  // the same decoded: straight alpha (opaque), rows top-down
};

PlanePicture MakePlanePicture(int width, int height, bool subsampled, const Coding& coding) {
    PlanePicture p;
    p.width = width;
    p.height = height;
    p.subsampled = subsampled;
    const double kg = 1.0 - coding.kr - coding.kb;
    const double black = coding.full ? 0.0 : 16.0, lumaScale = coding.full ? 255.0 : 219.0;
    const double chromaScale = coding.full ? 255.0 : 224.0;
    // Sharp detail in the luma (bars, a checkered corner, fine stripes) over smoothly changing
    // colours, as in camera pictures: chroma that 4:2:0 carries whole, and the R'G'B' of it within
    // range, so that the RGBA frame holds the same picture.
    std::vector<double> yFull, cbFull, crFull;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double luma = 0.5 + 0.15 * std::sin(x * 0.07 + y * 0.05);
            if (x % 97 < 9) luma = 0.75;
            if (x < width / 6 && y < height / 6 && ((x / 4 + y / 4) % 2)) luma = 0.25;
            if (y % 61 < 6) luma += 0.08 * ((x % 2) ? 1 : -1);
            yFull.push_back(luma);
            cbFull.push_back(chromaScale * 0.1 * std::sin(x * 0.4 + y * 0.013));
            crFull.push_back(chromaScale * 0.1 * std::cos(x * 0.017 - y * 0.019 + 1.0));
        }
    auto level = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    for (double v : yFull) p.luma.push_back(level(black + lumaScale * v));
    const int cw = subsampled ? (width + 1) / 2 : width, ch = subsampled ? (height + 1) / 2 : height;
    const int step = subsampled ? 2 : 1;
    for (int j = 0; j < ch; ++j)
        for (int i = 0; i < cw; ++i) {
            double sumB = 0, sumR = 0;
            int n = 0;
            for (int y = j * step; y < std::min(height, (j + 1) * step); ++y)
                for (int x = i * step; x < std::min(width, (i + 1) * step); ++x, ++n) {
                    sumB += cbFull[static_cast<size_t>(y) * width + x];
                    sumR += crFull[static_cast<size_t>(y) * width + x];
                }
            p.cb.push_back(level(128.0 + sumB / n));
            p.cr.push_back(level(128.0 + sumR / n));
        }
    // Decoded: chroma interpolated at each pixel's centre from the samples' centres.
    p.rgba = host::Image(width, height);
    auto sample = [&](const std::vector<uint8_t>& plane, int x, int y) {
        const double cx = std::clamp((x + 0.5) / step - 0.5, 0.0, cw - 1.0);
        const double cy = std::clamp((y + 0.5) / step - 0.5, 0.0, ch - 1.0);
        const int x0 = int(cx), y0 = int(cy), x1 = std::min(x0 + 1, cw - 1), y1 = std::min(y0 + 1, ch - 1);
        const double fx = cx - x0, fy = cy - y0;
        auto at = [&](int i, int j) { return double(plane[static_cast<size_t>(j) * cw + i]); };
        return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) + fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double luma = (p.luma[static_cast<size_t>(y) * width + x] - black) / lumaScale;
            const double u = (sample(p.cb, x, y) - 128.0) / chromaScale * 2.0 * (1.0 - coding.kb);
            const double v = (sample(p.cr, x, y) - 128.0) / chromaScale * 2.0 * (1.0 - coding.kr);
            const double r = luma + v, b = luma + u, g = (luma - coding.kr * r - coding.kb * b) / kg;
            uint8_t* out = &p.rgba.rgba[(static_cast<size_t>(y) * width + x) * 4];
            out[0] = level(255.0 * r);
            out[1] = level(255.0 * g);
            out[2] = level(255.0 * b);
            out[3] = 255;
        }
    return p;
}

TEST_F(CpuRendererTest, DrawsTheRgbaFramesPlanesFromTheDecodersPlanes) {
    struct Case {
        std::string what;
        int outWidth, outHeight;
        int width, height, left, top;  // the picture and where it lies, from the top-left corner
        std::vector<std::string> settings;
        std::vector<double> seconds = {0};
        bool bt709 = true, full = false;
    };
    std::vector<Case> cases = {
        {"portrait into landscape", 640, 360, 202, 360, 218, 0, {}},
        {"landscape into portrait, full range, BT.601", 360, 640, 360, 202, 0, 218, {}, {0}, false, true},
        {"corner off the chroma grid: 4:4:4", 640, 360, 203, 359, 219, 1, {"BG Blur=30"}},
        {"odd size on the grid", 320, 240, 151, 117, 84, 60, {"BG Blur=5"}},
        {"sharp", 640, 360, 202, 360, 218, 0, {"BG Blur=0"}},
        {"sharp, odd corner, Auto Background off", 320, 180, 101, 179, 109, 1, {"BG Blur=0", "Auto Background=off"}},
        {"blur 100, opacity 40", 640, 360, 202, 360, 218, 0, {"BG Blur=100", "BG Opacity=40"}},
        {"opacity 0", 320, 180, 100, 180, 110, 0, {"BG Opacity=0"}},
        {"zoomed, offsets to the mirrored edges", 640, 360, 202, 360, 218, 0,
         {"BG Scale=250", "BG X=100", "BG Y=-100", "BG Blur=10"}},
        {"contain, moved", 640, 360, 202, 360, 218, 0, {"BG Scale Mode=Contain", "BG X=40", "BG Blur=20"}},
        {"stretch, Auto Background off", 640, 360, 202, 360, 218, 0,
         {"BG Scale Mode=Stretch", "Auto Background=off", "BG Blur=50"}},
        {"Sway", 480, 270, 152, 270, 164, 0,
         {"Animation=on", "Anim Type=Sway", "Anim Speed=60", "Anim Amount=100", "BG Blur=25"}, {0.37, 1.93}},
        {"Spin, sharp", 320, 180, 100, 180, 110, 0, {"Animation=on", "Anim Type=Spin", "Anim Speed=60", "BG Blur=0"},
         {0.29}},
        {"Ken Burns", 480, 270, 152, 270, 164, 0, {"Animation=on", "Anim Type=Ken Burns", "Anim Speed=80"}, {2.71}},
        {"4K", 3840, 2160, 1216, 2160, 1312, 0, {}},
    };
    EffectPlugin plugin(testsupport::kPluginPath);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Coding coding{c.bt709 ? 0.2126 : 0.299, c.bt709 ? 0.0722 : 0.114, c.full};
        const bool subsampled = c.left % 2 == 0 && c.top % 2 == 0;
        const PlanePicture picture = MakePlanePicture(c.width, c.height, subsampled, coding);
        // The RGBA canvas: premultiplied (opaque), rows bottom-up, transparent around the picture.
        std::vector<uint8_t> canvas(static_cast<size_t>(c.outWidth) * c.outHeight * 4, 0);
        for (int y = 0; y < c.height; ++y) {
            std::memcpy(&canvas[(static_cast<size_t>(c.outHeight - 1 - c.top - y) * c.outWidth + c.left) * 4],
                        &picture.rgba.rgba[static_cast<size_t>(y) * c.width * 4], static_cast<size_t>(c.width) * 4);
        }
        const std::vector<ParameterSetting> settings = plugin.Resolve(c.settings);
        CpuEffect rgbaEffect(settings), planeEffect(settings);
        const size_t lumaSize = static_cast<size_t>(c.outWidth) * c.outHeight;
        std::vector<uint8_t> drawn(lumaSize * 4), expected, planes(lumaSize * 3 / 2);
        const int cw = subsampled ? (c.width + 1) / 2 : c.width;
        const YuvPicture input{picture.luma.data(), picture.cb.data(), picture.cr.data(), c.width, c.height,
                               subsampled, c.left, c.top, c.full ? 0 : 16};
        ASSERT_EQ(picture.cb.size(), static_cast<size_t>(cw) * (subsampled ? (c.height + 1) / 2 : c.height));
        const YuvCanvas output{planes.data(), planes.data() + lumaSize, planes.data() + lumaSize * 5 / 4, c.outWidth,
                               c.outHeight};
        for (double second : c.seconds) {
            SCOPED_TRACE("at " + std::to_string(second) + " s");
            const int64_t timeNs = std::llround(second * 1e9);
            rgbaEffect.Render(CpuPicture{canvas.data(), c.outWidth, c.outHeight, CpuTexels::Rgba8},
                              CpuCanvas{drawn.data(), c.outWidth, c.outHeight, CpuTexels::Rgba8}, timeNs);
            PackYuv420(drawn.data(), c.outWidth, c.outHeight, {c.bt709, c.full}, expected);
            planeEffect.Render(input, output, timeNs);
            // Within 2 pixels of the picture's edges its chroma is carried two ways; on a 4:2:0
            // picture the RGBA frame's chroma has been through one interpolation more.
            auto leftOut = [&](int x, int y) {
                const bool acrossX = x >= c.left - 2 && x < c.left + c.width + 2;
                const bool acrossY = y >= c.top - 2 && y < c.top + c.height + 2;
                const bool inX = x >= c.left + 2 && x < c.left + c.width - 2;
                const bool inY = y >= c.top + 2 && y < c.top + c.height - 2;
                return acrossX && acrossY && (!(inX && inY) || subsampled);
            };
            int worst[2] = {0, 0};
            size_t beyond = 0, compared = 0;
            for (size_t i = 0; i < planes.size(); ++i) {
                const bool chroma = i >= lumaSize;
                int x, y;
                if (!chroma) {
                    x = int(i % c.outWidth);
                    y = int(i / c.outWidth);
                } else {
                    const size_t k = (i - lumaSize) % (lumaSize / 4);
                    x = int(k % (c.outWidth / 2)) * 2;
                    y = int(k / (c.outWidth / 2)) * 2;
                }
                const int d = std::abs(int(planes[i]) - int(expected[i]));
                if (leftOut(x, y) || (chroma && leftOut(x + 1, y + 1))) continue;
                worst[chroma] = std::max(worst[chroma], d);
                beyond += d > 1;
                ++compared;
            }
            if (subsampled) {
                // The picture's own samples, luma and the chroma of whole blocks.
                size_t changed = 0;
                for (int y = 0; y < c.height; ++y)
                    for (int x = 0; x < c.width; ++x)
                        changed += planes[static_cast<size_t>(c.top + y) * c.outWidth + c.left + x] !=
                                   picture.luma[static_cast<size_t>(y) * c.width + x];
                for (int j = 0; j < c.height / 2; ++j)
                    for (int i = 0; i < c.width / 2; ++i) {
                        const size_t at = static_cast<size_t>(c.top / 2 + j) * (c.outWidth / 2) + c.left / 2 + i;
                        const size_t from = static_cast<size_t>(j) * cw + i;
                        changed += planes[lumaSize + at] != picture.cb[from];
                        changed += planes[lumaSize * 5 / 4 + at] != picture.cr[from];
                    }
                EXPECT_EQ(changed, 0u) << "samples of the picture changed";
            }
            EXPECT_LE(worst[0], 2) << "luma";
            EXPECT_LE(worst[1], 3) << "chroma";
            EXPECT_LE(double(beyond) / double(compared), 0.005) << beyond << " of " << compared << " values";
        }
    }
}

}  // namespace
