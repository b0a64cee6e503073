// The frame driver with the clock in the test's hand: input checks, the interval
// limit, the phase and its wrap. The effect class is driven directly, in a real
// GL context, so that each frame also renders.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "ffgl/GLLoader.h"
#include "host/Frame.h"
#include "plugin/CorvaneBackdrop.h"
#include "support/TestContext.h"

namespace corvane {
namespace {

// Nanoseconds. A file-level variable, since the effect takes the clock as a plain function that
// can carry no state of its own.
int64_t fakeNowNs = 0;
int64_t FakeClock() { return fakeNowNs; }
constexpr int64_t kSecond = 1000000000;

class FrameDriver : public testsupport::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        ASSERT_TRUE(ffgl::gl::LoadGLFunctions());
        // Set before the effect is constructed, because the first frame's interval is measured
        // from construction. Starting at 1000 s leaves room for the test that turns the clock back
        // by 10 s.
        fakeNowNs = 1000 * kSecond;
        effect = std::make_unique<CorvaneBackdrop>(FakeClock);
        const ffgl::FFGLViewportStruct viewport{0, 0, 16, 16};
        ASSERT_EQ(effect->InitGL(&viewport), ffgl::kSuccess);
        input = std::make_unique<host::Texture>(host::Image(8, 8));
        description = input->Describe();
        target = std::make_unique<host::RenderTarget>(16, 16);
        target->Bind();
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped at a failed assertion, possibly before the effect
        // was made.
        if (effect) effect->DeInitGL();
    }

    // A null texture still gives an array of one entry, whose first entry is null: one of the
    // inputs ProcessOpenGL must refuse.
    ffgl::FFResult Frame(ffgl::FFGLTextureStruct* texture) {
        ffgl::FFGLTextureStruct* inputs[] = {texture};
        ffgl::ProcessOpenGLStruct frame{1, inputs, target->Framebuffer()};
        return effect->ProcessOpenGL(&frame);
    }
    // The cast drops the fraction of a nanosecond: 1/60 s becomes 16666666 ns. At 0.125 cycles per
    // second that error is under 1e-10 cycles, well inside the tests' tolerance of 1e-9. A
    // negative value turns the clock back.
    ffgl::FFResult DrawnFrameAfter(double seconds) {
        fakeNowNs += static_cast<int64_t>(seconds * 1e9);
        return Frame(&description);
    }
    void SetSpeed(float speed) { effect->SetFloatParameter(kParamAnimSpeed, speed); }

    std::unique_ptr<CorvaneBackdrop> effect;
    std::unique_ptr<host::Texture> input;
    std::unique_ptr<host::RenderTarget> target;
    ffgl::FFGLTextureStruct description{};
};

TEST_F(FrameDriver, RefusedFramesCountAsCalledButKeepTheClock) {
    // Copies of a description that draws, each with one size set to 0, so a refusal can only come
    // from that field.
    ffgl::FFGLTextureStruct noWidth = description;
    noWidth.Width = 0;
    ffgl::FFGLTextureStruct noHeight = description;
    noHeight.Height = 0;
    ffgl::ProcessOpenGLStruct noInputs{0, nullptr, 0};
    ffgl::ProcessOpenGLStruct nullArray{1, nullptr, 0};
    ffgl::FFGLTextureStruct* nullEntry[] = {nullptr};
    ffgl::ProcessOpenGLStruct nullFirst{1, nullEntry, 0};
    ffgl::FFGLTextureStruct* widthless[] = {&noWidth};
    ffgl::ProcessOpenGLStruct zeroWidth{1, widthless, 0};
    ffgl::FFGLTextureStruct* heightless[] = {&noHeight};
    ffgl::ProcessOpenGLStruct zeroHeight{1, heightless, 0};
    struct Case {
        const char* what;
        ffgl::ProcessOpenGLStruct* frame;
    } cases[] = {{"no inputs", &noInputs},       {"null array", &nullArray},   {"null first entry", &nullFirst},
                 {"width 0", &zeroWidth},        {"height 0", &zeroHeight},    {"null structure", nullptr}};

    // Neither the starting phase nor a whole number, so both a reset and an advance would show.
    // 0.25 is exact in binary, which allows the exact comparison below.
    effect->SetAnimPhase(0.25);
    const int64_t clockBefore = effect->LastClockNs();
    for (const Case& c : cases) {
        // Time passes before each call; with a still clock, a refused frame that stored the time
        // would go unnoticed.
        fakeNowNs += kSecond;
        EXPECT_EQ(effect->ProcessOpenGL(c.frame), ffgl::kFail) << c.what;
        EXPECT_TRUE(effect->FrameProcessed()) << c.what;
        EXPECT_EQ(effect->AnimPhase(), 0.25) << c.what;
        EXPECT_EQ(effect->LastClockNs(), clockBefore) << c.what;
    }
}

TEST_F(FrameDriver, PhaseFollowsTheClockWithinTheIntervalLimit) {
    SetSpeed(25.0f);  // 0.125 cycles per second
    // No time has passed since construction, so this frame draws but leaves the phase at 0.
    ASSERT_EQ(DrawnFrameAfter(0.0), ffgl::kSuccess);
    const double start = effect->AnimPhase();
    EXPECT_EQ(start, 0.0);
    ASSERT_EQ(DrawnFrameAfter(1.0 / 60.0), ffgl::kSuccess);
    EXPECT_NEAR(effect->AnimPhase() - start, 0.125 / 60.0, 1e-9);

    SetSpeed(100.0f);  // 0.5 cycles per second; a 5-second gap counts as 0.1 s
    const double before = effect->AnimPhase();
    ASSERT_EQ(DrawnFrameAfter(5.0), ffgl::kSuccess);
    // 0.1 s at 0.5 cycles per second is 0.05; the whole 5 seconds would have added 2.5.
    EXPECT_NEAR(effect->AnimPhase() - before, 0.05, 1e-9);
}

TEST_F(FrameDriver, FirstFrameMeasuresFromConstructionAndIsLimited) {
    SetSpeed(100.0f);
    ASSERT_EQ(DrawnFrameAfter(30.0), ffgl::kSuccess);
    // The 30 seconds since construction count as 0.1 s, giving 0.05 cycles. A first frame that
    // only started the clock would leave the phase at 0.
    EXPECT_NEAR(effect->AnimPhase(), 0.05, 1e-9);
}

TEST_F(FrameDriver, RefusedFramesBetweenDrawnFramesDoNotShortenThePause) {
    SetSpeed(100.0f);
    ASSERT_EQ(DrawnFrameAfter(0.01), ffgl::kSuccess);
    const double before = effect->AnimPhase();
    for (int i = 0; i < 10; ++i) {
        // Ten steps of 0.1 s make one second in which nothing is drawn.
        fakeNowNs += kSecond / 10;
        EXPECT_EQ(Frame(nullptr), ffgl::kFail);
    }
    ASSERT_EQ(DrawnFrameAfter(0.01), ffgl::kSuccess);  // 1.01 s since the last drawn frame
    // The pause of 1.01 s is limited to 0.1 s, hence 0.05. Had the refused frames moved the stored
    // clock, only the last 0.01 s would count and the phase would grow by 0.005.
    EXPECT_NEAR(effect->AnimPhase() - before, 0.05, 1e-9);
}

TEST_F(FrameDriver, SpeedZeroHoldsThePhase) {
    SetSpeed(0.0f);
    effect->SetAnimPhase(0.3);
    ASSERT_EQ(DrawnFrameAfter(0.05), ffgl::kSuccess);
    // Exact comparison: adding a zero step must give back the very same double.
    EXPECT_EQ(effect->AnimPhase(), 0.3);
}

TEST_F(FrameDriver, PhaseWrapsAt1024AndKeepsItsSignWhenTheClockGoesBack) {
    SetSpeed(100.0f);
    effect->SetAnimPhase(1023.999);
    ASSERT_EQ(DrawnFrameAfter(0.004), ffgl::kSuccess);
    // 0.004 s at 0.5 cycles per second adds 0.002, so 1023.999 becomes 1024.001 and wraps to
    // 0.001.
    EXPECT_NEAR(effect->AnimPhase(), 0.001, 1e-9);

    effect->SetAnimPhase(0.3);
    ASSERT_EQ(DrawnFrameAfter(-10.0), ffgl::kSuccess) << "no lower limit on the interval";
    // -10 s at 0.5 cycles per second is -5 cycles, and 0.3 - 5 = -4.7. The limit works upwards
    // only, and the wrap does not lift a negative phase into 0..1024.
    EXPECT_NEAR(effect->AnimPhase(), -4.7, 1e-9);
}

}  // namespace
}  // namespace corvane
