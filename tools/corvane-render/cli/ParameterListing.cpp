/*
 * Describes the plugin's parameters as a text table for people or as a JSON array for scripts.
 * Both forms walk the same descriptions, skip the host-only ones and look up a unit and a note by
 * parameter name in one fixed table. The table form needs two passes, the first to measure the
 * columns and the second to print. Nothing is kept between calls.
 */
#include "tools/corvane-render/cli/ParameterListing.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "tools/common/effect/ParameterSettings.h"

namespace corvanecli {

namespace {

// What the plugin's numbers mean, which FFGL has no field for.
struct Meaning {
    // Has to equal the plugin's parameter name exactly; a renamed parameter is still listed, but
    // loses its unit and note.
    const char* name;
    const char* unit;
    const char* note;
};

// Worked values: BG Blur at 100 on an output 1080 high is 108 pixels, and BG X at 50 on an output
// 1920 wide moves the backdrop 480 pixels, half of 960.
constexpr Meaning kMeanings[] = {
    {"BG Blur", "%", "blur of the backdrop; 100 is a tenth of the output height"},
    {"BG Scale", "%", "zoom of the backdrop on top of its fit"},
    {"BG Opacity", "%", "strength of the backdrop under the picture"},
    {"BG X", "%", "backdrop moved right, in % of half the output width"},
    {"BG Y", "%", "backdrop moved up, in % of half the output height"},
    {"BG Scale Mode", "", "how the backdrop fits the output"},
    {"Auto Background", "", "build the backdrop from the picture's opaque part only"},
    {"Animation", "", "the backdrop moves by itself"},
    {"Anim Type", "", "the motion (switching Animation on picks Zoom Pulse)"},
    {"Anim Speed", "%", "100 is one cycle every 2 seconds, 25 one every 8"},
    {"Anim Amount", "%", "strength of the motion; Sway turns up to 20 degrees"},
    {"Anim Ease", "", "the curve of the motion"},
};

// Returns null for a name without an entry, so callers test the result before using it. The
// pointer leads into the constant table and stays valid for the whole run.
const Meaning* MeaningOf(const std::string& name) {
    for (const Meaning& meaning : kMeanings) {
        if (name == meaning.name) return &meaning;
    }
    return nullptr;
}

// These words are the "kind" values in the JSON, so scripts may depend on them. Types not named
// here count as numbers.
std::string Kind(const host::ParameterDescription& p) {
    if (p.type == ffgl::kTypeBoolean) return "switch";
    if (p.type == ffgl::kTypeOption) return "choice";
    if (p.type == ffgl::kTypeText || p.type == ffgl::kTypeFile) return "text";
    return "number";
}

// A text default is taken first and quoted, which keeps an empty one visible as "". Otherwise the
// unit follows the value without a space, as in 40%.
std::string DefaultText(const host::ParameterDescription& p) {
    if (p.defaultText) return "\"" + *p.defaultText + "\"";
    const Meaning* meaning = MeaningOf(p.name);
    return ValueText(p, p.defaultValue) + (meaning ? meaning->unit : "");
}

// Switches and choices are settled before the range is looked at, so a range on one of them is not
// shown.
std::string Values(const host::ParameterDescription& p) {
    if (p.type == ffgl::kTypeBoolean) return "on, off";
    if (p.type == ffgl::kTypeOption) return ChoiceList(p);
    if (p.range) {
        const Meaning* meaning = MeaningOf(p.name);
        // The test for an empty unit avoids a trailing space, which would also count towards the
        // column width.
        return ValueText(p, p.range->min) + " to " + ValueText(p, p.range->max) +
               (meaning && *meaning->unit ? std::string(" ") + meaning->unit : "");
    }
    return "text";
}

}  // namespace

std::string ListParameters(const std::vector<host::ParameterDescription>& parameters) {
    // Start at the lengths of the headings "name" and "values", so the columns are never narrower
    // than those.
    size_t nameWidth = 4, valuesWidth = 6;
    int hidden = 0;
    for (const auto& p : parameters) {
        if (IsHostOnly(p)) continue;
        nameWidth = std::max(nameWidth, p.name.size());
        // Choices are left out of the measure because a long list of them would stretch the column
        // for every row.
        if (p.type != ffgl::kTypeOption) valuesWidth = std::max(valuesWidth, Values(p).size());
    }
    std::ostringstream out;
    char line[1024];
    std::snprintf(line, sizeof line, "%-*s  %-*s  %-9s  %s\n", static_cast<int>(nameWidth), "name",
                  static_cast<int>(valuesWidth), "values", "default", "meaning");
    out << line;
    for (const auto& p : parameters) {
        if (IsHostOnly(p)) {
            // Counted in this pass only; the measuring pass skips the same rows without counting,
            // or each would count twice.
            ++hidden;
            continue;
        }
        const Meaning* meaning = MeaningOf(p.name);
        const std::string note = meaning ? meaning->note : "";
        if (p.type == ffgl::kTypeOption) {
            // The choices may be long: they get a line of their own.
            std::snprintf(line, sizeof line, "%-*s  %-*s  %-9s  %s\n", static_cast<int>(nameWidth), p.name.c_str(),
                          static_cast<int>(valuesWidth), "(choice)", DefaultText(p).c_str(), note.c_str());
            out << line;
            // Indented by the name column and its two spaces, so the list starts under the values
            // column. It goes straight to the stream, so its length is not bound by the line
            // buffer.
            out << std::string(nameWidth + 2, ' ') << "one of: " << Values(p) << '\n';
        } else {
            std::snprintf(line, sizeof line, "%-*s  %-*s  %-9s  %s\n", static_cast<int>(nameWidth), p.name.c_str(),
                          static_cast<int>(valuesWidth), Values(p).c_str(), DefaultText(p).c_str(), note.c_str());
            out << line;
        }
    }
    if (hidden > 0) {
        out << "\nSet them with --set \"NAME=VALUE\" (names and choices in any letter case). " << hidden
            << " host-only rows (section labels, the about label) are left out.\n";
    }
    return out.str();
}

std::string ListParametersJson(const std::vector<host::ParameterDescription>& parameters) {
    // The ordered type keeps keys as inserted, with "name" first; the plain json type would sort
    // them.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& p : parameters) {
        if (IsHostOnly(p)) continue;
        const Meaning* meaning = MeaningOf(p.name);
        nlohmann::ordered_json entry;
        entry["name"] = p.name;
        entry["index"] = p.index;
        entry["kind"] = Kind(p);
        if (p.type == ffgl::kTypeBoolean) {
            // The plugin holds a switch as a float; the cut at 0.5 turns 1.0 into true and 0.0
            // into false.
            entry["default"] = p.defaultValue >= 0.5f;
        } else if (p.type == ffgl::kTypeOption) {
            nlohmann::ordered_json choices = nlohmann::ordered_json::array();
            for (const auto& element : p.elements) choices.push_back(element.name);
            // A default that matches no choice leaves the key out, so readers cannot count on
            // "default" for this kind.
            if (std::optional<std::string> name = ChoiceName(p, p.defaultValue)) entry["default"] = *name;
            entry["choices"] = choices;
        } else if (p.defaultText) {
            entry["default"] = *p.defaultText;
        } else {
            // The number itself, not the formatted text of the table. "min" and "max" appear only
            // when the parameter has a range.
            entry["default"] = p.defaultValue;
            if (p.range) {
                entry["min"] = p.range->min;
                entry["max"] = p.range->max;
            }
            entry["unit"] = meaning ? meaning->unit : "";
        }
        if (meaning) entry["meaning"] = meaning->note;
        list.push_back(entry);
    }
    // Indents by two spaces. The library's dump throws if a string is not valid UTF-8, so a badly
    // encoded parameter name ends in an exception.
    return list.dump(2) + "\n";
}

}  // namespace corvanecli
