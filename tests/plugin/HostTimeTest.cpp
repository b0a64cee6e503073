// Hosts that set the time every frame with their own clock, and read every parameter back after
// every frame, get the frames of a host that does neither: the plugin animates by its own clock
// and reading a value changes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/Frame.h"
#include "host/HostGL.h"
#include "host/Plugin.h"
#include "support/PluginTest.h"

namespace {

constexpr uint32_t kNumHostParameters = 16;
// Ken Burns at full speed and amount, sine easing, blurred, with detection: a frame that depends
// on the animation phase in every pixel of the backdrop.
const std::vector<std::pair<uint32_t, float>> kSettings = {
    {1, 40.0f}, {8, 1.0f}, {10, 1.0f}, {11, 5.0f}, {12, 100.0f}, {13, 100.0f}, {14, 1.0f}};

// Transparent side bars, so the backdrop shows.
host::Image Barred(int width, int height) {
    host::Image picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = width / 4; x < width - width / 4; ++x) {
            uint8_t* p = picture.Pixel(x, y);
            p[0] = static_cast<uint8_t>(x * 255 / width);
            p[1] = static_cast<uint8_t>(y * 255 / height);
            p[2] = static_cast<uint8_t>((x * 7 + y * 3) % 256);
            p[3] = 255;
        }
    return picture;
}

// A host's own clock: what it sends with set time before frame `frame`.
struct HostClock {
    const char* what;
    bool floatBits;  // the seconds as float bits in the argument, as some hosts send them
    double (*seconds)(int frame);
};

const HostClock kClocks[] = {
    {"a frame clock at 60 frames per second from 1000 s, as a pointer to a double", false,
     [](int frame) { return 1000.0 + frame / 60.0; }},
    {"a transport that jumps 2.5 s a frame and loops back every 4 frames", false,
     [](int frame) { return 2.5 * (frame % 4); }},
    {"a beat clock as float bits", true, [](int frame) { return 0.5 * frame; }},
};

class HostTime : public testsupport::PluginTest {
protected:
    std::unique_ptr<host::Instance> Make() {
        auto instance = plugin->Instantiate({0, 0, 96, 54});
        EXPECT_NE(instance, nullptr);
        if (!instance) return instance;
        for (const auto& [index, value] : kSettings) EXPECT_EQ(instance->SetParameter(index, value), ffgl::kSuccess);
        return instance;
    }

    static std::vector<float> Render(host::Instance& instance, const host::Texture& input) {
        host::RenderTarget target(96, 54, host::PixelFormat::Rgba32F);
        const ffgl::FFGLTextureStruct description = input.Describe();
        EXPECT_EQ(host::RenderFrame(instance, &description, target), ffgl::kSuccess);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return target.ReadFloats();
    }

};

TEST_F(HostTime, SettingTheTimeAndReadingParametersBackChangeNoFrame) {
    // The plugin advances its animation by the system clock, by at most 0.1 s a frame. Frames at
    // least 0.1 s apart therefore advance every instance by exactly 0.1 s, so instances drawn in
    // turn agree to the bit whatever the load of the machine: the comparison is exact.
    constexpr int kFrames = 8;
    const host::Texture input(Barred(64, 48));
    auto plain = Make();
    ASSERT_NE(plain, nullptr);
    std::vector<std::unique_ptr<host::Instance>> timed;
    for (size_t i = 0; i < std::size(kClocks); ++i) {
        timed.push_back(Make());
        ASSERT_NE(timed.back(), nullptr);
    }

    std::vector<std::vector<float>> plainFrames;
    for (int frame = 0; frame < kFrames; ++frame) {
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
        plainFrames.push_back(Render(*plain, input));
        for (size_t i = 0; i < timed.size(); ++i) {
            SCOPED_TRACE(std::string(kClocks[i].what) + ", frame " + std::to_string(frame));
            double seconds = kClocks[i].seconds(frame);
            const ffgl::FFMixed time = kClocks[i].floatBits ? ffgl::MixedFromFloat(static_cast<float>(seconds))
                                                            : ffgl::MixedFromPointer(&seconds);
            EXPECT_EQ(timed[i]->Call(ffgl::kSetTime, time).UIntValue, ffgl::kSuccess);
            EXPECT_EQ(Render(*timed[i], input), plainFrames.back()) << "the frame differs from the plain host's";
            // Every parameter read back, value and display, as a host's interface does after a frame.
            for (uint32_t index = 0; index < kNumHostParameters; ++index) {
                EXPECT_EQ(timed[i]->GetParameter(index), plain->GetParameter(index)) << "parameter " << index;
                EXPECT_EQ(timed[i]->Display(index), plain->Display(index)) << "parameter " << index;
            }
        }
    }
    for (const auto& [index, value] : kSettings) EXPECT_EQ(plain->GetParameter(index), value) << index;
    EXPECT_NE(plainFrames.front(), plainFrames.back()) << "the backdrop must move, or the frames prove nothing";
}

}  // namespace
