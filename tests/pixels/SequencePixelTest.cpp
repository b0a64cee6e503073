// Short runs of frames on one instance, compared frame by frame with the CPU model.
//
// The renderer keeps textures from frame to frame (detection profiles sized to the input, blur
// targets sized to the plan, the content rectangle) and remakes them when a size changes. A
// single frame on a fresh instance cannot show a stale one, so each run changes one thing at a
// time: the input taller, wider, smaller and back; the output in one dimension; the hardware
// texture around an unchanged picture; Auto Background and the blur on and off.
//
// Tolerance: 2 steps of 8 bits per channel, as in the single-frame pixel tests.
#include "pixels/PixelTestSupport.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace pixeltest {
namespace {

constexpr int kTolerance = 2;

uint8_t Byte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// A picture with transparent margins on each side (in pixels) around a smooth, colourful opaque
// part whose top quarter is half transparent.
struct Framed {
    int width, height;
    int left = 0, right = 0, bottom = 0, top = 0;

    model::Image8 Make() const {
        return MakePicture(width, height, [this](int x, int y, uint8_t* p) {
            if (x < left || x >= width - right || y < bottom || y >= height - top) return;
            const int inner = height - top - bottom;
            const double alpha = y - bottom >= inner * 3 / 4 ? 0.5 : 1.0;
            p[0] = Byte((0.5 + 0.45 * std::sin(x * 0.31)) * alpha);
            p[1] = Byte((0.5 + 0.45 * std::cos(y * 0.26)) * alpha);
            p[2] = Byte((0.5 + 0.45 * std::sin((x - y) * 0.17)) * alpha);
            p[3] = Byte(alpha);
        });
    }
};

// Side bars of a fifth of the width, as hosts deliver a 4:3 clip on a wider canvas.
Framed Bars(int width, int height) { return {width, height, width / 5, width / 5, 0, 0}; }

struct Frame {
    Framed picture;
    int hardwareWidth = 0, hardwareHeight = 0;  // 0: the picture's own size
    int outWidth = 96, outHeight = 54;
    Params params;
};

struct FrameRun {
    const char* what;
    std::vector<Frame> frames;
};

// Parameter sets: blur amount, Auto Background, fit mode.
Params Sharp(float autoBackground = 1, float mode = 0) { return {0, 100, 100, 0, 0, mode, autoBackground}; }
Params Blurred(float blur, float autoBackground = 1) { return {blur, 100, 100, 0, 0, 0, autoBackground}; }

class Sequence : public PixelTest, public ::testing::WithParamInterface<Renderer> {
protected:
    void SetUp() override {
        renderer = GetParam();
        PixelTest::SetUp();
    }
};

TEST_P(Sequence, EveryFrameOfARunMatchesTheModel) {
    const FrameRun runs[] = {
        {"input taller, then back",
         {{Bars(60, 40), 0, 0, 96, 54, Sharp()}, {Bars(60, 56), 0, 0, 96, 54, Sharp()},
          {Bars(60, 40), 0, 0, 96, 54, Sharp()}}},
        {"input shorter, then taller, blurred",
         {{Bars(48, 36), 0, 0, 96, 54, Blurred(60)}, {Bars(48, 24), 0, 0, 96, 54, Blurred(60)},
          {Bars(48, 60), 0, 0, 96, 54, Blurred(60)}}},
        {"input wider, then back",
         {{Bars(40, 30), 0, 0, 96, 54, Sharp()}, {Bars(64, 30), 0, 0, 96, 54, Sharp()},
          {Bars(40, 30), 0, 0, 96, 54, Sharp()}}},
        {"input narrower, then back, contained",
         {{Bars(64, 30), 0, 0, 96, 54, Sharp(1, 2)}, {Bars(44, 30), 0, 0, 96, 54, Sharp(1, 2)},
          {Bars(64, 30), 0, 0, 96, 54, Sharp(1, 2)}}},
        {"input smaller, then back, blurred",
         {{Bars(60, 40), 0, 0, 96, 54, Blurred(50)}, {Bars(30, 20), 0, 0, 96, 54, Blurred(50)},
          {Bars(60, 40), 0, 0, 96, 54, Blurred(50)}}},
        {"input changes size while detection is off",
         {{Bars(60, 40), 0, 0, 96, 54, Sharp(1)}, {Bars(60, 56), 0, 0, 96, 54, Sharp(0)},
          {Bars(60, 56), 0, 0, 96, 54, Sharp(1)}, {Bars(40, 56), 0, 0, 96, 54, Sharp(0)},
          {Bars(40, 56), 0, 0, 96, 54, Sharp(1)}}},
        {"output taller, then wider, then back, blurred",
         {{Bars(48, 36), 0, 0, 96, 54, Blurred(50)}, {Bars(48, 36), 0, 0, 96, 80, Blurred(50)},
          {Bars(48, 36), 0, 0, 128, 80, Blurred(50)}, {Bars(48, 36), 0, 0, 96, 54, Blurred(50)}}},
        {"output narrower, then back, sharp",
         {{Bars(48, 36), 0, 0, 96, 54, Sharp(0)}, {Bars(48, 36), 0, 0, 64, 54, Sharp(0)},
          {Bars(48, 36), 0, 0, 96, 54, Sharp(0)}}},
        {"output shorter, then back, blurred without detection",
         {{Bars(48, 36), 0, 0, 90, 60, Blurred(70, 0)}, {Bars(48, 36), 0, 0, 90, 34, Blurred(70, 0)},
          {Bars(48, 36), 0, 0, 90, 60, Blurred(70, 0)}}},
        {"hardware texture grows and shrinks around the same picture, sharp",
         {{Bars(40, 30), 0, 0, 96, 54, Sharp()}, {Bars(40, 30), 64, 30, 96, 54, Sharp()},
          {Bars(40, 30), 64, 64, 96, 54, Sharp()}, {Bars(40, 30), 40, 48, 96, 54, Sharp()},
          {Bars(40, 30), 0, 0, 96, 54, Sharp()}}},
        {"hardware texture grows and shrinks around the same picture, blurred",
         {{Bars(40, 30), 0, 0, 96, 54, Blurred(40)}, {Bars(40, 30), 48, 30, 96, 54, Blurred(40)},
          {Bars(40, 30), 48, 40, 96, 54, Blurred(40)}, {Bars(40, 30), 40, 40, 96, 54, Blurred(40)},
          {Bars(40, 30), 0, 0, 96, 54, Blurred(40)}}},
        {"Auto Background and blur switch on and off",
         {{Bars(60, 40), 0, 0, 96, 54, Blurred(60, 1)}, {Bars(60, 40), 0, 0, 96, 54, Blurred(60, 0)},
          {Bars(60, 40), 0, 0, 96, 54, Blurred(0, 1)}, {Bars(60, 40), 0, 0, 96, 54, Blurred(0, 0)},
          {Bars(60, 40), 0, 0, 96, 54, Blurred(60, 1)}, {Bars(60, 40), 0, 0, 96, 54, Blurred(0, 1)},
          {Bars(60, 40), 0, 0, 96, 54, Blurred(60, 0)}}},
        {"blur target size steps, a sharp frame at a new output, blurred again",
         {{Bars(48, 36), 0, 0, 96, 54, Blurred(100)}, {Bars(48, 36), 0, 0, 96, 54, Blurred(25)},
          {Bars(48, 36), 0, 0, 120, 54, Blurred(0)}, {Bars(48, 36), 0, 0, 120, 54, Blurred(60)},
          {Bars(48, 36), 0, 0, 96, 54, Blurred(100)}}},
        {"transparent border moves at a fixed size",
         {{{60, 40, 12, 12, 0, 0}, 0, 0, 96, 54, Sharp()},
          {{60, 40, 4, 30, 0, 0}, 0, 0, 96, 54, Sharp()},
          {{60, 40, 4, 30, 8, 14}, 0, 0, 96, 54, Sharp()},
          {{60, 40, 12, 12, 0, 0}, 0, 0, 96, 54, Blurred(50)},
          {{60, 40, 20, 2, 16, 0}, 0, 0, 96, 54, Blurred(50)}}},
    };

    for (const FrameRun& run : runs) {
        // A fresh instance per run, so that each run starts from nothing and stands alone.
        instance = plugin->Instantiate({0, 0, 64, 64});
        ASSERT_NE(instance, nullptr);
        cpu = std::make_unique<corvanecli::CpuBackdrop>();
        for (size_t i = 0; i < run.frames.size(); ++i) {
            const Frame& f = run.frames[i];
            const std::string what = std::string(run.what) + ", frame " + std::to_string(i) + ": " +
                                     std::to_string(f.picture.width) + "x" + std::to_string(f.picture.height) +
                                     " in " + std::to_string(f.hardwareWidth) + "x" +
                                     std::to_string(f.hardwareHeight) + " to " + std::to_string(f.outWidth) + "x" +
                                     std::to_string(f.outHeight) + ", blur " + std::to_string(int(f.params.blur)) +
                                     ", auto " + std::to_string(int(f.params.autoBackground));
            ExpectMatchesModel(what, f.picture.Make(), f.hardwareWidth, f.hardwareHeight, f.params, f.outWidth,
                               f.outHeight, kTolerance);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Renderers, Sequence, ::testing::ValuesIn(kRenderers),
                         [](const ::testing::TestParamInfo<Renderer>& info) { return RendererName(info.param); });

}  // namespace
}  // namespace pixeltest
