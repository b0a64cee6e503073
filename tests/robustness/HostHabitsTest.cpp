// Habits of real hosts that the plugin has to survive: metadata before initialise, initialise
// sent again and again, values sent as float bits where a pointer is documented, extension codes
// with a plain index, many instances alive at once, and instances made and torn down in a loop.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/GLState.h"
#include "host/HostGL.h"
#include "robustness/RobustnessSupport.h"
#include "support/TestContext.h"

namespace {

using ffgl::FFMixed;
using robustness::FloatTarget;

constexpr ffgl::FFGLViewportStruct kViewport{0, 0, 64, 48};
constexpr float kTolerance = 1e-3f;  // half-float blur targets round the backdrop slightly
constexpr uint32_t kNumHostParameters = 16;
constexpr uint32_t kOpacity = 3, kBgX = 4, kAnimation = 10, kAnimSpeed = 12;

// The low word as given, the upper half full of garbage: hosts that set only the 32-bit member.
FFMixed WithGarbageAbove(uint32_t low) {
    FFMixed value{};
    value.PointerValue = reinterpret_cast<void*>((uint64_t{0xDEADBEEFu} << 32) | low);
    return value;
}

uint32_t FloatBits(float value) { return ffgl::MixedFromFloat(value).UIntValue; }

uint64_t Word(FFMixed answer) { return reinterpret_cast<uint64_t>(answer.PointerValue); }

// Everything a parameter listing holds, flattened for comparison.
std::vector<std::string> Listing(const host::Plugin& plugin) {
    std::vector<std::string> rows;
    for (const host::ParameterDescription& p : plugin.DescribeParameters()) {
        std::string row = std::to_string(p.index) + " " + p.name + " type " + std::to_string(p.type) + " default " +
                          std::to_string(p.defaultValue);
        if (p.range) row += " range " + std::to_string(p.range->min) + ".." + std::to_string(p.range->max);
        for (const auto& e : p.elements) row += " [" + e.name + "=" + std::to_string(e.value) + "]";
        rows.push_back(row);
    }
    return rows;
}

class HostHabits : public testsupport::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        plugin = robustness::LoadPlugin();
        ASSERT_NE(plugin, nullptr);
        input = std::make_unique<host::Texture>(robustness::BarredPicture(40, 30));
    }
    void TearDown() override {
        input.reset();
        plugin.reset();
    }

    std::unique_ptr<host::Instance> Make() {
        auto instance = plugin->Instantiate(kViewport);
        EXPECT_NE(instance, nullptr);
        if (instance) instance->SetParameter(kAnimSpeed, 0.0f);  // frames then depend on settings alone
        return instance;
    }

    // One frame of the test picture into a fresh float target; the pixels it wrote.
    std::vector<float> Render(host::Instance& instance, int width = 64, int height = 48) {
        FloatTarget target(width, height);
        target.Bind();
        EXPECT_EQ(robustness::ProcessFrame(instance, input->Describe(), target.Framebuffer()), ffgl::kSuccess);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return target.ReadFloats();
    }

    std::unique_ptr<host::Plugin> plugin;
    std::unique_ptr<host::Texture> input;
};

TEST_F(HostHabits, MetadataBeforeInitialiseAnswersAsAfterIt) {
    // Code 2 drops the prototype, so the queries below meet a library that was never initialised.
    ASSERT_EQ(plugin->Deinitialise(), ffgl::kSuccess);
    const auto info = plugin->Info();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, "Corvane Backdrop");
    EXPECT_TRUE(plugin->ExtendedInfo().has_value());
    EXPECT_EQ(plugin->NumParameters(), kNumHostParameters);
    const std::vector<std::string> before = Listing(*plugin);
    ASSERT_EQ(before.size(), kNumHostParameters);
    const uint32_t minInputs = plugin->Capability(ffgl::kCapMinInputFrames);

    ASSERT_EQ(plugin->Deinitialise(), ffgl::kSuccess);
    ASSERT_EQ(plugin->Initialise(), ffgl::kSuccess);
    EXPECT_EQ(Listing(*plugin), before);
    EXPECT_EQ(plugin->Capability(ffgl::kCapMinInputFrames), minInputs);
}

TEST_F(HostHabits, InitialiseOncePerInstanceEvenAfterInstantiation) {
    std::vector<std::unique_ptr<host::Instance>> instances;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(plugin->Initialise(), ffgl::kSuccess);
        instances.push_back(Make());
        ASSERT_NE(instances.back(), nullptr);
        ASSERT_EQ(plugin->Initialise(), ffgl::kSuccess) << "initialise after instantiation";
        instances.back()->SetParameter(kBgX, 10.0f * static_cast<float>(i));
    }
    EXPECT_EQ(plugin->NumParameters(), kNumHostParameters);
    std::vector<std::vector<float>> pictures;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(instances[i]->GetParameter(kBgX), 10.0f * static_cast<float>(i)) << "instance " << i;
        pictures.push_back(Render(*instances[i]));
        const robustness::PixelReport report = robustness::Inspect(pictures.back(), kTolerance);
        EXPECT_TRUE(report.Sane()) << report.Describe();
    }
    EXPECT_NE(pictures[0], pictures[1]) << "each instance draws its own backdrop position";
    EXPECT_NE(pictures[1], pictures[2]);
    // A host that deinitialises before it deletes its instances: they still draw and go cleanly.
    ASSERT_EQ(plugin->Deinitialise(), ffgl::kSuccess);
    EXPECT_EQ(Render(*instances[2]), pictures[2]);
    for (auto& instance : instances) EXPECT_EQ(instance->Deinstantiate(), ffgl::kSuccess);
    EXPECT_NE(Make(), nullptr) << "instantiation after deinitialise makes the prototype again";
}

TEST_F(HostHabits, TimeAndSampleRateSentAsFloatBitsAreNeverDereferenced) {
    auto instance = Make();
    ASSERT_NE(instance, nullptr);
    const std::vector<float> reference = Render(*instance);
    double seconds = 12.5;
    const struct {
        const char* what;
        uint32_t code;
        FFMixed input;
    } calls[] = {
        {"time as float bits", ffgl::kSetTime, ffgl::MixedFromFloat(12.5f)},
        {"time as float bits, garbage above", ffgl::kSetTime, WithGarbageAbove(FloatBits(12.5f))},
        {"time as a pointer to a double", ffgl::kSetTime, ffgl::MixedFromPointer(&seconds)},
        {"sample rate as float bits", ffgl::kSetSampleRate, ffgl::MixedFromFloat(48000.0f)},
        {"sample rate as an integer, garbage above", ffgl::kSetSampleRate, WithGarbageAbove(44100)},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.what);
        const FFMixed answer = instance->Call(call.code, call.input);
        EXPECT_EQ(Word(answer), ffgl::kSuccess);
    }
    EXPECT_EQ(Render(*instance), reference) << "host time and sample rate change nothing in the picture";
}

TEST_F(HostHabits, ExtensionCodesWithAPlainIndexAnswerFailure) {
    auto instance = Make();
    ASSERT_NE(instance, nullptr);
    const std::vector<float> reference = Render(*instance);
    // 50 and 51 are sent by some hosts with an index where a structure is documented; the other
    // extension codes are not implemented either. None may read its input.
    const uint32_t codes[] = {32, 37, 42, 43, 44, 47, 48, 49, 50, 51};
    const FFMixed inputs[] = {ffgl::MixedFromUInt(0), ffgl::MixedFromUInt(3), ffgl::MixedFromUInt(0xFFFFFFFFu),
                              WithGarbageAbove(2)};
    for (uint32_t code : codes)
        for (const FFMixed& input : inputs) {
            SCOPED_TRACE("code " + std::to_string(code) + " input " + std::to_string(Word(input)));
            EXPECT_EQ(Word(instance->Call(code, input)), ffgl::kFail) << "with the instance";
            EXPECT_EQ(Word(plugin->Call(code, input)), ffgl::kFail) << "without an instance";
        }
    EXPECT_EQ(Render(*instance), reference);
}

TEST_F(HostHabits, InputCountCapabilitiesAnswerExactlyOne) {
    ASSERT_EQ(plugin->Deinitialise(), ffgl::kSuccess);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "before initialise" : "after initialise");
        for (uint32_t capability : {uint32_t(ffgl::kCapMinInputFrames), uint32_t(ffgl::kCapMaxInputFrames)}) {
            EXPECT_EQ(Word(plugin->Call(ffgl::kGetPluginCaps, ffgl::MixedFromUInt(capability))), 1u)
                << "capability " << capability << ", the whole 64-bit answer";
            EXPECT_EQ(Word(plugin->Call(ffgl::kGetPluginCaps, WithGarbageAbove(capability))), 1u)
                << "capability " << capability << " sent with garbage above";
        }
        ASSERT_EQ(plugin->Initialise(), ffgl::kSuccess);
    }
}

TEST_F(HostHabits, ThirtyTwoInstancesEachDrawWithTheirOwnSettings) {
    constexpr int kInstances = 32;
    auto opacityOf = [](int i) { return 100.0f * static_cast<float>(i) / (kInstances - 1); };

    // The expected picture of each opacity, from one instance on its own.
    std::vector<std::vector<float>> expected;
    {
        auto single = Make();
        ASSERT_NE(single, nullptr);
        for (int i = 0; i < kInstances; ++i) {
            single->SetParameter(kOpacity, opacityOf(i));
            expected.push_back(Render(*single));
        }
    }
    for (int i = 1; i < kInstances; ++i) {
        ASSERT_LT(robustness::Inspect(expected[i - 1], 0.0f).alphaSum, robustness::Inspect(expected[i], 0.0f).alphaSum)
            << "more backdrop opacity covers more of the transparent bars (opacity " << opacityOf(i) << ")";
    }

    std::vector<std::unique_ptr<host::Instance>> instances;
    for (int i = 0; i < kInstances; ++i) {
        instances.push_back(Make());
        ASSERT_NE(instances.back(), nullptr) << "instance " << i;
        instances.back()->SetParameter(kOpacity, opacityOf(i));
    }
    // In turn, several rounds, from both ends, as a host with many layers draws them.
    for (int round = 0; round < 3; ++round)
        for (int k = 0; k < kInstances; ++k) {
            const int i = round % 2 == 0 ? k : kInstances - 1 - k;
            SCOPED_TRACE("round " + std::to_string(round) + ", instance " + std::to_string(i));
            EXPECT_EQ(instances[i]->GetParameter(kOpacity), opacityOf(i));
            EXPECT_EQ(Render(*instances[i]), expected[i]);
        }
}

TEST_F(HostHabits, AnInstanceMadeAndTornDownAThousandTimesLeavesNothing) {
    FloatTarget target(24, 16);
    const host::GLObjectCensus before = host::GLObjectCensus::Take();
    for (int cycle = 0; cycle < 1000; ++cycle) {
        auto instance = plugin->Instantiate(kViewport);
        ASSERT_NE(instance, nullptr) << "cycle " << cycle;
        instance->SetParameter(kAnimation, static_cast<float>(cycle % 2));
        if (cycle % 50 == 0) {  // now and then a frame too, so the size-dependent textures exist
            target.Bind();
            ASSERT_EQ(robustness::ProcessFrame(*instance, input->Describe(), target.Framebuffer()), ffgl::kSuccess);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
        ASSERT_EQ(instance->Deinstantiate(), ffgl::kSuccess) << "cycle " << cycle;
    }
    const std::vector<std::string> added = host::GLObjectCensus::Take().NewSince(before);
    EXPECT_TRUE(added.empty()) << added.size() << " GL objects left behind, the first " << added.front();
}

}  // namespace
