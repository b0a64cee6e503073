/*
 * Holds the constant parameter table and the rules for filling and changing an array of values
 * laid out like it. A row's position is its parameter index, so the rows must stay in the order of
 * ParamIndex. Values are stored as floats without limiting; whoever reads an option turns it into
 * a valid index through NearestOptionIndex.
 */
#include "params/ParamTable.h"

#include <cmath>

namespace corvane {

const std::vector<ParamDescriptor>& GetParamTable() {
    // A function-local static is built exactly once, and concurrent first callers wait for it.
    static const std::vector<ParamDescriptor> table = {
        {".1.", ParamKind::Label, 0.0f, 0.0f, 0.0f, {"Background"}},
        {"BG Blur", ParamKind::Standard, 80.0f, 0.0f, 100.0f, {}},
        {"BG Scale", ParamKind::Standard, 100.0f, 100.0f, 300.0f, {}},
        {"BG Opacity", ParamKind::Standard, 100.0f, 0.0f, 100.0f, {}},
        {"BG X", ParamKind::Standard, 0.0f, -100.0f, 100.0f, {}},
        {"BG Y", ParamKind::Standard, 0.0f, -100.0f, 100.0f, {}},
        {".2.", ParamKind::Label, 0.0f, 0.0f, 0.0f, {"Background Mode"}},
        {"BG Scale Mode", ParamKind::Option, 0.0f, 0.0f, 0.0f, {"Cover", "Stretch", "Contain"}},
        {"Auto Background", ParamKind::Boolean, 1.0f, 0.0f, 1.0f, {}},
        {".3.", ParamKind::Label, 0.0f, 0.0f, 0.0f, {"Animation"}},
        {"Animation", ParamKind::Boolean, 0.0f, 0.0f, 1.0f, {}},
        {"Anim Type", ParamKind::Option, 0.0f, 0.0f, 0.0f,
         {"Off", "Zoom Pulse", "Drift", "Pan Horizontal", "Pan Vertical", "Ken Burns", "Sway", "Spin",
          "Blur Breathe", "Breathe"}},
        {"Anim Speed", ParamKind::Standard, 25.0f, 0.0f, 100.0f, {}},
        {"Anim Amount", ParamKind::Standard, 50.0f, 0.0f, 100.0f, {}},
        {"Anim Ease", ParamKind::Option, 1.0f, 0.0f, 0.0f, {"Linear", "Sine", "Cubic", "Quint"}},
    };
    return table;
}

const ParamDescriptor& GetParamDescriptor(uint32_t index) { return GetParamTable()[index]; }

// Writes every entry, so the array may be uninitialised before the call.
void LoadParamDefaults(ParamValues& values) {
    for (int i = 0; i < kNumTableParams; ++i) values[i] = GetParamDescriptor(static_cast<uint32_t>(i)).defaultValue;
}

bool SetParamValue(ParamValues& values, uint32_t index, float value, bool framesSeen) {
    auto isOn = [](float v) { return v >= 0.5f; };  // false for a value that is not a number
    const float before = values[index];
    values[index] = value;
    // Only the step from off to on counts: 0 to 1 switches the type, while 0.6 to 1 does not, as
    // both are on. The old value is read before the store for this test.
    if (index != kParamAnimation || !framesSeen || isOn(before) || !isOn(value)) return false;
    values[kParamAnimType] = static_cast<float>(kZoomPulse);
    return true;
}

int32_t NearestOptionIndex(float value, int32_t count) {
    if (std::isnan(value)) return 0;
    // Limit while still a float, so that the conversion below is always in range.
    float nearest = std::round(value);
    // With 3 options, 1.5 rounds to 2, 7 is cut to 2 and -4 rises to 0. With no options the last
    // index is -1, and the lower limit, coming second, still answers 0.
    const float last = static_cast<float>(count - 1);
    if (nearest > last) nearest = last;
    if (!(nearest > 0.0f)) nearest = 0.0f;
    return static_cast<int32_t>(nearest);
}

}  // namespace corvane
