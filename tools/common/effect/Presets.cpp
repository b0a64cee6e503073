/*
 * Loads presets as NAME=VALUE texts for ResolveSetting and saves resolved settings as JSON.
 * ExpandSettings flattens the command line's sources into one list, reading each preset through
 * ReadPreset, which leaves the text to ParsePreset. A text that opens with a brace is parsed as
 * JSON, any other as lines. PreparePreset writes the temporary file and leaves the commit to its
 * caller.
 */
#include "tools/common/effect/Presets.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/common/system/Failure.h"
#include "tools/common/system/Files.h"

namespace corvanecli {

namespace {

std::string Trim(const std::string& text) {
    // The carriage return is stripped too, since files are read in binary and lines may end in CR
    // LF.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string NumberText(double value) { return ExactNumberText(value); }

}  // namespace

std::vector<std::string> ReadPreset(const std::string& path) {
    // On Linux a folder can be opened like a file and only reading it fails, so it could pass for
    // an empty preset.
    if (IsFolder(path)) RunError("cannot read the preset " + path + ": it is a folder");
    std::ifstream file(path, std::ios::binary);
    if (!file) RunError("cannot read the preset " + path + ": " + std::strerror(errno));
    std::ostringstream buffer;
    buffer << file.rdbuf();
    return ParsePreset(buffer.str(), path);
}

std::vector<std::string> ParsePreset(const std::string& text, const std::string& path) {
    std::vector<std::string> assignments;
    const std::string start = Trim(text);
    if (!start.empty() && start[0] == '{') {
        // The ordered type keeps the file's order of names, so the assignments come out in that
        // order.
        nlohmann::ordered_json document;
        try {
            document = nlohmann::ordered_json::parse(text);
        } catch (const nlohmann::json::exception&) {
            UsageError("the preset " + path + " is not valid JSON");
        }
        for (const auto& [name, value] : document.items()) {
            if (value.is_boolean()) {
                assignments.push_back(name + "=" + (value.get<bool>() ? "on" : "off"));
            } else if (value.is_number()) {
                // The number becomes the shortest text that gives the same float, so 37.1 stays
                // "37.1".
                assignments.push_back(name + "=" + NumberText(value.get<double>()));
            } else if (value.is_string()) {
                assignments.push_back(name + "=" + value.get<std::string>());
            } else {
                // Null, arrays and nested objects end here.
                UsageError("the preset " + path + " gives " + name + " a value that is not a number, word or switch");
            }
        }
        return assignments;
    }
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        // Blank and comment lines count too, so the number in the message is the one an editor
        // shows.
        ++number;
        // The comment is cut before anything else, so in this form a value cannot contain #. A
        // JSON string can.
        line = Trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        if (line.find('=') == std::string::npos) {
            UsageError("the preset " + path + " has no NAME=VALUE on line " + std::to_string(number));
        }
        assignments.push_back(line);
    }
    return assignments;
}

std::vector<std::string> ExpandSettings(const std::vector<SettingSource>& sources) {
    std::vector<std::string> assignments;
    for (const SettingSource& source : sources) {
        if (source.kind == SettingSource::Kind::Set) {
            assignments.push_back(source.text);
        } else {
            // A preset's assignments take the place of the preset in the list, so they keep their
            // order relative to the --set texts around it.
            for (std::string& assignment : ReadPreset(source.text)) assignments.push_back(std::move(assignment));
        }
    }
    return assignments;
}

std::unique_ptr<PendingFile> PreparePreset(const std::string& path, const std::vector<ParameterSetting>& settings,
                                           const std::vector<host::ParameterDescription>& parameters) {
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    for (const ParameterSetting& setting : settings) {
        // Stays null when no parameter has the setting's index; the value is then saved as a text
        // or a plain number.
        const host::ParameterDescription* parameter = nullptr;
        for (const auto& p : parameters) {
            if (p.index == setting.index) parameter = &p;
        }
        nlohmann::ordered_json value;
        if (setting.text) {
            value = *setting.text;
        } else if (parameter && parameter->type == ffgl::kTypeBoolean) {
            value = setting.value >= 0.5f;
        } else if (parameter && parameter->type == ffgl::kTypeOption) {
            const std::optional<std::string> name = ChoiceName(*parameter, setting.value);
            value = name ? nlohmann::ordered_json(*name) : nlohmann::ordered_json(setting.value);
        } else {
            // Going through the shortest text keeps float noise out of the file: 37.1f widened
            // directly would be saved as about 37.0999985.
            value = std::stod(NumberText(setting.value));
        }
        document[setting.name] = value;  // a later value replaces an earlier one in its place
    }
    auto file = std::make_unique<PendingFile>(path);
    {
        std::ofstream out(file->TemporaryPath(), std::ios::binary);
        out << document.dump(2) << '\n';
        // Closing flushes what is still buffered, so the check below also sees a write that fails
        // only then.
        out.close();
        if (!out) RunError("cannot write the preset " + path + ": " + std::strerror(errno));
    }
    return file;
}

}  // namespace corvanecli
