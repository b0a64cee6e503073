#include "tools/corvane-render/app/Main.h"

#include <cstdio>
#include <map>
#include <memory>

#include "host/GLContext.h"
#include "tools/common/sources/Inputs.h"
#include "tools/corvane-render/app/Render.h"
#include "tools/corvane-render/cli/ParameterListing.h"
#include "tools/common/effect/Presets.h"
#include "tools/common/pipeline/Progress.h"
#include "tools/common/sinks/VideoSink.h"
#include "tools/common/system/Failure.h"
#include "tools/common/system/Files.h"
#include "tools/common/system/Interrupt.h"

namespace corvanecli {

namespace {

void PrintVersion(const EffectPlugin& plugin) {
    std::printf("%s %s\n", ProgramName(), CORVANE_TOOL_VERSION);
    const auto info = plugin.Plugin().Info();
    const auto extended = plugin.Plugin().ExtendedInfo();
    std::printf("plugin: %s %u.%u (%s), %s\n", info ? info->name.c_str() : "?", extended ? extended->majorVersion : 0,
                extended ? extended->minorVersion : 0, extended ? extended->about.c_str() : "", plugin.Path().c_str());
    std::string error;
    std::unique_ptr<host::GLContext> context = host::GLContext::Create(error);
    if (context) {
        std::printf("GL: %s, OpenGL %s\n", context->Renderer().c_str(), context->Version().c_str());
    } else {
        std::printf("GL: no OpenGL 4.1 core context (%s)\n", error.c_str());
    }
}

// An output for several inputs: an existing folder, or a name that is not a file's (no type of
// output file, no numbered pattern), which is made.
bool NamesAFolder(const std::string& output) {
    if (output.empty() || output == "-") return false;
    if (IsFolder(output) || output.back() == '/') return true;
    if (Exists(output) || IsFramePattern(output)) return false;
    const std::string extension = ExtensionOf(output);
    return extension != "png" && !VideoFormatFor(output);
}

// Several inputs, each into its own file in the output folder; one failure does not stop the
// others.
int RenderIntoFolder(const std::vector<std::string>& inputs, const Options& options, EffectPlugin& plugin,
                     const std::vector<ParameterSetting>& settings, ProgressBoard& progress) {
    int failed = 0;
    std::string failedNames;
    std::map<std::string, std::string> writtenFrom;  // output -> the input it was rendered from
    for (const std::string& input : inputs) {
        try {
            const bool isClip = OpenInput(input, options.fps.value_or(Rational{30, 1})).info.isClip;
            const std::string output = OutputInFolder(input, options.output, options.format, isClip);
            // Inputs of the same name but another type (a.png, a.jpg) would write the same file.
            if (const auto taken = writtenFrom.find(output); taken != writtenFrom.end()) {
                RunError("not rendering " + input + ": " + output + " was just written from " + taken->second);
            }
            Render({input, output}, options, plugin, settings, progress);
            writtenFrom[output] = input;
        } catch (const Failure& failure) {
            std::fprintf(stderr, "%s: error: %s\n", ProgramName(), failure.what());
            ++failed;
            failedNames += (failedNames.empty() ? "" : ", ") + NameOf(input);
        }
    }
    const int done = static_cast<int>(inputs.size()) - failed;
    Note(std::to_string(inputs.size()) + (inputs.size() == 1 ? " input: " : " inputs: ") + std::to_string(done) + " rendered, " +
         std::to_string(failed) + " failed" + (failed ? " (" + failedNames + ")" : ""));
    return failed ? kRunFailure : 0;
}

}  // namespace

int RunCommand(const Options& options) {
    const std::string pluginPath = options.plugin.empty() ? DefaultPluginPath() : options.plugin;

    if (options.listParams) {
        EffectPlugin plugin(pluginPath);
        std::fputs((options.json ? ListParametersJson(plugin.Parameters()) : ListParameters(plugin.Parameters())).c_str(),
                   stdout);
        return 0;
    }
    if (options.version) {
        EffectPlugin plugin(pluginPath);
        PrintVersion(plugin);
        return 0;
    }

    // Several inputs, or a folder of them, go into an output folder.
    std::vector<std::string> inputs;
    bool intoFolder = options.inputs.size() > 1;
    for (const std::string& input : options.inputs) {
        if (input != "-" && IsFolder(input)) {
            if (!options.contactSheet.empty()) UsageError(input + " is a folder: a contact sheet is made of one picture");
            if (!NamesAFolder(options.output)) {
                UsageError(input + " is a folder: give an output folder (-o DIR/) to render everything in it");
            }
            const std::vector<std::string> files = MediaFilesIn(input);
            if (files.empty()) RunError(input + " is a folder with no pictures or clips in it");
            inputs.insert(inputs.end(), files.begin(), files.end());
            intoFolder = true;
        } else {
            inputs.push_back(input);
        }
    }
    if (!intoFolder && !options.format.empty()) {
        UsageError("--format is for inputs rendered into a folder; name the output file with its type instead");
    }
    if (intoFolder) {
        if (!options.contactSheet.empty()) UsageError("a contact sheet is made of one picture, not several inputs");
        if (options.output.empty() || options.output == "-") {
            UsageError("several inputs need an output folder: give -o DIR/");
        }
        if (Exists(options.output) && !IsFolder(options.output)) {
            UsageError("several inputs need an output folder, and " + options.output + " is a file");
        }
        if (!NamesAFolder(options.output)) {
            UsageError("several inputs need an output folder: give -o DIR/, not " + options.output);
        }
    }

    EffectPlugin plugin(pluginPath);
    const std::vector<ParameterSetting> settings = plugin.Resolve(options.settings);
    if (std::optional<std::string> warning = plugin.StillAnimationWarning(settings)) Warn(*warning);

    // A preset to save appears only when the run succeeds, as its other outputs do.
    std::unique_ptr<PendingFile> preset;
    if (!options.savePreset.empty()) preset = PreparePreset(options.savePreset, settings, plugin.Parameters());
    auto commitPreset = [&] {
        if (!preset) return;
        preset->Commit();
        std::printf("%s\n", options.savePreset.c_str());
    };
    if (preset && options.output.empty() && options.contactSheet.empty()) {
        commitPreset();
        return 0;
    }

    ProgressBoard progress;
    OnStop([&progress] { progress.End(); });
    const int result = RunUntilStopped(
        [&]() -> int {
            if (!options.contactSheet.empty()) {
                RenderContactSheet(inputs.empty() ? "" : inputs.front(), options.contactSheet, options, plugin,
                                   settings);
                return 0;
            }
            if (intoFolder) return RenderIntoFolder(inputs, options, plugin, settings, progress);
            Render({inputs.empty() ? "" : inputs.front(), options.output}, options, plugin, settings, progress);
            return 0;
        },
        [&progress] { progress.Tick(); });
    if (result == 0) commitPreset();
    return result;
}

}  // namespace corvanecli
