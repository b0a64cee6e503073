// The render pipeline in this process: frames that move through pixel buffer objects, uploaded
// while the frame before renders and read back while the next one does, are the very frames of
// the plain path (direct uploads, a finished frame read at once), bit for bit, over a whole clip;
// in 8 bits and in the 16 bits of a clip that keeps HDR.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/GLContext.h"
#include "support/PluginPaths.h"
#include "support/TestContext.h"
#include "tools/MediaSupport.h"
#include "tools/ToolSupport.h"
#include "tools/common/effect/Effect.h"
#include "tools/common/pipeline/Pipeline.h"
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

// A clip through the effect (animated, so that every frame differs) onto a 128x72 canvas; as
// RGBA, or packed into 4:2:0 planes with the given coding.
std::vector<Pixels> RenderClip(const std::string& clip, bool keepHdr, bool pixelBuffers,
                               std::optional<YuvCoding> packYuv = std::nullopt) {
    EffectPlugin plugin(testsupport::kPluginPath);
    const std::vector<ParameterSetting> settings =
        plugin.Resolve({"Animation=on", "Anim Type=Spin", "Anim Speed=100", "BG Blur=30"});
    std::unique_ptr<EffectInstance> effect = plugin.Instantiate(128, 72, settings);

    const SourceInfo info = ProbeClip(clip, {});
    DecodeSettings decode;
    decode.placement = PlaceOnCanvas(info.width, info.height, {}, Fit::Contain, 128, 72, info.displayWidth,
                                     info.displayHeight);
    decode.keepHdr = keepHdr;
    ClipSource source(info, decode);
    KeepingSink sink;

    std::string error;
    host::ContextOptions shared;
    shared.shareWith = testsupport::Context();
    std::unique_ptr<host::GLContext> upload = host::GLContext::Create(shared, error);
    EXPECT_TRUE(upload) << error;
    if (!upload) return {};
    upload->ReleaseCurrent();
    testsupport::Context()->MakeCurrent();

    PipelineJob job;
    job.source = &source;
    job.effect = effect.get();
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

class PipelineTest : public ToolTest {};

TEST_F(PipelineTest, PixelBuffersGiveTheFramesOfThePlainPathBitForBit) {
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 24 -c:v libx264 -pix_fmt yuv420p " +
                       ShellQuoted(Path("clip.mp4"))));
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 12 -vf \"format=gbrp,setparams=color_primaries="
                       "bt709:color_trc=bt709:colorspace=gbr:range=pc,zscale=t=linear:npl=100,format=gbrpf32le,zscale="
                       "p=bt2020:t=arib-std-b67:m=bt2020nc:r=tv,format=yuv422p10le\" -c:v prores_ks -color_primaries "
                       "bt2020 -color_trc arib-std-b67 -colorspace bt2020nc " + ShellQuoted(Path("hlg.mov"))));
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
        const std::vector<Pixels> buffered = RenderClip(Path(c.clip), c.keepHdr, true, c.packYuv);
        const std::vector<Pixels> plain = RenderClip(Path(c.clip), c.keepHdr, false, c.packYuv);
        ASSERT_EQ(buffered.size(), c.frames);
        ASSERT_EQ(plain.size(), c.frames);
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
