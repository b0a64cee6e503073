// "NAME=VALUE" settings resolved against the parameters a plugin shows to its host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/Plugin.h"

namespace corvanecli {

struct ParameterSetting {
    uint32_t index = 0;
    std::string name;                 // as the plugin reports it
    float value = 0.0f;               // what is sent with code 8 for non-text parameters
    std::optional<std::string> text;  // text and file parameters
};

struct ResolveResult {
    std::optional<ParameterSetting> setting;
    std::string error;    // set when `setting` is empty
    std::string warning;  // e.g. a value limited to the parameter's range
};

// Section labels and the about label are for hosts to show; their names start with a dot.
bool IsHostOnly(const host::ParameterDescription& parameter);

// Parses one "NAME=VALUE". NAME is matched against the host names without regard to case or
// surrounding spaces. VALUE is read in the parameter's own terms: a number within the range of
// a standard parameter (limited to it, with a warning), on/off/true/false/yes/no or a number for
// a boolean, an element name or element value for an option, the text itself for text and file
// parameters.
ResolveResult ResolveSetting(const std::string& assignment, const std::vector<host::ParameterDescription>& parameters);

// Sends a resolved setting to an instance with code 8.
ffgl::FFResult ApplySetting(host::Instance& instance, const ParameterSetting& setting);

// The name of the choice that `value` selects, or nullopt when it selects none.
std::optional<std::string> ChoiceName(const host::ParameterDescription& parameter, float value);
// The choices in order: "Cover, Stretch, Contain".
std::string ChoiceList(const host::ParameterDescription& parameter);
// A value in the parameter's own terms: on or off for a switch, the name of the choice it selects,
// else the number ("%g").
std::string ValueText(const host::ParameterDescription& parameter, float value);

// The shortest number text that reads back as the same float: 37.1 rather than 37.0999985.
std::string ExactNumberText(double value);
// "NAME=VALUE" as ResolveSetting reads it back to the same value: in the parameter's own terms,
// numbers exactly.
std::string AssignmentText(const host::ParameterDescription& parameter, float value);

}  // namespace corvanecli
