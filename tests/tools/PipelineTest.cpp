// The render pipeline in this process: frames that move through pixel buffer objects, uploaded
// while the frame before renders and read back while the next one does, are the very frames of
// the plain path (direct uploads, a finished frame read at once), bit for bit, over a whole clip;
// in 8 bits and in the 16 bits of a clip that keeps HDR.

#include <gtest/gtest.h>

#include <memory>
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

// A clip through the effect (animated, so that every frame differs) onto a 128x72 canvas.
std::vector<Pixels> RenderClip(const std::string& clip, bool keepHdr, bool pixelBuffers) {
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
    } cases[] = {{"8 bits", "clip.mp4", false, 24}, {"16 bits (HDR kept)", "hlg.mov", true, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Pixels> buffered = RenderClip(Path(c.clip), c.keepHdr, true);
        const std::vector<Pixels> plain = RenderClip(Path(c.clip), c.keepHdr, false);
        ASSERT_EQ(buffered.size(), c.frames);
        ASSERT_EQ(plain.size(), c.frames);
        for (size_t k = 0; k < c.frames; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(buffered[k].deep, c.keepHdr);
            ASSERT_EQ(buffered[k].width, 128);
            EXPECT_TRUE(buffered[k].bytes == plain[k].bytes);
        }
        // The frames move: a pipeline that handed on one frame twice would fail here.
        EXPECT_FALSE(buffered.front().bytes == buffered.back().bytes);
        EXPECT_FALSE(buffered[c.frames / 2].bytes == buffered[c.frames / 2 + 1].bytes);
    }
}

}  // namespace
