/*
 * Turns the preview's current view into text: a corvane-render command line ready for a POSIX
 * shell, and names for the files that go with it. RenderCommandLine adds one option after another
 * and ends with the name from RenderOutputName. Output and preset names both come from Stem, so
 * they follow the input in the same way. Nothing is kept between calls.
 */
#include "tools/corvane-preview/app/RenderCommand.h"

#include <cmath>
#include <cstdio>

#include "tools/common/sinks/VideoSink.h"
#include "tools/common/system/Files.h"

namespace corvanecli {

namespace {

// The input's file name without its type and without a frame number pattern.
std::string Stem(const std::string& input) {
    std::string stem = StemOf(input);
    const size_t percent = stem.find('%');
    if (percent != std::string::npos) {
        // Cuts from the first % to the end, then drops the separators left hanging: "shot_%04d"
        // becomes "shot". A name that is all pattern becomes empty, and both callers have a name
        // for that case.
        stem.erase(percent);
        while (!stem.empty() && (stem.back() == '-' || stem.back() == '_' || stem.back() == '.')) stem.pop_back();
    }
    return stem;
}

}  // namespace

std::string ShellWord(const std::string& text) {
    const bool plain = !text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                "0123456789-_./:,+%@") == std::string::npos;
    if (plain) return text;
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes, so each one closes the quoting, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'. Empty text becomes '', which the
    // shell still counts as a word.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string RenderOutputName(const RenderView& view) {
    const std::string stem = (view.input.empty() ? std::string("sample") : Stem(view.input));
    const std::string base = (stem.empty() ? std::string("") : stem + "-") + "backdrop";
    if (!view.info || !view.info->isClip) return base + ".png";
    const VideoFormat format = *VideoFormatFor(view.info->hasAlpha ? "x.mov" : "x.mp4");
    if (format.evenSize && (view.size.width % 2 || view.size.height % 2)) return base + "-%04d.png";
    return base + "." + format.container;
}

std::string RenderCommandLine(const RenderView& view, const std::vector<host::ParameterDescription>& parameters) {
    std::string line = "corvane-render";
    if (!view.input.empty()) line += " -i " + ShellWord(view.input);
    if (view.sequenceRate) line += " --fps " + view.sequenceRate->Text();
    line += " --size " + Describe(view.size);
    if (view.fit != Fit::Contain) line += std::string(" --fit ") + FitName(view.fit);
    for (const ParameterSetting& setting : view.settings) {
        for (const host::ParameterDescription& parameter : parameters) {
            // Settings are matched to descriptions by index; one without a description adds
            // nothing to the line.
            if (parameter.index == setting.index) line += " --set " + ShellWord(AssignmentText(parameter, setting.value));
        }
    }
    if ((!view.info || !view.info->isClip) && view.pictureTimeNs > 0) line += " --time " + SecondsText(view.pictureTimeNs);
    line += " -o " + ShellWord(RenderOutputName(view));
    return line;
}

std::string SecondsText(int64_t nanoseconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%09lld", static_cast<long long>(nanoseconds / 1'000'000'000),
                  static_cast<long long>(nanoseconds % 1'000'000'000));
    // The nine decimals keep every nanosecond. Zeros are dropped only back to the point, so 10 s
    // becomes "10." and then "10", not "1".
    std::string seconds = text;
    while (seconds.back() == '0') seconds.pop_back();
    if (seconds.back() == '.') seconds.pop_back();
    return seconds;
}

std::string DefaultPresetName(const std::string& input) {
    const std::string stem = input.empty() ? "" : Stem(input);
    return (stem.empty() ? std::string("corvane") : stem) + "-preset.json";
}

}  // namespace corvanecli
