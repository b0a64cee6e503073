// The preview's command line, checked as corvane-render checks its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/common/effect/Presets.h"
#include "tools/common/placement/Placement.h"
#include "tools/common/sources/Source.h"
#include "tools/common/cli/Arguments.h"

namespace corvanecli {

struct PreviewOptions {
    std::string input;  // "" for the built-in sample
    Size size;          // not given: chosen from the input's shape
    Fit fit = Fit::Contain;
    std::vector<SettingSource> settings;  // --preset and --set in the order given
    std::string savePreset;               // where Save preset writes; "" for a name after the input
    std::string screenshot;               // a PNG to write after the first frame, then exit
    std::optional<double> time;           // seconds of effect time to start at
    std::optional<Rational> fps;          // of a numbered image sequence
    std::string plugin;
    RendererKind renderer = RendererKind::Gl;  // --renderer and CORVANE_RENDERER, auto decided
    bool stats = false;                        // --stats: the frames shown and each stage's time
};

// Parses the command line. Returns nullopt after printing --help; throws a usage Failure with a
// plain message for anything wrong.
std::optional<PreviewOptions> ParsePreviewCommandLine(int argc, char** argv);

}  // namespace corvanecli
