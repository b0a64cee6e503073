// An instance's life in a real GL context: instantiation with the default push,
// parameter values and displays, the "Animation" rule, and teardown.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/Frame.h"
#include "host/GLState.h"
#include "host/Plugin.h"
#include "support/PluginTest.h"

namespace {

using ffgl::MixedFromPointer;
using ffgl::MixedFromUInt;

constexpr ffgl::FFGLViewportStruct kViewport{0, 0, 64, 64};
// The position in the array is the parameter index. Index 15, the about label, is left out because
// it stores nothing and reads 0. The values are small whole numbers that a float holds exactly, so
// the tests can compare them with plain equality.
const float kDefaults[15] = {0, 80, 100, 100, 0, 0, 0, 0, 1, 0, 0, 0, 25, 50, 1};

class InstanceTest : public testsupport::PluginTest {
protected:
    // Uses EXPECT rather than ASSERT because a fatal assertion in gtest needs a function that
    // returns void. The result can therefore be null, and a caller must check it before use.
    std::unique_ptr<host::Instance> Make() {
        auto instance = plugin->Instantiate(kViewport);
        EXPECT_NE(instance, nullptr);
        return instance;
    }
    // A frame the plugin refuses for lack of an input: it still counts as the first frame call.
    static void RefusedFrame(host::Instance& instance) {
        // Value-initialised, so the frame carries no input texture and its numbers are zero.
        ffgl::ProcessOpenGLStruct frame{};
        EXPECT_EQ(instance.ProcessOpenGL(&frame), ffgl::kFail);
    }
};

// Lives at namespace scope because the callback is a plain function pointer with no argument for
// user data. A test that counts entries must clear it first.
std::vector<std::string> logged;
void FFGL_CALL RecordLog(const char* message) { logged.emplace_back(message); }

TEST_F(InstanceTest, EachConstructedInstanceLogsItsCreationToTheHost) {
    ASSERT_TRUE(plugin->Library().SetLogCallback(RecordLog));
    EXPECT_EQ(plugin->Deinitialise(), ffgl::kSuccess);  // the prototype goes ...
    // Drops whatever was logged up to here, so that only the constructions that follow are
    // counted.
    logged.clear();
    EXPECT_EQ(plugin->Initialise(), ffgl::kSuccess);  // ... and is made anew
    auto instance = Make();
    ASSERT_NE(instance, nullptr);
    // One line comes from the prototype that Initialise builds, the other from the instance that
    // Make asks for.
    EXPECT_EQ(logged, (std::vector<std::string>{"Created Corvane Backdrop effect", "Created Corvane Backdrop effect"}));
    // The callback goes before the third construction, so the count must stay at two.
    plugin->Library().SetLogCallback(nullptr);
    auto unheard = Make();
    EXPECT_EQ(logged.size(), 2u) << "without a callback, messages are dropped";
}

TEST_F(InstanceTest, DefaultsSurviveTheDefaultPushAndValuesReadBack) {
    auto instance = Make();
    ASSERT_NE(instance, nullptr);
    for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(instance->GetParameter(i), kDefaults[i]) << "index " << i;
    EXPECT_EQ(instance->GetParameter(15), 0.0f);

    // 250 lies beyond the upper end of this parameter, which is 100, yet it is accepted and read
    // back unchanged.
    EXPECT_EQ(instance->SetParameter(1, 250.0f), ffgl::kSuccess);
    EXPECT_EQ(instance->GetParameter(1), 250.0f) << "stored raw, limited only per frame";
    EXPECT_EQ(instance->SetParameter(0, 3.0f), ffgl::kSuccess);
    EXPECT_EQ(instance->GetParameter(0), 3.0f) << "a label stores like any other";
    EXPECT_EQ(instance->SetParameter(15, 5.0f), ffgl::kSuccess);
    EXPECT_EQ(instance->GetParameter(15), 0.0f) << "the about label stores nothing";
    // 16 is the first index past the end. The largest 32-bit value would also expose an index
    // check that wraps round.
    EXPECT_EQ(instance->SetParameter(16, 1.0f), ffgl::kFail);
    EXPECT_EQ(instance->SetParameter(0xFFFFFFFFu, 1.0f), ffgl::kFail);
    EXPECT_EQ(instance->GetParameter(16), 0.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(instance->SetParameter(2, nan), ffgl::kSuccess);
    // NaN is not equal to itself, so an equality check would fail even when the value was stored
    // correctly.
    EXPECT_TRUE(std::isnan(instance->GetParameter(2)));
}

TEST_F(InstanceTest, DisplayTexts) {
    auto instance = Make();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->Display(1).value_or("<null>"), "") << "standard parameters show no text";
    EXPECT_EQ(instance->Display(12).value_or("<null>"), "");
    EXPECT_EQ(instance->Display(8).value_or("<null>"), "1.000000");
    EXPECT_EQ(instance->Display(0).value_or("<null>"), "0.000000");
    EXPECT_EQ(instance->Display(15).value_or("<null>"), "0.000000");
    instance->SetParameter(7, 2.0f);
    EXPECT_EQ(instance->Display(7).value_or("<null>"), "2.000000");
    // With six decimals this number needs 31 digits, a point and 6 more digits, 38 characters in
    // all, so the text has to be cut short.
    instance->SetParameter(7, 1e30f);
    EXPECT_LE(instance->Display(7).value_or("").size(), 16u) << "a display never overruns its buffer";
}

// The rule fires when parameter 10 goes from below 0.5, or from NaN, to 0.5 or more once a frame
// call has been made. It then sets parameter 11 to 1 and queues one event. So 0.4 to 0.5 fires,
// while 0.6 to 1 was already on and does not.
TEST_F(InstanceTest, SwitchingAnimationOnAfterTheFirstFrameStartsZoomPulse) {
    struct Case {
        const char* what;
        bool frameFirst;
        // The first two are values of parameter 10; typeBefore is what parameter 11 holds until
        // the rule changes it.
        float before, after, typeBefore;
        bool triggers;
    } cases[] = {
        {"before any frame", false, 0.0f, 1.0f, 0.0f, false},
        {"0 to 1", true, 0.0f, 1.0f, 0.0f, true},
        {"from Spin", true, 0.0f, 1.0f, 7.0f, true},
        {"0.4 to 0.5", true, 0.4f, 0.5f, 3.0f, true},
        {"0.6 to 1", true, 0.6f, 1.0f, 3.0f, false},
        {"1 to 1", true, 1.0f, 1.0f, 3.0f, false},
        {"0 to NaN", true, 0.0f, std::numeric_limits<float>::quiet_NaN(), 3.0f, false},
        {"NaN to 1", true, std::numeric_limits<float>::quiet_NaN(), 1.0f, 3.0f, true},
        {"1 to 0", true, 1.0f, 0.0f, 3.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a new instance, because a frame call made for one case would still count
        // in the next.
        auto instance = Make();
        ASSERT_NE(instance, nullptr);
        // The starting values go in before the frame call, while the rule cannot fire yet. After
        // it, the "1 to 1" row would trigger the rule during its own preparation.
        instance->SetParameter(10, c.before);
        instance->SetParameter(11, c.typeBefore);
        if (c.frameFirst) RefusedFrame(*instance);
        const auto none = instance->Events();
        ASSERT_TRUE(none.has_value());
        EXPECT_TRUE(none->empty());

        EXPECT_EQ(instance->SetParameter(10, c.after), ffgl::kSuccess);
        const auto events = instance->Events();
        ASSERT_TRUE(events.has_value());
        if (c.triggers) {
            EXPECT_EQ(instance->GetParameter(11), 1.0f);
            ASSERT_EQ(events->size(), 1u);
            // The event names the type, which the plugin changed by itself, and not the switch the
            // host has just set.
            EXPECT_EQ((*events)[0].index, 11u);
            EXPECT_EQ((*events)[0].flags, ffgl::kEventValue);
        } else {
            EXPECT_EQ(instance->GetParameter(11), c.typeBefore);
            EXPECT_TRUE(events->empty());
        }
        const auto again = instance->Events();
        ASSERT_TRUE(again.has_value());
        EXPECT_TRUE(again->empty()) << "collected events are cleared";
    }
}

TEST_F(InstanceTest, EventsHonourTheCapacityTheHostGives) {
    auto instance = Make();
    ASSERT_NE(instance, nullptr);
    RefusedFrame(*instance);
    instance->SetParameter(10, 1.0f);
    // Starts with a null array and a count of 0, which makes the first call a pure question.
    ffgl::GetParamEventsStruct query{};
    ASSERT_EQ(instance->Call(ffgl::kGetParameterEvents, MixedFromPointer(&query)).UIntValue, ffgl::kSuccess);
    EXPECT_EQ(query.numEvents, 1u) << "a null array asks how many are pending";
    ffgl::ParamEventStruct slot{};
    query.events = &slot;
    // The count works both ways: going in it is the room in the array, coming out it is the number
    // of events written.
    query.numEvents = 0;
    ASSERT_EQ(instance->Call(ffgl::kGetParameterEvents, MixedFromPointer(&query)).UIntValue, ffgl::kSuccess);
    EXPECT_EQ(query.numEvents, 0u) << "no room, nothing written or cleared";
    // The event is still delivered now, which shows that neither earlier call removed it from the
    // queue.
    query.numEvents = 1;
    ASSERT_EQ(instance->Call(ffgl::kGetParameterEvents, MixedFromPointer(&query)).UIntValue, ffgl::kSuccess);
    EXPECT_EQ(query.numEvents, 1u);
    EXPECT_EQ(slot.ParameterNumber, 11u);
}

TEST_F(InstanceTest, NullStructuresAndHostHabitsAreSurvived) {
    auto instance = Make();
    ASSERT_NE(instance, nullptr);
    const ffgl::FFMixed null = MixedFromPointer(nullptr);
    // These codes expect a pointer to a structure, so null must be refused before anything is
    // read.
    for (uint32_t code : {uint32_t(ffgl::kSetParameter), uint32_t(ffgl::kGetParameterEvents),
                          uint32_t(ffgl::kResize), uint32_t(ffgl::kGetParameterElementValue)})
        EXPECT_EQ(instance->Call(code, null).UIntValue, ffgl::kFail) << "code " << code;
    // This code answers with a pointer, so its failure is null and not kFail.
    EXPECT_EQ(instance->Call(ffgl::kGetParameterElementName, null).PointerValue, nullptr);
    EXPECT_EQ(instance->ProcessOpenGL(nullptr), ffgl::kFail);

    // Set time and sample rate sent as float bits, codes 50 and 51 with a plain index.
    EXPECT_EQ(instance->Call(ffgl::kSetTime, ffgl::MixedFromFloat(12.5f)).UIntValue, ffgl::kSuccess);
    EXPECT_EQ(instance->Call(ffgl::kSetSampleRate, MixedFromUInt(48000)).UIntValue, ffgl::kSuccess);
    EXPECT_EQ(instance->Call(50, MixedFromUInt(2)).UIntValue, ffgl::kFail);
    EXPECT_EQ(instance->Call(51, MixedFromUInt(2)).UIntValue, ffgl::kFail);
    EXPECT_EQ(instance->Call(ffgl::kGetInputStatus, MixedFromUInt(0)).UIntValue, 1u);
    // The plugin takes one input, so index 1 is already out of range.
    EXPECT_EQ(instance->Call(ffgl::kGetInputStatus, MixedFromUInt(1)).UIntValue, ffgl::kFail);
    // The instance is still alive at this point, so initialising again must be accepted alongside
    // it.
    EXPECT_EQ(plugin->Initialise(), ffgl::kSuccess) << "initialise again after instantiation";
}

TEST_F(InstanceTest, TeardownLeavesNoGLObjectBehind) {
    const auto before = host::GLObjectCensus::Take();
    {
        auto instance = Make();
        ASSERT_NE(instance, nullptr);
        // Without this check the comparisons below would also pass if set-up had created nothing.
        EXPECT_FALSE(host::GLObjectCensus::Take().NewSince(before).empty()) << "set-up made its objects";
        // A frame with detection and blur makes the size-dependent textures too.
        host::Image picture(32, 16);
        // No parameter is set, so the frame runs with the defaults, BG Blur at 80 and Auto
        // Background at 1.
        for (auto& byte : picture.rgba) byte = 200;
        host::Texture input(picture);
        host::RenderTarget target(48, 40);
        const auto description = input.Describe();
        EXPECT_EQ(host::RenderFrame(*instance, &description, target), ffgl::kSuccess);
        // Called while the input and target still exist, so the census afterwards can tell the
        // plugin's objects from the test's own three.
        EXPECT_EQ(instance->Deinstantiate(), ffgl::kSuccess);
        const auto after = host::GLObjectCensus::Take();
        EXPECT_EQ(after.NewSince(before).size(), 3u) << "only the test's input and target (texture, framebuffer) remain";
    }
    // The input and target were destroyed at the end of the block, so the count must be back where
    // it began.
    EXPECT_TRUE(host::GLObjectCensus::Take().NewSince(before).empty());
}

TEST_F(InstanceTest, AFailedSetUpLeavesNothingAndFailsTheInstantiation) {
    std::string error;
    auto faulty = host::Plugin::Load(testsupport::kFaultyPluginPath, error);
    ASSERT_NE(faulty, nullptr) << error;
    // Taken after loading, so that only what the failed instantiation creates can show up as new.
    const auto before = host::GLObjectCensus::Take();
    ffgl::FFMixed answer{};
    // Standard output is captured only around the instantiation, because the shader error is
    // looked for in the printed text.
    testing::internal::CaptureStdout();
    EXPECT_EQ(faulty->Instantiate(kViewport, &answer), nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer.UIntValue, ffgl::kFail);
    // Reads the same answer as a pointer: a 32-bit failure code widened with its sign would fill
    // the upper half with ones.
    EXPECT_EQ(answer.PointerValue, reinterpret_cast<void*>(uintptr_t{0xFFFFFFFFu})) << "upper half zero";
    EXPECT_NE(printed.find("Fragment Shader error: "), std::string::npos) << printed;
    // In a debug context the broken shader's compile errors are messages too, the expected ones.
    const std::vector<std::string> messages = testsupport::TakeDebugMessages();
    if (testsupport::RequestedContext().debug) {
        EXPECT_FALSE(messages.empty()) << "the compile errors";
    }
    // Any message that does not come from the shader compiler fails the test, in a debug context
    // or not.
    for (const std::string& message : messages)
        EXPECT_NE(message.find("from shader compiler"), std::string::npos) << message;
    const auto leftovers = host::GLObjectCensus::Take().NewSince(before);
    // gtest evaluates the streamed part only when the assertion fails, so front() is never called
    // on an empty list.
    EXPECT_TRUE(leftovers.empty()) << leftovers.front();
}

}  // namespace
