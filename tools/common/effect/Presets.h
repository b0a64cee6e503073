// Preset files: settings saved from one run and loaded into another.
//
// A preset is a JSON object of parameter names and values ({"BG Blur": 40, "BG Scale Mode":
// "Contain", "Auto Background": false}) or plain NAME=VALUE lines (# starts a comment).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/Plugin.h"
#include "tools/common/effect/ParameterSettings.h"
#include "tools/common/system/Files.h"

namespace corvanecli {

// One source of parameter settings, in the order given on a command line.
struct SettingSource {
    enum class Kind { Set, Preset };
    Kind kind;
    std::string text;  // "NAME=VALUE" or the preset file
};

// The "NAME=VALUE" texts of a preset file. A file that cannot be read is a run-time Failure,
// one that is not a preset a usage Failure.
std::vector<std::string> ReadPreset(const std::string& path);
// The same for the text of a preset file that `path` names in messages.
std::vector<std::string> ParsePreset(const std::string& text, const std::string& path);

// The command line's --set and --preset settings as "NAME=VALUE" texts, in the order given.
std::vector<std::string> ExpandSettings(const std::vector<SettingSource>& sources);

// Writes the settings (the last value of each parameter, in the order first given) as a JSON
// preset, in the parameters' own terms: element names, true/false for switches, numbers. The file
// is written under a temporary name beside `path` and appears when the caller commits it, once
// the rest of the run has succeeded.
std::unique_ptr<PendingFile> PreparePreset(const std::string& path, const std::vector<ParameterSetting>& settings,
                                           const std::vector<host::ParameterDescription>& parameters);

}  // namespace corvanecli
