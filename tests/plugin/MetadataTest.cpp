// What a host learns about the plugin before and without GL: information,
// parameters, capabilities, and the answers to codes it sends carelessly.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/Plugin.h"
#include "support/PluginPaths.h"

namespace {

using ffgl::FFMixed;
using ffgl::MixedFromPointer;
using ffgl::MixedFromUInt;

// Builds on the plain gtest fixture, so no GL context is set up. One loaded plugin serves the
// whole suite and its state carries over. Only the first test calls Initialise, so the others have
// to hold whether or not it has run.
class Metadata : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        // release() hands ownership to the static raw pointer, and TearDownTestSuite must delete
        // it.
        plugin = host::Plugin::Load(testsupport::kPluginPath, error).release();
        ASSERT_NE(plugin, nullptr) << error;
    }
    static void TearDownTestSuite() {
        delete plugin;
        plugin = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so no test follows a null plugin.
    void SetUp() override { ASSERT_NE(plugin, nullptr); }
    static host::Plugin* plugin;
};
// A static member that is not inline needs this one definition outside the class.
host::Plugin* Metadata::plugin = nullptr;

TEST_F(Metadata, InfoAndExtendedInfo) {
    const auto info = plugin->Info();  // before initialise, as some hosts ask
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->raw.APIMajorVersion, 2u);
    EXPECT_EQ(info->raw.APIMinorVersion, 1u);
    // The identifier is four characters, compared by length and not as a terminated string.
    EXPECT_EQ(std::memcmp(info->raw.PluginUniqueID, "CRVN", 4), 0);
    // The name is exactly 16 characters long, so the comparison covers all of it without relying
    // on a terminating zero.
    EXPECT_EQ(std::memcmp(info->raw.PluginName, "Corvane Backdrop", 16), 0);
    EXPECT_EQ(info->raw.PluginType, ffgl::kEffect);

    const auto extended = plugin->ExtendedInfo();
    ASSERT_TRUE(extended.has_value());
    EXPECT_EQ(extended->majorVersion, 1u);
    EXPECT_EQ(extended->minorVersion, 1u);
    EXPECT_EQ(extended->description,
              "One source, one effect: sharp picture over its own blurred, full-screen backdrop.");
    EXPECT_NE(extended->about.find("1.2"), std::string::npos) << extended->about;
    // Asks with the raw code to reach the structure itself; a size of 0 and a null block together
    // mean that no extra data is attached.
    const auto* raw = static_cast<const ffgl::PluginExtendedInfoStruct*>(
        plugin->Call(ffgl::kGetExtendedInfo, MixedFromUInt(0)).PointerValue);
    EXPECT_EQ(raw->FreeFrameExtendedDataSize, 0u);
    EXPECT_EQ(raw->FreeFrameExtendedDataBlock, nullptr);

    EXPECT_EQ(plugin->Initialise(), ffgl::kSuccess);
    // The second call comes with no Deinitialise in between and must succeed as well.
    EXPECT_EQ(plugin->Initialise(), ffgl::kSuccess) << "hosts initialise once per instance";
}

TEST_F(Metadata, SixteenParametersAsTheHostSeesThem) {
    struct Expected {
        const char* name;
        uint32_t type;
        float defaultValue;
        // Options report 0 to 1 however many elements they have: Anim Type has element values 0 to
        // 9 and still gives a maximum of 1.
        float min, max;
        std::vector<const char*> elements;
    };
    // The row number is the parameter index, so the order of the rows is part of what is tested.
    const Expected expected[] = {
        {".1.", ffgl::kTypeOption, 0, 0, 1, {"Background"}},
        {"BG Blur", ffgl::kTypeStandard, 80, 0, 100, {}},
        {"BG Scale", ffgl::kTypeStandard, 100, 100, 300, {}},
        {"BG Opacity", ffgl::kTypeStandard, 100, 0, 100, {}},
        {"BG X", ffgl::kTypeStandard, 0, -100, 100, {}},
        {"BG Y", ffgl::kTypeStandard, 0, -100, 100, {}},
        {".2.", ffgl::kTypeOption, 0, 0, 1, {"Background Mode"}},
        {"BG Scale Mode", ffgl::kTypeOption, 0, 0, 1, {"Cover", "Stretch", "Contain"}},
        {"Auto Background", ffgl::kTypeBoolean, 1, 0, 1, {}},
        {".3.", ffgl::kTypeOption, 0, 0, 1, {"Animation"}},
        {"Animation", ffgl::kTypeBoolean, 0, 0, 1, {}},
        {"Anim Type", ffgl::kTypeOption, 0, 0, 1,
         {"Off", "Zoom Pulse", "Drift", "Pan Horizontal", "Pan Vertical", "Ken Burns", "Sway", "Spin", "Blur Breathe",
          "Breathe"}},
        {"Anim Speed", ffgl::kTypeStandard, 25, 0, 100, {}},
        {"Anim Amount", ffgl::kTypeStandard, 50, 0, 100, {}},
        {"Anim Ease", ffgl::kTypeOption, 1, 0, 1, {"Linear", "Sine", "Cubic", "Quint"}},
        {".about.version.", ffgl::kTypeOption, 0, 0, 1, {"v1.2"}},
    };
    // Fatal, so a wrong count ends the test before the loop asks about each index.
    ASSERT_EQ(plugin->NumParameters(), 16u);
    for (uint32_t i = 0; i < 16; ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(testing::Message() << "parameter " << i << " " << e.name);
        EXPECT_EQ(plugin->ParameterName(i).value_or("<null>"), e.name);
        EXPECT_EQ(plugin->ParameterType(i), e.type);
        EXPECT_EQ(plugin->ParameterDefault(i), e.defaultValue);
        const auto range = plugin->Range(i);
        ASSERT_TRUE(range.has_value());
        EXPECT_EQ(range->min, e.min);
        EXPECT_EQ(range->max, e.max);
        // Options count their elements, booleans have 0 and standard parameters 1. Anim Type
        // therefore gives 10, Animation 0 and BG Blur 1.
        const uint32_t numElements = e.type == ffgl::kTypeOption ? static_cast<uint32_t>(e.elements.size())
                                     : e.type == ffgl::kTypeBoolean ? 0u
                                                                    : 1u;
        EXPECT_EQ(plugin->NumElements(i), numElements);
        // Runs over the names in the table, so it is skipped for booleans and for standard
        // parameters, even though the latter report one element.
        for (uint32_t j = 0; j < e.elements.size(); ++j) {
            EXPECT_EQ(plugin->ElementName(i, j).value_or("<null>"), e.elements[j]);
            // An element's value is its own position, so "Contain", third in its list, has the
            // value 2.
            EXPECT_EQ(plugin->ElementValue(i, j), static_cast<float>(j));
        }
        // Asks one past the last name. Where the table lists no elements this is index 0, so the
        // single element of a standard parameter has no name either.
        EXPECT_FALSE(plugin->ElementName(i, static_cast<uint32_t>(e.elements.size())).has_value());
        EXPECT_EQ(plugin->Call(ffgl::kGetParameterVisibility, MixedFromUInt(i)).UIntValue, 1u);
    }
    // 16 is the first index past the end. Each query fails in its own form: no name, kFail as the
    // type, no range.
    EXPECT_FALSE(plugin->ParameterName(16).has_value());
    EXPECT_EQ(plugin->ParameterType(16), ffgl::kFail);
    EXPECT_FALSE(plugin->Range(16).has_value());
}

TEST_F(Metadata, CapabilitiesAndInputs) {
    struct Case {
        // For the two input-frame capabilities the answer is a number of inputs, and a minimum and
        // maximum of 1 mean exactly one. The codes given as bare numbers must answer 0, not kFail.
        uint32_t capability, answer;
    } cases[] = {{ffgl::kCapSetTime, 0},   {ffgl::kCapMinInputFrames, 1}, {ffgl::kCapMaxInputFrames, 1},
                 {ffgl::kCapTopLeftTextureOrientation, 0}, {0, 0}, {4, 0}, {15, 0}, {12345, 0}};
    for (const Case& c : cases) EXPECT_EQ(plugin->Capability(c.capability), c.answer) << c.capability;
}

TEST_F(Metadata, CarelessInputsAnswerFailureWithoutReadingThem) {
    // Pointers the plugin must not follow: null, or a plain number where a structure is expected.
    const FFMixed null = MixedFromPointer(nullptr);
    // Used as an address, 3 would point at no structure, so following it would most likely crash
    // the test instead of failing a comparison.
    const FFMixed plainIndex = MixedFromUInt(3);
    // Each row pairs a code with the input sent along with it; the text only labels a failure.
    struct Case {
        const char* what;
        uint32_t code;
        FFMixed input;
    } cases[] = {
        {"FFGL 1 initialise", ffgl::kInitialiseV1, null},
        {"retired 3", ffgl::kProcessFrameRetired, null},
        {"retired 11", ffgl::kInstantiateRetired, null},
        {"retired 12", ffgl::kDeinstantiateRetired, null},
        {"retired 14", ffgl::kProcessFrameCopyRetired, null},
        {"range, null", ffgl::kGetRange, null},
        {"element value, null", ffgl::kGetParameterElementValue, null},
        {"instantiate, null viewport", ffgl::kInstantiateGL, null},
        {"code 50, plain index", 50, plainIndex},
        {"code 51, plain index", 51, plainIndex},
        {"unknown code", 999, plainIndex},
        {"per-instance code without instance", ffgl::kSetParameter, null},
        {"process without instance", ffgl::kProcessOpenGL, null},
    };
    for (const Case& c : cases) {
        // No instance is passed, so the per-instance codes have nothing to act on and must fail.
        const FFMixed answer = plugin->Call(c.code, c.input);
        EXPECT_EQ(answer.UIntValue, ffgl::kFail) << c.what;
    }
    // Kept out of the table because this code answers with a pointer, where failure is null and
    // not kFail.
    EXPECT_EQ(plugin->Call(ffgl::kGetParameterElementName, null).PointerValue, nullptr);
}

}  // namespace
