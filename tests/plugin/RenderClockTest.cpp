// Frame times: every FFGL host gets an effect that follows the system clock (and ignores the
// host's own time); a program that renders clips offline gives an instance a clock of its own
// through the render-clock export, and then the same moments give the same frames.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/Frame.h"
#include "host/Plugin.h"
#include "plugin/RenderClock.h"
#include "support/PluginTest.h"

namespace {

constexpr int kSize = 48;

// Parameter indices as the host sees them.
constexpr uint32_t kBgBlur = 1, kAnimation = 10, kAnimType = 11, kAnimSpeed = 12, kAnimAmount = 13;
constexpr float kSpin = 7.0f;

// An opaque cross on a transparent square: a spinning, unblurred backdrop shows in the corners.
host::Image Cross() {
    host::Image picture(kSize, kSize);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const bool arm = std::abs(x - kSize / 2) < 6 || std::abs(y - kSize / 2) < 6;
            uint8_t* p = picture.Pixel(x, y);
            p[0] = static_cast<uint8_t>(x * 5);
            p[1] = static_cast<uint8_t>(y * 5);
            p[2] = 128;
            p[3] = 255;
            if (!arm) p[0] = p[1] = p[2] = p[3] = 0;
        }
    }
    return picture;
}

struct TestClock {
    int64_t now = 0;
    static int64_t Read(void* clock) { return static_cast<TestClock*>(clock)->now; }
};

class RenderClockTest : public testsupport::PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        if (HasFatalFailure()) return;
        useRenderClock = reinterpret_cast<CorvaneUseRenderClockFn>(plugin->Library().Symbol("CorvaneUseRenderClock"));
        ASSERT_NE(useRenderClock, nullptr) << "the binary does not export its render clock";
    }

    // A fast, unblurred spin: one turn every two seconds.
    std::unique_ptr<host::Instance> Spinning() {
        auto instance = plugin->Instantiate({0, 0, kSize, kSize});
        EXPECT_NE(instance, nullptr);
        for (auto [index, value] : {std::pair{kBgBlur, 0.0f}, {kAnimation, 1.0f}, {kAnimType, kSpin},
                                    {kAnimSpeed, 100.0f}, {kAnimAmount, 100.0f}}) {
            EXPECT_EQ(instance->SetParameter(index, value), ffgl::kSuccess);
        }
        return instance;
    }

    host::Image Frame(host::Instance& instance) {
        const ffgl::FFGLTextureStruct input = texture.Describe();
        EXPECT_EQ(host::RenderFrame(instance, &input, target), ffgl::kSuccess);
        return target.Read();
    }

    CorvaneUseRenderClockFn useRenderClock = nullptr;
    host::Texture texture{host::Premultiply(Cross())};
    host::RenderTarget target{kSize, kSize};
};

TEST_F(RenderClockTest, HostsGetAnEffectThatFollowsTheSystemClockAndIgnoresTheirTime) {
    EXPECT_EQ(plugin->Capability(ffgl::kCapSetTime), 0u) << "set time must stay unsupported";
    auto instance = Spinning();
    const host::Image first = Frame(*instance);
    // A host's own time, sent as a pointer to seconds, changes nothing.
    double hostTime = 1000.0;
    EXPECT_EQ(instance->Call(ffgl::kSetTime, ffgl::MixedFromPointer(&hostTime)).UIntValue, ffgl::kSuccess);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // 0.03 turns of the system clock
    const host::Image later = Frame(*instance);
    EXPECT_NE(first.rgba, later.rgba) << "the backdrop did not move with the system clock";
}

TEST_F(RenderClockTest, AnInstanceWithItsOwnClockShowsTheSameFrameForTheSameMoment) {
    TestClock clockA, clockB;
    auto a = Spinning();
    auto b = Spinning();
    ASSERT_EQ(useRenderClock(a->Id(), &TestClock::Read, &clockA), ffgl::kSuccess);
    ASSERT_EQ(useRenderClock(b->Id(), &TestClock::Read, &clockB), ffgl::kSuccess);

    const host::Image a0 = Frame(*a);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // wall time passes, the clock does not
    EXPECT_EQ(Frame(*a).rgba, a0.rgba) << "the frame followed the system clock";

    // The same moments, reached in other steps, give the same frames.
    clockA.now = 50'000'000;
    const host::Image a50 = Frame(*a);
    EXPECT_NE(a50.rgba, a0.rgba);
    Frame(*b);
    clockB.now = 20'000'000;
    Frame(*b);
    clockB.now = 50'000'000;
    EXPECT_EQ(Frame(*b).rgba, a50.rgba);

    // Without a clock the instance follows the system clock again.
    ASSERT_EQ(useRenderClock(a->Id(), nullptr, nullptr), ffgl::kSuccess);
    const host::Image before = Frame(*a);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_NE(Frame(*a).rgba, before.rgba);
}

TEST_F(RenderClockTest, ANullInstanceIsRefused) {
    TestClock clock;
    EXPECT_EQ(useRenderClock(nullptr, &TestClock::Read, &clock), ffgl::kFail);
}

}  // namespace
