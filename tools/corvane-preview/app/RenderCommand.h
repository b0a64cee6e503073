// The corvane-render command line that renders what the preview shows, and the preset file that
// holds its settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/Plugin.h"
#include "tools/common/effect/ParameterSettings.h"
#include "tools/common/placement/Placement.h"
#include "tools/common/sources/Source.h"
#include "tools/common/cli/Arguments.h"

namespace corvanecli {

struct RenderView {
    std::string input;                   // as the user named it; "" for the built-in sample
    const SourceInfo* info = nullptr;    // what it holds
    std::optional<Rational> sequenceRate;  // --fps of a numbered image sequence, when given
    Size size;
    Fit fit = Fit::Contain;
    std::vector<ParameterSetting> settings;
    int64_t pictureTimeNs = 0;           // a picture's moment of effect time
};

// `text` as one word for a POSIX shell: as it is when that is safe, else in single quotes.
std::string ShellWord(const std::string& text);

// The file corvane-render writes for the view: beside nothing the user has, in the current
// folder, named after the input ("clip-backdrop.mp4", "photo-backdrop.png"). A clip goes to
// .mov when it has transparency (ProRes 4444 keeps it), else to .mp4, or to numbered PNGs when
// the size is odd (4:2:0 video needs even sizes).
std::string RenderOutputName(const RenderView& view);

// "corvane-render -i clip.mp4 --size 1920x1080 --set 'BG Blur=40' -o clip-backdrop.mp4"
std::string RenderCommandLine(const RenderView& view, const std::vector<host::ParameterDescription>& parameters);

// Nanoseconds as seconds, exactly: "2.5", "0.033333333".
std::string SecondsText(int64_t nanoseconds);

// The preset file name offered when none is given: after the input, in the current folder.
std::string DefaultPresetName(const std::string& input);

}  // namespace corvanecli
