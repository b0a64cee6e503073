// The parameter table as the host sees it: registered through the FFGL plugin manager. Kept apart
// from the table, which the tools' own renderer links without the FFGL side.
#include "ffgl/FFGLPluginManager.h"
#include "params/ParamTable.h"

namespace corvane {

void RegisterParams(ffgl::CFFGLPluginManager& plugin) {
    for (uint32_t i = 0; i < kNumTableParams; ++i) {
        const ParamDescriptor& row = GetParamDescriptor(i);
        const auto numOptions = static_cast<uint32_t>(row.options.size());
        switch (row.kind) {
            case ParamKind::Label:
            case ParamKind::Option:
                plugin.SetOptionParamInfo(i, row.name, numOptions, row.defaultValue);
                for (uint32_t j = 0; j < numOptions; ++j)
                    plugin.SetParamElementInfo(i, j, row.options[j], static_cast<float>(j));
                break;
            case ParamKind::Standard:
                plugin.SetParamInfo(i, row.name, ffgl::kTypeStandard, row.defaultValue);
                // Registration clamps a standard default into 0..1; the host should see it in the
                // parameter's own range.
                if (auto* record = plugin.FindParamInfo(i)) record->defaultValue = row.defaultValue;
                plugin.SetParamRange(i, row.minValue, row.maxValue);
                break;
            case ParamKind::Boolean:
                plugin.SetParamInfo(i, row.name, ffgl::kTypeBoolean, row.defaultValue >= 0.5f ? 1.0f : 0.0f);
                break;
        }
    }
    plugin.SetOptionParamInfo(kParamAbout, ".about.version.", 1, 0.0f);
    plugin.SetParamElementInfo(kParamAbout, 0, "v1.2", 0.0f);
}

}  // namespace corvane
