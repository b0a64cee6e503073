// --list-params: the parameters a user sets, for people and for scripts.
#pragma once

#include <string>
#include <vector>

#include "host/Plugin.h"
#include "tools/common/effect/ParameterSettings.h"

namespace corvanecli {

// A table: name, range and unit or choices, default, and what the value means.
std::string ListParameters(const std::vector<host::ParameterDescription>& parameters);
// The same as a JSON array, one object per parameter.
std::string ListParametersJson(const std::vector<host::ParameterDescription>& parameters);

}  // namespace corvanecli
