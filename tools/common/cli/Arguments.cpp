/*
 * Turns command-line text into checked values and reports what is wrong in one style. Every
 * refusal goes through UsageError, and the code after such a call relies on it not returning.
 * ParseArguments runs first; SettingsInOrder then needs the parsed app to recover the order of
 * options, while the value parsers work on plain strings and keep no state.
 */
#include "tools/common/cli/Arguments.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "tools/common/system/Failure.h"

namespace corvanecli {

namespace {
constexpr int kLargestSide = 65536;
}  // namespace

std::string Describe(Size size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

Size ParseSize(const std::string& text, const std::string& flag) {
    const size_t x = text.find_first_of("xX");
    auto number = [&](const std::string& part) {
        // Six digits at most keep std::stoi from overflowing, and they still let 70000 through to
        // the clearer "too large" message below. A second x, as in 10x20x30, lands in the height
        // part and is refused here.
        if (part.empty() || part.size() > 6 || part.find_first_not_of("0123456789") != std::string::npos) {
            UsageError(flag + " needs WIDTHxHEIGHT in pixels, such as 1920x1080, not '" + text + "'");
        }
        return std::stoi(part);
    };
    // Without a separator, the empty part triggers the shared format message.
    if (x == std::string::npos) number("");
    const Size size{number(text.substr(0, x)), number(text.substr(x + 1))};
    if (size.width < 1 || size.height < 1) UsageError(flag + " " + text + " is empty: both sides must be at least 1");
    if (size.width > kLargestSide || size.height > kLargestSide) {
        UsageError(flag + " " + text + " is too large: at most " + std::to_string(kLargestSide) + " on a side");
    }
    return size;
}

double ParseNumber(const std::string& text, const std::string& flag, double low, double high, const char* unit) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "12px" leaves `end` short of the
    // text's end. Empty text needs its own test, because there `end` already equals the end.
    if (text.empty() || end != text.c_str() + text.size() || std::isnan(value)) {
        UsageError(flag + ": '" + text + "' is not a number");
    }
    // Infinity passes the test above and is refused here by any finite limit.
    if (!(value >= low && value <= high)) {
        char range[96];
        std::snprintf(range, sizeof range, "%.10g to %.10g%s", low, high, unit);
        UsageError(flag + " " + text + " is out of range: give " + range);
    }
    return value;
}

int64_t ParseWholeNumber(const std::string& text, const std::string& flag, int64_t low, int64_t high) {
    const std::string range = std::to_string(low) + " to " + std::to_string(high);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        // Text made of number characters, such as -5, 1.5 or 1e3, is told it is not a whole
        // number; anything else, such as abc, is not a number at all.
        if (!text.empty() && text.find_first_not_of("0123456789+-.eE") == std::string::npos) {
            UsageError(flag + " " + text + " is not a whole number from " + range);
        }
        UsageError(flag + ": '" + text + "' is not a number");
    }
    // Digits only: leading zeros do not count, and more digits than any limit here is too large.
    const size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
    // For "007" this leaves "7". For "000" no other digit is found, and the min with size - 1
    // keeps the last zero, so the result is never empty.
    const std::string digits = text.substr(first);
    // Fifteen digits always fit in 64 bits, so stoll cannot throw.
    const int64_t value = digits.size() > 15 ? std::numeric_limits<int64_t>::max() : std::stoll(digits);
    if (value < low || value > high) UsageError(flag + " " + text + " is out of range: give " + range);
    return value;
}

Rational ParseFrameRate(const std::string& text, const std::string& flag) {
    constexpr double kMostFps = 1000.0;
    const Rational rate = Rational::Parse(text);
    // A plain number is parsed again only for ParseNumber's checks and messages; the rate returned
    // is still the Rational. A fraction must be valid before its value is compared with the
    // limits.
    if (text.find('/') == std::string::npos) {
        ParseNumber(text, flag, 0.01, kMostFps, " frames per second");
    } else if (!rate.Valid()) {
        UsageError(flag + ": '" + text + "' is not a frame rate such as 30 or 30000/1001");
    } else if (rate.Value() < 0.01 || rate.Value() > kMostFps) {
        UsageError(flag + " " + text + " is out of range: give 0.01 to 1000 frames per second");
    }
    return rate;
}

std::string PlainParseError(const CLI::App& app, const CLI::ParseError& error) {
    const std::string message = error.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
        const std::vector<std::string> extras = app.remaining();
        // Options are looked for first, so a mistyped --foo=3 is reported as --foo even when a
        // stray word stands before it. A lone "-" is not taken for an option.
        for (const std::string& extra : extras) {
            if (extra.size() > 1 && extra[0] == '-') return "unknown option " + extra.substr(0, extra.find('='));
        }
        if (!extras.empty()) return "unexpected argument '" + extras.front() + "': name inputs with -i";
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
        // This depends on the wording of CLI11's message: the option's name up to the colon, and
        // "missing" when too few values came.
        const std::string option = message.substr(0, message.find(':'));
        if (message.find("missing") != std::string::npos) return option + " needs a value";
        return option + " is given more than once";
    }
    return message;
}

bool ParseArguments(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return false;
    } catch (const CLI::ParseError& e) {
        UsageError(PlainParseError(app, e) + " (see --help)");
    }
    return true;
}

std::vector<SettingSource> SettingsInOrder(const CLI::App& app, const std::vector<std::string>& sets,
                                           const std::vector<std::string>& presets) {
    std::vector<SettingSource> settings;
    size_t nextSet = 0, nextPreset = 0;
    // The parse order names options but not their values, so one counter per list pairs them up:
    // --set a --preset p --set b gives a, p, b. The size checks keep the counters inside the
    // lists.
    for (const CLI::Option* option : app.parse_order()) {
        if (option->get_name() == "--set" && nextSet < sets.size()) {
            settings.push_back({SettingSource::Kind::Set, sets[nextSet++]});
        } else if (option->get_name() == "--preset" && nextPreset < presets.size()) {
            settings.push_back({SettingSource::Kind::Preset, presets[nextPreset++]});
        }
    }
    return settings;
}

std::string RendererHelp(const std::string& autoAlso) {
    return "What draws the effect: auto (default: the plugin through GL where EGL lists a GPU" + autoAlso +
           ", else the CPU), gl (the plugin through GL, on the software renderer where there is no GPU) or cpu (the "
           "tools' own renderer of the plugin's picture, no GL needed); also CORVANE_RENDERER in the environment "
           "(the option wins)";
}

RendererKind ChooseRendererFromCommandLine(const std::string& option, int device) {
    const char* fromEnvironment = std::getenv("CORVANE_RENDERER");
    // The variable is read only when the option is empty, and its name is passed along in place of
    // the flag's.
    if (option.empty() && fromEnvironment) return ChooseRenderer(fromEnvironment, "CORVANE_RENDERER", device);
    return ChooseRenderer(option, "--renderer", device);
}

}  // namespace corvanecli
