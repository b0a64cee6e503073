// One render: an input through the effect into an output, and the contact sheet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/corvane-render/cli/Options.h"
#include "tools/common/effect/Effect.h"
#include "tools/common/pipeline/Pipeline.h"
#include "tools/common/pipeline/Progress.h"
#include "tools/common/sinks/OutputName.h"
#include "tools/common/sources/Inputs.h"

namespace corvanecli {

struct RenderRequest {
    InputName input;
    OutputName output;
};

struct RenderResult {
    int64_t frames = 0;
    std::string renderer;  // GL_RENDERER of the context that drew
};

// Renders one input into one output; prints where it wrote and a summary line. Throws a Failure.
RenderResult Render(const RenderRequest& request, const Options& options, EffectPlugin& plugin,
                    const std::vector<ParameterSetting>& settings, ProgressBoard& progress);

// The contact sheet of `input`: the main settings one at a time, each tile labelled with the
// values it was rendered with.
void RenderContactSheet(const InputName& input, const OutputName& sheet, const Options& options,
                        EffectPlugin& plugin, const std::vector<ParameterSetting>& settings);

// The output for `input` in the folder `folder` when several inputs are rendered.
OutputName OutputInFolder(const InputName& input, const std::string& folder, const std::string& format,
                          bool inputIsClip);

}  // namespace corvanecli
