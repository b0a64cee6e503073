// A long run of random frames: parameters (good and bad), input sizes, output sizes, viewports
// and host GL state all change at random, from a printed seed. After every frame the host's GL
// state must be as before and every output pixel a number in range; outside the viewport nothing
// may change. Every frame whose settings are known is also compared with the CPU model at those
// settings: a few fixed points of every such frame, and every 50th frame whole. At the end no GL
// object of the plugin is alive and the process did not grow.
//
// The instance reads its frame times from a clock of the soak's own (the render clock an offline
// renderer gives it), which moves on by a random step before every frame, now and then by a long
// one or backwards. The soak works out the animation phase from those times as the frame driver
// is documented to (at most 0.1 s a frame, times the speed, remainder by 1024 cycles; refused
// frames read no time), so every drawn frame, at whatever phase, is compared with the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>

#include "host/GLState.h"
#include "host/HostGL.h"
#include "model/Parameters.h"
#include "model/PreparedFrame.h"
#include "plugin/RenderClock.h"
#include "robustness/RobustnessSupport.h"
#include "support/TestContext.h"

// AddressSanitizer keeps freed memory in a quarantine of 256 MiB by default; a small one lets
// the resident size show what the process really holds.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

// Mesa's llvmpipe loses a shader variant (with its JIT code) when the host has the depth test
// enabled while draws go to framebuffers without a depth buffer. The allocations lie wholly
// inside the driver; the plugin's own GL objects are counted by the census instead.
extern "C" const char* __lsan_default_suppressions() { return "leak:swrast_dri.so\n"; }

namespace {

using robustness::FloatTarget;

constexpr float kTolerance = 1e-3f;                          // half-float blur targets round the backdrop slightly
constexpr double kModelTolerance = 2.0 / 255.0;              // against the model, as in the pixel tests
constexpr int kWholeFrameEvery = 50;
constexpr float kSentinel[4] = {0.25f, 0.5f, 0.125f, 1.0f};  // what the target holds before each frame
constexpr int kMaxSize = 96;
constexpr int kMaxReportedFailures = 10;  // the rest are counted only
constexpr size_t kMemoryMargin = 24u << 20;

uint64_t EnvironmentNumber(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

double MiB(size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

class Random {
public:
    explicit Random(uint64_t seed) : engine(seed) {}
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine); }
    float Float(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(engine); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(engine); }

private:
    std::mt19937_64 engine;
};

// A value for parameter `index`: mostly what a slider sends, sometimes what no slider sends.
float RandomValue(Random& random, uint32_t index) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();
    constexpr float kDenormal = 1e-40f;
    static const float bad[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, -5.0f, 250.0f, kDenormal, -0.0f};
    if (random.Chance(0.15)) return bad[random.Int(0, static_cast<int>(std::size(bad)) - 1)];
    switch (index) {
        case 2: return random.Float(100, 300);  // BG Scale
        case 4:
        case 5: return random.Float(-100, 100);    // BG X, BG Y
        case 7: return random.Float(-0.6f, 2.6f);  // BG Scale Mode, between elements too
        case 8:
        case 10: return static_cast<float>(random.Int(0, 1));  // switches
        case 11: return random.Float(-0.6f, 9.6f);             // Anim Type
        case 14: return random.Float(-0.6f, 3.6f);             // Anim Ease
        case 0:
        case 6:
        case 9:
        case 15: return random.Float(-2, 2);   // labels
        default: return random.Float(0, 100);  // the 0..100 sliders
    }
}

// The instance's clock, in nanoseconds.
struct SoakClock {
    int64_t now = 0;
    static int64_t Read(void* clock) { return static_cast<SoakClock*>(clock)->now; }
};

// How far the clock moves before a frame: mostly a frame or two of a live host, now and then a
// pause longer than the 0.1 s a frame may take, rarely backwards (a clock set back).
int64_t RandomStepNs(Random& random) {
    if (random.Chance(0.02)) return -static_cast<int64_t>(random.Int(0, 10'000)) * 1'000'000;
    if (random.Chance(0.05)) return static_cast<int64_t>(random.Int(100, 5'000)) * 1'000'000;
    return static_cast<int64_t>(random.Int(0, 40'000)) * 1'000;
}

// The phase after a drawn frame whose clock reading is `elapsedNs` after the last one, at `speed`
// cycles per second.
double AdvancePhase(double phase, int64_t elapsedNs, float speed) {
    double dt = static_cast<double>(elapsedNs) / 1e9;
    if (dt > 0.1) dt = 0.1;
    return std::fmod(phase + dt * static_cast<double>(speed), 1024.0);
}

// The model's settings in a line, for failure messages.
std::string DescribeSettings(const model::Settings& s, const model::AnimationChoice& a) {
    std::ostringstream out;
    out << "settings: blur " << s.bgBlur << ", scale " << s.bgScale << ", opacity " << s.bgOpacity << ", offset ("
        << s.bgOffsetX << ", " << s.bgOffsetY << "), rotation (" << s.bgRotationCos << ", " << s.bgRotationSin
        << "), mode " << s.bgMode << ", auto background " << s.autoBackground << "; animation type " << a.type
        << ", amount " << a.amount << ", ease " << a.ease << ", speed " << a.speed;
    return out.str();
}

// Largest channel difference between a pixel of the target and the model; 1 for a NaN.
double ChannelError(const float* got, const model::Color& want) {
    const double wanted[4] = {want.r, want.g, want.b, want.a};
    double error = 0.0;
    for (int ch = 0; ch < 4; ++ch) {
        const double e = std::fabs(static_cast<double>(got[ch]) - wanted[ch]);
        if (!(e <= error)) error = std::isnan(e) ? 1.0 : e;
    }
    return error;
}

// The settings with the background's position and size moved by a hair, each way.
std::vector<model::Settings> Nudged(const model::Settings& s) {
    constexpr float kHair = 1e-5f;
    std::vector<model::Settings> moved(6, s);
    moved[0].bgOffsetX -= kHair;
    moved[1].bgOffsetX += kHair;
    moved[2].bgOffsetY -= kHair;
    moved[3].bgOffsetY += kHair;
    moved[4].bgScale *= 1.0f - kHair;
    moved[5].bgScale *= 1.0f + kHair;
    return moved;
}

// A premultiplied input picture of one of several kinds.
host::Image RandomPicture(Random& random, int width, int height) {
    const int kind = random.Int(0, 3);
    if (kind == 0) return robustness::BarredPicture(width, height, static_cast<uint32_t>(random.Int(0, 99)));
    host::Image picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = picture.Pixel(x, y);
            const int alpha = kind == 1 ? 0 : kind == 2 ? 255 : random.Int(0, 255);
            for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<uint8_t>(random.Int(0, alpha));
            p[3] = static_cast<uint8_t>(alpha);
        }
    return picture;
}

// Host-owned objects that a host may have bound when it calls the plugin.
class HostObjects {
public:
    HostObjects() {
        glGenBuffers(1, &arrayBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, arrayBuffer);
        glBufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    ~HostObjects() { glDeleteBuffers(1, &arrayBuffer); }
    HostObjects(const HostObjects&) = delete;
    HostObjects& operator=(const HostObjects&) = delete;

    GLuint arrayBuffer = 0;
    FloatTarget otherRead{4, 4};
};

class Soak : public testsupport::GLTest {};

TEST_F(Soak, RandomFramesKeepTheHostStatePixelsAndMemoryIntact) {
    const uint64_t seed = EnvironmentNumber("CORVANE_SOAK_SEED", 20240611);
    const int frames = static_cast<int>(EnvironmentNumber("CORVANE_SOAK_FRAMES", 20000));
    const int warmUp = std::max(1, frames / 10);
    std::printf("soak: seed %" PRIu64 " (CORVANE_SOAK_SEED), %d frames (CORVANE_SOAK_FRAMES)\n", seed, frames);
    std::fflush(stdout);
    Random random(seed);

    HostObjects host;
    const host::GLObjectCensus census = host::GLObjectCensus::Take();
    const auto started = std::chrono::steady_clock::now();

    auto plugin = robustness::LoadPlugin();
    ASSERT_NE(plugin, nullptr);
    auto instance = plugin->Instantiate({0, 0, 64, 64});
    ASSERT_NE(instance, nullptr);
    const auto useRenderClock =
        reinterpret_cast<CorvaneUseRenderClockFn>(plugin->Library().Symbol("CorvaneUseRenderClock"));
    ASSERT_NE(useRenderClock, nullptr);
    SoakClock clock;
    ASSERT_EQ(useRenderClock(instance->Id(), &SoakClock::Read, &clock), ffgl::kSuccess);
    int64_t lastReadingNs = clock.now;  // the reading of the last frame that read the clock
    double phase = 0.0;

    std::unique_ptr<host::Texture> input;
    model::Texture modelInput;  // the same picture and hardware size, for the model
    std::unique_ptr<FloatTarget> target;
    int drawn = 0, refused = 0, emptyViewports = 0, drawnEmpty = 0, stateFailures = 0, pixelFailures = 0;
    int comparedFrames = 0, comparedWhole = 0, comparedPixels = 0, modelFailures = 0;
    int nudgedPixels = 0;  // matched only by the model with its geometry moved by a hair
    double worstError = 0.0;  // largest channel difference, 0..1
    std::string worstWhere;
    size_t warmResident = 0;
    float values[16] = {0, 80, 100, 100, 0, 0, 0, 0, 1, 0, 0, 0, 25, 50, 1, 0};
    bool frameCalled = false;

    for (int frame = 0; frame < frames; ++frame) {
        // Sizes: a new input now and then (its hardware size sometimes larger), a new output.
        if (!input || random.Chance(0.1)) {
            const int w = random.Int(1, kMaxSize), h = random.Int(1, kMaxSize);
            const bool padded = random.Chance(0.3);
            const host::Image picture = RandomPicture(random, w, h);
            input = std::make_unique<host::Texture>(picture, padded ? w + random.Int(0, 16) : 0,
                                                    padded ? h + random.Int(0, 16) : 0);
            model::Image8 texels(w, h);
            texels.rgba = picture.rgba;
            const ffgl::FFGLTextureStruct d = input->Describe();
            const uint8_t zero[4] = {0, 0, 0, 0};  // what host::Texture puts around the picture
            modelInput = model::MakeTexture(texels, static_cast<int>(d.HardwareWidth),
                                            static_cast<int>(d.HardwareHeight), zero);
        }
        if (!target || random.Chance(0.1))
            target = std::make_unique<FloatTarget>(random.Int(1, kMaxSize), random.Int(1, kMaxSize));
        for (int changes = random.Chance(0.5) ? random.Int(1, 3) : 0; changes > 0; --changes) {
            const auto index = static_cast<uint32_t>(random.Int(0, 15));
            const float before = values[index];
            values[index] = RandomValue(random, index);
            ASSERT_EQ(instance->SetParameter(index, values[index]), ffgl::kSuccess);
            // Switching "Animation" on after the first frame call starts it as "Zoom Pulse".
            if (index == 10 && frameCalled && !(before >= 0.5f) && values[index] >= 0.5f) values[11] = 1.0f;
        }

        // The viewport: the whole target, a part of it, or (rarely) empty.
        int vx = 0, vy = 0, vw = target->Width(), vh = target->Height();
        if (random.Chance(0.3)) {
            vx = random.Int(0, vw - 1);
            vy = random.Int(0, vh - 1);
            vw = random.Int(1, vw - vx);
            vh = random.Int(1, vh - vy);
        }
        if (random.Chance(0.02)) (random.Chance(0.5) ? vw : vh) = 0;
        target->Clear(kSentinel[0], kSentinel[1], kSentinel[2], kSentinel[3]);
        target->Bind(vx, vy, vw, vh);

        // The host's state. What a drawn frame resets to 0 is 0 already, so it must come back equal.
        glBindFramebuffer(GL_READ_FRAMEBUFFER,
                          random.Chance(0.3) ? host.otherRead.Framebuffer() : target->Framebuffer());
        random.Chance(0.5) ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
        random.Chance(0.3) ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
        if (random.Chance(0.3)) {
            glEnable(GL_SCISSOR_TEST);
            glScissor(random.Int(0, 8), random.Int(0, 8), random.Int(1, 32), random.Int(1, 32));
        } else {
            glDisable(GL_SCISSOR_TEST);
        }
        glBindBuffer(GL_ARRAY_BUFFER, random.Chance(0.5) ? host.arrayBuffer : 0);
        for (GLenum unit = 0; unit < 3; ++unit) {
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        glActiveTexture(GL_TEXTURE0);
        glBindSampler(0, 0);
        glUseProgram(0);
        glBindVertexArray(0);
        const host::GLStateSnapshot before = host::GLStateSnapshot::Capture();

        // Now and then a frame the plugin must refuse: no input, or one with a zero size.
        ffgl::FFGLTextureStruct description = input->Describe();
        const bool refuse = random.Chance(0.02);
        if (refuse) (random.Chance(0.5) ? description.Width : description.Height) = 0;
        clock.now += RandomStepNs(random);
        const ffgl::FFResult result = robustness::ProcessFrame(*instance, description, target->Framebuffer());
        frameCalled = true;
        const host::GLStateSnapshot after = host::GLStateSnapshot::Capture();
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glBindBuffer(GL_ARRAY_BUFFER, 0);

        std::ostringstream where;
        where << "frame " << frame << " (seed " << seed << "), input " << description.Width << "x" << description.Height
              << " in " << description.HardwareWidth << "x" << description.HardwareHeight << ", target "
              << target->Width() << "x" << target->Height() << ", viewport " << vx << "," << vy << " " << vw << "x"
              << vh << ", values";
        for (float v : values) where << " " << v;

        EXPECT_EQ(result, refuse ? ffgl::kFail : ffgl::kSuccess) << where.str();
        refuse ? ++refused : ++drawn;
        emptyViewports += vw == 0 || vh == 0;
        drawnEmpty += !refuse && (vw == 0 || vh == 0);
        if (after != before && ++stateFailures <= kMaxReportedFailures)
            ADD_FAILURE() << where.str() << "\nhost GL state changed:\n" << host::Diff(before, after);

        // Inside the viewport: numbers in range, premultiplied. Outside (and for a frame that drew
        // nothing): the target exactly as cleared.
        const std::vector<float> pixels = target->ReadFloats();
        const bool drewNothing = refuse || vw == 0 || vh == 0;
        std::vector<float> inside;
        int changedOutside = 0;
        for (int y = 0; y < target->Height(); ++y)
            for (int x = 0; x < target->Width(); ++x) {
                const float* p = &pixels[(static_cast<size_t>(y) * target->Width() + x) * 4];
                if (!drewNothing && x >= vx && x < vx + vw && y >= vy && y < vy + vh)
                    inside.insert(inside.end(), p, p + 4);
                else
                    for (int ch = 0; ch < 4; ++ch) changedOutside += p[ch] != kSentinel[ch];
            }
        const robustness::PixelReport report = robustness::Inspect(inside, kTolerance);
        if ((!report.Sane() || changedOutside != 0) && ++pixelFailures <= kMaxReportedFailures)
            ADD_FAILURE() << where.str() << "\npixels: " << report.Describe() << ", " << changedOutside
                          << " channels changed outside the viewport";

        // Against the model at this frame's settings: fixed points always, every 50th frame whole.
        model::ParameterValues parameterValues;
        std::copy_n(values, parameterValues.size(), parameterValues.begin());
        const model::AnimationChoice animation = model::AnimationOf(parameterValues);
        // A frame that passed the input checks reads the clock and moves the phase on, also when
        // its viewport is empty; a refused one does neither.
        if (!refuse) {
            phase = AdvancePhase(phase, clock.now - lastReadingNs, animation.speed);
            lastReadingNs = clock.now;
        }
        if (!drewNothing) {
            const model::Settings settings = model::SettingsFromParameters(parameterValues, phase);
            const model::PreparedFrame expected(modelInput, settings, vw, vh, model::LlvmpipeOptions());
            double frameWorst = 0.0;
            int worstX = 0, worstY = 0, beyond = 0;
            // The shaders work out the geometry in 32-bit floats, the model in double. Where a
            // discrete choice (a tap exactly on the edge of a contained picture, a tap count exactly
            // on a whole number) lies within rounding of its threshold, either outcome is right: such
            // a pixel also matches when the model with its geometry moved by a hair (offsets by 1e-5,
            // the scale by a factor of 1 +- 1e-5) gives the plugin's value. Away from a threshold the
            // moved model differs from the exact one by far less than the tolerance.
            std::vector<std::unique_ptr<model::PreparedFrame>> nudged;  // made for the first pixel that needs them
            auto check = [&](int x, int y, const model::Color& want) {
                const float* got = &pixels[(static_cast<size_t>(vy + y) * target->Width() + vx + x) * 4];
                double error = ChannelError(got, want);
                if (!(error <= kModelTolerance)) {
                    if (nudged.empty())
                        for (const model::Settings& moved : Nudged(settings))
                            nudged.push_back(std::make_unique<model::PreparedFrame>(modelInput, moved, vw, vh,
                                                                                    model::LlvmpipeOptions()));
                    for (const auto& alternative : nudged) {
                        const double e = ChannelError(got, alternative->Pixel(x, y));
                        if (e <= kModelTolerance) {
                            error = e;
                            ++nudgedPixels;
                            break;
                        }
                    }
                }
                beyond += !(error <= kModelTolerance);
                if (!(error <= frameWorst)) {
                    frameWorst = error;
                    worstX = x;
                    worstY = y;
                }
                ++comparedPixels;
            };
            const bool whole = frame % kWholeFrameEvery == 0;
            if (whole) {
                const model::ImageF image = expected.Whole();
                for (int y = 0; y < vh; ++y)
                    for (int x = 0; x < vw; ++x) check(x, y, image.Pixel(x, y));
                ++comparedWhole;
            } else {
                // The corners, where the picture's and the backdrop's edges are; the centre; two more inside.
                const int points[][2] = {{0, 0},          {vw - 1, 0},          {0, vh - 1},         {vw - 1, vh - 1},
                                         {vw / 2, vh / 2}, {vw / 3, vh * 2 / 3}, {vw * 2 / 3, vh / 3}};
                for (const auto& [x, y] : points) check(x, y, expected.Pixel(x, y));
            }
            ++comparedFrames;
            if (frameWorst > worstError) {
                worstError = frameWorst;
                std::ostringstream at;
                at << "frame " << frame << " at (" << worstX << ", " << worstY << ") of the viewport";
                worstWhere = at.str();
            }
            if (beyond > 0 && ++modelFailures <= kMaxReportedFailures)
                ADD_FAILURE() << where.str() << "\n" << DescribeSettings(settings, animation) << ", phase " << phase
                              << "\n"
                              << (whole ? "whole frame" : "fixed points") << " against the model: " << beyond
                              << " pixels beyond " << kModelTolerance * 255.0 << "/255, worst "
                              << frameWorst * 255.0 << "/255 at (" << worstX << ", " << worstY
                              << ") of the viewport";
        }

        if (frame + 1 == warmUp) warmResident = robustness::ResidentBytes();
    }

    const size_t endResident = robustness::ResidentBytes();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(instance->Deinstantiate(), ffgl::kSuccess);
    instance.reset();
    input.reset();
    target.reset();
    const std::vector<std::string> leftovers = host::GLObjectCensus::Take().NewSince(census);

    std::printf(
        "soak: %d frames (%d drawn, %d refused, %d with an empty viewport) in %.1f s; %d state and %d pixel "
        "failures\n"
        "soak: resident memory %.1f MiB after %d warm-up frames, %.1f MiB at the end, peak %.1f MiB; "
        "%zu GL objects left\n"
        "soak: %d frames compared with the model (%d of them whole, %d pixels in all), worst error %.2f/255 "
        "(%s), %d failures, %d pixels matched with the geometry moved by a hair\n",
        frames, drawn, refused, emptyViewports, seconds, stateFailures, pixelFailures, MiB(warmResident), warmUp,
        MiB(endResident), MiB(robustness::PeakResidentBytes()), leftovers.size(), comparedFrames, comparedWhole,
        comparedPixels, worstError * 255.0, worstWhere.empty() ? "none" : worstWhere.c_str(), modelFailures,
        nudgedPixels);
    RecordProperty("seed", std::to_string(seed));
    RecordProperty("frames", frames);
    RecordProperty("frames_compared_with_model", comparedFrames);
    RecordProperty("worst_model_error_per_255", std::to_string(worstError * 255.0));

    EXPECT_EQ(stateFailures, 0);
    EXPECT_EQ(pixelFailures, 0);
    EXPECT_EQ(modelFailures, 0);
    EXPECT_EQ(comparedFrames, drawn - drawnEmpty) << "every frame that drew is compared with the model";
    EXPECT_TRUE(leftovers.empty()) << leftovers.size() << " GL objects of the plugin alive, the first "
                                   << leftovers.front();
    EXPECT_LE(endResident, warmResident + kMemoryMargin)
        << "resident memory grew from " << MiB(warmResident) << " MiB to " << MiB(endResident) << " MiB";
}

}  // namespace
