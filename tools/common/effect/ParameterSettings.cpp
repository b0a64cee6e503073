/*
 * Turns one NAME=VALUE text into a parameter index with a float or a text, and turns floats back
 * into text a user can read or type. ResolveSetting finds the parameter by name, reads the value
 * by the parameter's type and reports a bad assignment in the result's error. ApplySetting then
 * sends the outcome to an instance. ValueText and AssignmentText go the other way, the first for
 * reading and the second for feeding back to ResolveSetting. No state is kept between calls.
 */
#include "tools/common/effect/ParameterSettings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace corvanecli {

namespace {

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string Lower(std::string text) {
    // The unsigned char matters: std::tolower is undefined for negative values, which a plain char
    // above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool SameName(const std::string& a, const std::string& b) { return Lower(Trim(a)) == Lower(Trim(b)); }

// The whole text as a finite number, or nullopt. A number beyond what a float holds becomes the
// largest float of its sign, so that it is limited to the range like any other.
std::optional<float> ParseNumber(const std::string& text) {
    // Without this check an empty text would pass as 0, since strtod stops at its start, which is
    // also its end.
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Stopping short of the end rejects "40%", and the finite test rejects "inf" and "nan", which
    // strtod accepts.
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    constexpr double kLargest = std::numeric_limits<float>::max();
    // The clamp has to come before the cast, because converting a double outside the float range
    // is undefined. 1e39 still fits a double and becomes the largest float.
    return static_cast<float>(std::clamp(value, -kLargest, kLargest));
}

std::string FormatNumber(float value) {
    char buffer[32];
    // Six significant digits, for messages: the float 37.0999985 shows as 37.1. Use
    // ExactNumberText where the value must survive being read back.
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(value));
    return buffer;
}

bool IsTextType(uint32_t type) { return type == ffgl::kTypeText || type == ffgl::kTypeFile; }

ResolveResult Failure(std::string message) {
    ResolveResult result;
    result.error = std::move(message);
    return result;
}

// A number limited to the parameter's range, with a warning when it had to be limited.
ResolveResult Limited(ParameterSetting setting, const host::ParameterDescription& parameter, const std::string& shown) {
    ResolveResult result;
    // A parameter without a range takes the number as it is.
    if (parameter.range) {
        // The range may be given with its ends reversed; std::clamp is undefined when low exceeds
        // high.
        const float low = std::min(parameter.range->min, parameter.range->max);
        const float high = std::max(parameter.range->min, parameter.range->max);
        const float limited = std::clamp(setting.value, low, high);
        if (limited != setting.value) {
            // With a range of 0 to 100, 150 is sent as 100, and the warning quotes the text the
            // user gave.
            result.warning = parameter.name + "=" + shown + " is outside " + FormatNumber(low) + " to " +
                             FormatNumber(high) + "; using " + FormatNumber(limited);
            setting.value = limited;
        }
    }
    result.setting = std::move(setting);
    return result;
}

}  // namespace

bool IsHostOnly(const host::ParameterDescription& parameter) {
    return !parameter.name.empty() && parameter.name[0] == '.';
}

ResolveResult ResolveSetting(const std::string& assignment, const std::vector<host::ParameterDescription>& parameters) {
    // The first equals sign splits the text, so "Title=a=b" gives the name "Title" and the value
    // "a=b".
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos) return Failure("--set needs NAME=VALUE, got '" + assignment + "'");
    const std::string name = Trim(assignment.substr(0, equals));
    const std::string value = Trim(assignment.substr(equals + 1));

    // When several names are equal after trimming and lowering, the first in the list wins.
    const auto found = std::find_if(parameters.begin(), parameters.end(),
                                    [&](const host::ParameterDescription& p) { return SameName(p.name, name); });
    if (found == parameters.end()) return Failure("unknown parameter '" + name + "' (see --list-params)");
    const host::ParameterDescription& parameter = *found;

    ParameterSetting setting;
    setting.index = parameter.index;
    setting.name = parameter.name;

    if (IsTextType(parameter.type)) {
        // An empty value still engages the optional, so "NAME=" sends an empty text and not the
        // number 0.
        setting.text = value;
        ResolveResult result;
        result.setting = setting;
        return result;
    }

    if (parameter.type == ffgl::kTypeOption) {
        // Names are tried before numbers, so an element named "2" wins over another whose value is
        // 2.
        for (const auto& element : parameter.elements) {
            if (SameName(element.name, value)) {
                setting.value = element.value;
                ResolveResult result;
                result.setting = setting;
                return result;
            }
        }
        const std::optional<float> number = ParseNumber(value);
        if (number) {
            for (const auto& element : parameter.elements) {
                // The tolerance accepts a rounded number, and the element's own value is what gets
                // stored: 0.3333 selects an element at 0.333333343.
                if (std::fabs(element.value - *number) < 1e-4f) {
                    setting.value = element.value;
                    ResolveResult result;
                    result.setting = setting;
                    return result;
                }
            }
        }
        // A number that matches no element is refused, not limited to a range as for other
        // parameters.
        return Failure("unknown element '" + value + "' of " + parameter.name + " (one of: " + ChoiceList(parameter) +
                       ")");
    }

    if (parameter.type == ffgl::kTypeBoolean) {
        // Other words fall through to the number parser below, which is how 1 and 0 are accepted.
        const std::string word = Lower(value);
        if (word == "on" || word == "true" || word == "yes") {
            setting.value = 1.0f;
            return Limited(setting, parameter, value);
        }
        if (word == "off" || word == "false" || word == "no") {
            setting.value = 0.0f;
            return Limited(setting, parameter, value);
        }
    }

    const std::optional<float> number = ParseNumber(value);
    if (!number) {
        if (parameter.type == ffgl::kTypeBoolean) {
            return Failure("'" + value + "' does not switch " + parameter.name + ": use on/off, true/false, yes/no or 1/0");
        }
        return Failure("'" + value + "' is not a number (" + parameter.name + ")");
    }
    setting.value = *number;
    return Limited(setting, parameter, value);
}

ffgl::FFResult ApplySetting(host::Instance& instance, const ParameterSetting& setting) {
    // The presence of a text, not the parameter's type, decides which call is made.
    if (setting.text) return instance.SetParameterText(setting.index, *setting.text);
    return instance.SetParameter(setting.index, setting.value);
}

std::optional<std::string> ChoiceName(const host::ParameterDescription& parameter, float value) {
    for (const auto& element : parameter.elements) {
        // The comparison is exact, which suits values from ResolveSetting because it stores the
        // element's own value.
        if (element.value == value) return element.name;
    }
    return std::nullopt;
}

std::string ChoiceList(const host::ParameterDescription& parameter) {
    std::string list;
    for (const auto& element : parameter.elements) list += (list.empty() ? "" : ", ") + element.name;
    return list;
}

std::string ValueText(const host::ParameterDescription& parameter, float value) {
    if (parameter.type == ffgl::kTypeBoolean) return value >= 0.5f ? "on" : "off";
    if (parameter.type == ffgl::kTypeOption) {
        if (std::optional<std::string> name = ChoiceName(parameter, value)) return *name;
    }
    return FormatNumber(value);
}

std::string ExactNumberText(double value) {
    char text[32];
    // Plain digits where they are short enough: 50, not 5e+01.
    const bool plain = value == 0.0 || (std::fabs(value) >= 1e-4 && std::fabs(value) < 1e9);
    // Tries ever more digits until the text reads back as the same float. For 37.0999985, one
    // digit gives 4e+01, two give 37 and three give 37.1, which matches.
    for (int digits = 1; digits < 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (plain && std::strchr(text, 'e')) continue;
        if (std::strtof(text, nullptr) == static_cast<float>(value)) return text;
    }
    // Nine significant digits are enough to tell any two floats apart.
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

std::string AssignmentText(const host::ParameterDescription& parameter, float value) {
    if (parameter.type == ffgl::kTypeBoolean || (parameter.type == ffgl::kTypeOption && ChoiceName(parameter, value))) {
        return parameter.name + "=" + ValueText(parameter, value);
    }
    // An option value that selects no element also lands here. ValueText would round it to six
    // digits.
    return parameter.name + "=" + ExactNumberText(value);
}

}  // namespace corvanecli
