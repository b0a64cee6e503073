// --list-params: the parameters a user sets, for people and for scripts.
#pragma once

#include <string>
#include <vector>

#include "host/Plugin.h"

namespace corvanecli {

// Section labels and the about label are for hosts to show; their names start with a dot.
bool IsHostOnly(const host::ParameterDescription& parameter);

// A table: name, range and unit or choices, default, and what the value means.
std::string ListParameters(const std::vector<host::ParameterDescription>& parameters);
// The same as a JSON array, one object per parameter.
std::string ListParametersJson(const std::vector<host::ParameterDescription>& parameters);

}  // namespace corvanecli
