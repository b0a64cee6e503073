/*
 * Drives the host's plugin wrappers against a hand-written plugin whose answers are known in
 * advance. Loading is tested first, with a missing file and a library without an entry point. The
 * fixture then loads and initialises the fake for each test and deinitialises it afterwards. Tests
 * go through global queries, parameter descriptions, an instance's life and events, and finally
 * frames drawn into a target. Instances are locals of the test bodies, so they are gone before the
 * plugin is deinitialised.
 */
#include <string>
#include <vector>

#include "support/TestContext.h"
#include "host/Frame.h"
#include "host/GLState.h"
#include "host/HostGL.h"
#include "host/Plugin.h"

namespace testsupport {
namespace {

using ffgl::kFail;
using ffgl::kSuccess;

// Loading the bare library and loading the plugin must fail with the same text, and it must
// contain both the path and the reason.
TEST(PluginLibraryTest, LoadFailuresExplainThemselves) {
    struct Case {
        std::string path;
        std::string expected;  // part of the error text
    };
    const Case cases[] = {
        {"/nonexistent/plugin.so", "No such file"},
        {NO_PLUGMAIN_PATH, "does not export plugMain"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(host::PluginLibrary::Load(c.path, error), nullptr) << c.path;
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;

        std::string pluginError;
        EXPECT_EQ(host::Plugin::Load(c.path, pluginError), nullptr) << c.path;
        EXPECT_EQ(pluginError, error);
    }
}

// Gives each test a loaded and initialised fake plugin on top of the GL context.
class FakePluginTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        std::string error;
        plugin = host::Plugin::Load(FAKE_PLUGIN_PATH, error);
        // A fatal failure in SetUp skips the test body, so the tests can use `plugin` without
        // checking it.
        ASSERT_NE(plugin, nullptr) << error;
        ASSERT_EQ(plugin->Initialise(), kSuccess);
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when there may be no plugin to shut down.
        if (plugin) {
            EXPECT_EQ(plugin->Deinitialise(), kSuccess);
        }
    }

    // Looks the counter up by name in the loaded library. A missing symbol gives -1, which matches
    // no expected count.
    int LiveInstances() const {
        auto live = reinterpret_cast<int (*)()>(plugin->Library().Symbol("FakeLiveInstances"));
        return live ? live() : -1;
    }

    std::unique_ptr<host::Plugin> plugin;
};

TEST_F(FakePluginTest, GlobalInformation) {
    const auto info = plugin->Info();
    ASSERT_TRUE(info);
    // Both strings fill their fields without a terminator; a strlen copy would run on.
    EXPECT_EQ(info->uniqueId, "FAKE");
    EXPECT_EQ(info->name, "Sixteen Chars !!");
    EXPECT_EQ(info->raw.APIMajorVersion, 2u);
    EXPECT_EQ(info->raw.APIMinorVersion, 1u);
    EXPECT_EQ(info->raw.PluginType, static_cast<uint32_t>(ffgl::kSource));

    const auto extended = plugin->ExtendedInfo();
    ASSERT_TRUE(extended);
    EXPECT_EQ(extended->majorVersion, 1u);
    EXPECT_EQ(extended->minorVersion, 7u);
    EXPECT_EQ(extended->description, "Clears to a colour");
    EXPECT_EQ(extended->about, "Test double");

    EXPECT_EQ(plugin->Capability(ffgl::kCapMaxInputFrames), 1u);
    // The fake answers 0 for each capability other than the maximum number of inputs.
    EXPECT_EQ(plugin->Capability(ffgl::kCapMinInputFrames), 0u);
    EXPECT_FALSE(plugin->ShortName());  // the fake answers failure
}

TEST_F(FakePluginTest, DescribeParametersCollectsEveryQuery) {
    const auto parameters = plugin->DescribeParameters();
    ASSERT_EQ(parameters.size(), 4u);
    struct Expected {
        const char* name;
        uint32_t type;
        float defaultValue;
        float min, max;
        // Elements are expected for the option alone. The fake answers a count of 1 for Red and
        // Green, yet their descriptions must hold none.
        size_t elements;
    };
    const Expected expected[] = {
        {"Red", ffgl::kTypeRed, 0.25f, 0.0f, 1.0f, 0},
        {"Green", ffgl::kTypeStandard, 0.5f, -2.0f, 3.0f, 0},
        {"Mode", ffgl::kTypeOption, 0.5f, 0.0f, 1.0f, 3},
        {"Opaque", ffgl::kTypeBoolean, 1.0f, 0.0f, 1.0f, 0},
    };
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].name);
        const host::ParameterDescription& p = parameters[i];
        EXPECT_EQ(p.index, i);
        EXPECT_EQ(p.name, expected[i].name);
        EXPECT_EQ(p.type, expected[i].type);
        // The numbers in the table are exact in binary, so they must come through the plugin
        // interface unchanged.
        EXPECT_EQ(p.defaultValue, expected[i].defaultValue);
        EXPECT_FALSE(p.defaultText);
        ASSERT_TRUE(p.range);
        EXPECT_EQ(p.range->min, expected[i].min);
        EXPECT_EQ(p.range->max, expected[i].max);
        EXPECT_EQ(p.elements.size(), expected[i].elements);
    }
    // Asserted before the elements are indexed below, since a short list would be read past its
    // end.
    ASSERT_EQ(parameters[2].elements.size(), 3u);
    EXPECT_EQ(parameters[2].elements[2].name, "High");
    EXPECT_EQ(parameters[2].elements[2].value, 1.0f);
    EXPECT_EQ(parameters[2].elements[1].name, "Mid");
    EXPECT_EQ(parameters[2].elements[1].value, 0.5f);
    EXPECT_STREQ(host::ParameterTypeName(parameters[2].type), "option");
}

TEST_F(FakePluginTest, FailedQueriesComeBackEmpty) {
    // There are four parameters, so index 4 is the first one out of range.
    EXPECT_FALSE(plugin->ParameterName(4));
    // A type is a plain number with no empty state, so the failure code itself comes back.
    EXPECT_EQ(plugin->ParameterType(4), kFail);
    EXPECT_FALSE(plugin->Range(4));
    // The first query asks for a fourth element of Mode, which has three; the next asks for an
    // element of Red, which has none.
    EXPECT_FALSE(plugin->ElementName(2, 3));
    EXPECT_FALSE(plugin->ElementName(0, 0));
    EXPECT_EQ(plugin->NumElements(3), 0u);
}

TEST_F(FakePluginTest, InstanceLifecycle) {
    ffgl::FFMixed answer{};
    // The fake refuses a viewport of zero size. The wrapper turns that into null and still passes
    // the raw answer out.
    EXPECT_EQ(plugin->Instantiate({0, 0, 0, 0}, &answer), nullptr);
    EXPECT_EQ(answer.UIntValue, kFail);

    // The callback must be a plain function pointer, so its lambda cannot capture and needs a
    // static to write to. It is cleared in case the test runs more than once in a process.
    static std::vector<std::string> logged;
    logged.clear();
    ASSERT_TRUE(plugin->Library().SetLogCallback([](const char* message) { logged.emplace_back(message); }));
    {
        auto instance = plugin->Instantiate({0, 0, 8, 6}, &answer);
        ASSERT_NE(instance, nullptr);
        // The raw answer to a successful instantiation is the instance ID.
        EXPECT_EQ(instance->Id(), answer.PointerValue);
        EXPECT_EQ(LiveInstances(), 1);
        EXPECT_EQ(logged, std::vector<std::string>{"instantiated 8x6"});

        EXPECT_EQ(instance->GetParameter(1), 0.5f);
        EXPECT_EQ(instance->SetParameter(1, 2.5f), kSuccess);
        // A refused set changes no value and raises no event, as the checks below confirm.
        EXPECT_EQ(instance->SetParameter(9, 1.0f), kFail);
        EXPECT_EQ(instance->GetParameter(1), 2.5f);
        EXPECT_EQ(instance->Display(1), "2.50");
        EXPECT_FALSE(instance->Display(9));

        EXPECT_EQ(instance->SetParameter(3, 0.0f), kSuccess);
        const auto events = instance->Events();
        ASSERT_TRUE(events);
        // Three sets have succeeded by now only if 9 were valid; in fact two did, on parameters 1
        // and 3. Setting 3 also flags the visibility of 1, so parameter 1 carries both flags in
        // one event and 3 carries one.
        ASSERT_EQ(events->size(), 2u);
        EXPECT_EQ((*events)[0].index, 1u);
        EXPECT_EQ((*events)[0].flags, uint64_t{ffgl::kEventValue | ffgl::kEventVisibility});
        EXPECT_EQ((*events)[1].index, 3u);
        EXPECT_EQ((*events)[1].flags, uint64_t{ffgl::kEventValue});
        // Reading the events used them up, so a second poll succeeds with an empty list.
        const auto drained = instance->Events();
        ASSERT_TRUE(drained);
        EXPECT_TRUE(drained->empty());
    }
    EXPECT_EQ(LiveInstances(), 0);  // the destructor deinstantiated it

    auto instance = plugin->Instantiate({0, 0, 4, 4});
    ASSERT_NE(instance, nullptr);
    // Released by hand this time; the count shows that the plugin saw the call.
    EXPECT_EQ(instance->Deinstantiate(), kSuccess);
    EXPECT_EQ(LiveInstances(), 0);
    EXPECT_EQ(instance->Deinstantiate(), kFail);  // nothing left to release
    // The library keeps the pointer it was given, so the callback is withdrawn before the test
    // ends.
    plugin->Library().SetLogCallback(nullptr);
}

TEST_F(FakePluginTest, RenderFrameDrawsIntoTheViewportOfTheTarget) {
    auto instance = plugin->Instantiate({0, 0, 8, 6});
    ASSERT_NE(instance, nullptr);
    // Colour channels chosen as multiples of 1/255 so the framebuffer holds them exactly.
    ASSERT_EQ(instance->SetParameter(0, 51.0f / 255.0f), kSuccess);
    ASSERT_EQ(instance->SetParameter(1, 153.0f / 255.0f), kSuccess);
    // The third parameter is the blue channel. Alpha is not set and keeps its default of 1, so the
    // expected pixel is 51, 153, 255, 255.
    ASSERT_EQ(instance->SetParameter(2, 1.0f), kSuccess);

    host::RenderTarget target(8, 6);
    target.Clear(0.0f, 0.0f, 0.0f, 0.0f);
    host::Image picture(2, 2);
    // A picture smaller than its texture, as the fake allows; its content does not matter, because
    // the fake does not sample it.
    host::Texture input(picture, 4, 4);
    const ffgl::FFGLTextureStruct inputDescription = input.Describe();

    // Start from another framebuffer and viewport: RenderFrame must set up both itself.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, 1, 1);
    // The rectangle differs from the viewport given at instantiation, so the frame must follow the
    // one passed here.
    ASSERT_EQ(host::RenderFrame(*instance, &inputDescription, target, 3, 1, 4, 2), kSuccess);
    const host::Image output = target.Read();
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Four columns from 3 and two rows from 1: x from 3 to 6, y 1 and 2. The other pixels
            // keep the transparent clear.
            const bool inViewport = x >= 3 && x < 7 && y >= 1 && y < 3;
            const uint8_t* p = output.Pixel(x, y);
            const std::vector<int> expected = inViewport ? std::vector<int>{51, 153, 255, 255}
                                                         : std::vector<int>{0, 0, 0, 0};
            EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), expected) << "pixel " << x << "," << y;
        }
    }

    // A frame leaves the state RenderFrame set up untouched and no objects behind.
    const auto objectsBefore = host::GLObjectCensus::Take();
    // One frame has already been drawn with the same arguments, so the setup RenderFrame does
    // itself is in both snapshots and cannot appear as a difference.
    const auto stateBefore = host::GLStateSnapshot::Capture();
    ASSERT_EQ(host::RenderFrame(*instance, &inputDescription, target, 3, 1, 4, 2), kSuccess);
    const auto stateAfter = host::GLStateSnapshot::Capture();
    EXPECT_EQ(stateBefore, stateAfter) << host::Diff(stateBefore, stateAfter);
    EXPECT_TRUE(host::GLObjectCensus::Take().NewSince(objectsBefore).empty());

    // Without an input the plugin is still given the target; a bogus input is refused by the fake.
    EXPECT_EQ(host::RenderFrame(*instance, target, 0, 0, 8, 6), kSuccess);
    ffgl::FFGLTextureStruct bogus = inputDescription;
    bogus.Handle = 0;
    // The handle of 0 is not a texture, and the plugin's failure code must come back through
    // RenderFrame.
    EXPECT_EQ(host::RenderFrame(*instance, &bogus, target), kFail);
    // Unbinds the target before it is destroyed; the error check then covers all GL calls of the
    // test.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
}  // namespace testsupport
