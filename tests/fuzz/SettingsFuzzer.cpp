// libFuzzer target: the settings a user writes for the tools, read as the tools read them. Each
// input is the text of a preset file (a JSON object or NAME=VALUE lines) and also one --set value
// as a shell hands it over (newlines and all). Every setting that resolves must be a value the
// parameter takes, and must read back to the same value from the text the tools write for it
// (--save-preset and the preview's command line); a refusal must be a usage failure with a message.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/Plugin.h"
#include "tests/fuzz/NoChildren.h"
#include "tools/common/effect/ParameterSettings.h"
#include "tools/common/effect/Presets.h"
#include "tools/common/system/Failure.h"

namespace {

using namespace corvanecli;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "corvane_fuzz_settings: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

host::ParameterDescription Parameter(uint32_t index, const char* name, uint32_t type, float low, float high,
                                     std::vector<const char*> elements = {}) {
    host::ParameterDescription parameter;
    parameter.index = index;
    parameter.name = name;
    parameter.type = type;
    if (type == ffgl::kTypeStandard || type == ffgl::kTypeBoolean) parameter.range = ffgl::RangeStruct{low, high};
    for (size_t i = 0; i < elements.size(); ++i)
        parameter.elements.push_back({elements[i], static_cast<float>(i)});
    return parameter;
}

// The parameters as the plugin describes them to a host, with a text and a file parameter as
// other plugins have them (the settings code takes every type).
const std::vector<host::ParameterDescription>& Parameters() {
    static const std::vector<host::ParameterDescription> parameters = {
        Parameter(0, ".1.", ffgl::kTypeOption, 0, 0, {"Background"}),
        Parameter(1, "BG Blur", ffgl::kTypeStandard, 0, 100),
        Parameter(2, "BG Scale", ffgl::kTypeStandard, 100, 300),
        Parameter(3, "BG Opacity", ffgl::kTypeStandard, 0, 100),
        Parameter(4, "BG X", ffgl::kTypeStandard, -100, 100),
        Parameter(5, "BG Y", ffgl::kTypeStandard, -100, 100),
        Parameter(6, ".2.", ffgl::kTypeOption, 0, 0, {"Background Mode"}),
        Parameter(7, "BG Scale Mode", ffgl::kTypeOption, 0, 0, {"Cover", "Stretch", "Contain"}),
        Parameter(8, "Auto Background", ffgl::kTypeBoolean, 0, 1),
        Parameter(9, ".3.", ffgl::kTypeOption, 0, 0, {"Animation"}),
        Parameter(10, "Animation", ffgl::kTypeBoolean, 0, 1),
        Parameter(11, "Anim Type", ffgl::kTypeOption, 0, 0,
                  {"Off", "Zoom Pulse", "Drift", "Pan Horizontal", "Pan Vertical", "Ken Burns", "Sway", "Spin",
                   "Blur Breathe", "Breathe"}),
        Parameter(12, "Anim Speed", ffgl::kTypeStandard, 0, 100),
        Parameter(13, "Anim Amount", ffgl::kTypeStandard, 0, 100),
        Parameter(14, "Anim Ease", ffgl::kTypeOption, 0, 0, {"Linear", "Sine", "Cubic", "Quint"}),
        Parameter(15, ".about.version.", ffgl::kTypeOption, 0, 0, {"v1.2"}),
        Parameter(16, "Caption", ffgl::kTypeText, 0, 0),
        Parameter(17, "Overlay File", ffgl::kTypeFile, 0, 0),
        Parameter(18, "Wide", ffgl::kTypeStandard, -3.0e38f, 3.0e38f),
    };
    return parameters;
}

const host::ParameterDescription& Described(uint32_t index) {
    for (const auto& parameter : Parameters())
        if (parameter.index == index) return parameter;
    Fail("a setting names parameter " + std::to_string(index) + ", which does not exist");
}

// A resolved setting holds a value its parameter takes, and reads back from the text written for it.
void CheckSetting(const std::string& assignment, const ParameterSetting& setting) {
    const host::ParameterDescription& parameter = Described(setting.index);
    if (setting.name != parameter.name) Fail("'" + assignment + "' resolved to the name " + setting.name);
    if (parameter.type == ffgl::kTypeText || parameter.type == ffgl::kTypeFile) {
        if (!setting.text) Fail("'" + assignment + "' gave a text parameter no text");
        return;
    }
    if (setting.text) Fail("'" + assignment + "' gave a number parameter a text");
    if (!std::isfinite(setting.value)) Fail("'" + assignment + "' resolved to a value that is not finite");
    if (parameter.range && (setting.value < parameter.range->min || setting.value > parameter.range->max))
        Fail("'" + assignment + "' resolved to " + ExactNumberText(setting.value) + ", outside the range");
    if (parameter.type == ffgl::kTypeOption && !ChoiceName(parameter, setting.value))
        Fail("'" + assignment + "' resolved to " + ExactNumberText(setting.value) + ", which is no choice");

    const std::string written = AssignmentText(parameter, setting.value);
    const ResolveResult again = ResolveSetting(written, Parameters());
    if (!again.setting) Fail("'" + written + "' (written for '" + assignment + "') is refused: " + again.error);
    // A switch is written as on or off: what it reads back as is what the plugin makes of the value.
    const bool same = parameter.type == ffgl::kTypeBoolean ? (again.setting->value >= 0.5f) == (setting.value >= 0.5f)
                                                           : again.setting->value == setting.value;
    if (again.setting->index != setting.index || !same || !again.warning.empty())
        Fail("'" + written + "' (written for '" + assignment + "') reads back as " +
             ExactNumberText(again.setting->value) + " " + again.warning);
    const std::string number = ExactNumberText(setting.value);
    if (std::strtof(number.c_str(), nullptr) != setting.value)
        Fail(number + " does not read back as the float it was written for");
}

void Resolve(const std::string& assignment) {
    const ResolveResult result = ResolveSetting(assignment, Parameters());
    if (result.setting) {
        CheckSetting(assignment, *result.setting);
    } else if (result.error.empty()) {
        Fail("'" + assignment + "' is refused without a message");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    std::vector<std::string> assignments;
    try {
        assignments = ParsePreset(text, "fuzz.preset");
    } catch (const Failure& failure) {
        if (failure.exitCode != kUsageFailure || std::string(failure.what()).empty())
            Fail(std::string("a preset is refused as if the run failed: ") + failure.what());
    }
    for (const std::string& assignment : assignments) Resolve(assignment);
    Resolve(text);  // the same bytes as one --set value
    return 0;
}
