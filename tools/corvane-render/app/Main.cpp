#include "tools/corvane-render/app/Main.h"

#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include "host/GLContext.h"
#include "tools/common/effect/Devices.h"
#include "tools/common/sources/Inputs.h"
#include "tools/common/sources/PictureFiles.h"
#include "tools/corvane-render/app/Batch.h"
#include "tools/corvane-render/app/Render.h"
#include "tools/common/cpu/CpuBackdrop.h"
#include "tools/corvane-render/cli/ParameterListing.h"
#include "tools/common/effect/Presets.h"
#include "tools/common/pipeline/Progress.h"
#include "tools/common/sinks/VideoSink.h"
#include "tools/common/system/Failure.h"
#include "tools/common/system/FfmpegVersion.h"
#include "tools/common/system/Files.h"
#include "tools/common/system/Interrupt.h"

namespace corvanecli {

namespace {

void PrintVersion(const EffectPlugin& plugin, int device, RendererKind renderer) {
    std::printf("%s %s\n", ProgramName(), CORVANE_TOOL_VERSION);
    const auto info = plugin.Plugin().Info();
    const auto extended = plugin.Plugin().ExtendedInfo();
    std::printf("plugin: %s %u.%u (%s), %s\n", info ? info->name.c_str() : "?", extended ? extended->majorVersion : 0,
                extended ? extended->minorVersion : 0, extended ? extended->about.c_str() : "", plugin.Path().c_str());
    std::string error;
    host::ContextOptions contextOptions;
    contextOptions.device = device;
    std::unique_ptr<host::GLContext> context = host::GLContext::Create(contextOptions, error);
    if (context) {
        std::printf("GL: %s, OpenGL %s, on %s\n", context->Renderer().c_str(), context->Version().c_str(),
                    DescribeDevice(context->OnDevice()).c_str());
    } else {
        std::printf("GL: no OpenGL 4.1 core context (%s)\n", error.c_str());
    }
    // What draws the effect's frames.
    if (renderer == RendererKind::Cpu) {
        std::printf("renderer: %s\n", CpuBackdrop(0).Name().c_str());
    } else {
        std::printf("renderer: %s\n", context ? context->Renderer().c_str() : "gl (none to be had)");
    }
}

// The files a run reads (each input, the files of a numbered sequence, each preset), found by
// what they are rather than by their names: by the file itself, and by the folder a file really
// lies in (symlinks followed) with its name there, which is what a numbered output would replace.
// Looked up, not compared pair by pair, so that thousands of inputs stay quick.
class FilesRead {
public:
    struct File {
        std::string path;
        std::string input;  // the input or preset as the command line names it
        std::string what;   // "the input NAME", "the preset NAME"
        bool preset = false;
    };

    void Add(const std::string& path, const std::string& input, bool preset) {
        const FileLocation location = Locate(path);
        if (!location.rest.empty()) return;  // missing: reading it fails, and nothing is replaced
        const size_t index = files.size();
        files.push_back({path, input, (preset ? "the preset " : "the input ") + input, preset});
        byFile[{location.device, location.inode}].push_back(index);
        std::error_code error;
        const std::filesystem::path real = std::filesystem::canonical(path, error);
        const std::string file = error ? path : real.string();
        const FileLocation folder = Locate(FolderOf(file));
        byFolder[{folder.device, folder.inode}].push_back({NameOf(file), index});
    }

    // The first file read that `output` (a file or a numbered pattern) would replace, or nullptr.
    const File* ReplacedBy(const OutputName& output, bool presetsToo) const {
        const bool pattern = output.kind == OutputName::Kind::Sequence;
        const FileLocation location = Locate(pattern ? FolderOf(FrameFileName(output.path, 0)) : output.path);
        if (!location.rest.empty()) return nullptr;  // a file or folder still to be made
        if (!pattern) {
            const auto found = byFile.find({location.device, location.inode});
            if (found == byFile.end()) return nullptr;
            for (const size_t index : found->second) {
                if (presetsToo || !files[index].preset) return &files[index];
            }
            return nullptr;
        }
        const auto found = byFolder.find({location.device, location.inode});
        if (found == byFolder.end()) return nullptr;
        for (const auto& [name, index] : found->second) {
            if ((presetsToo || !files[index].preset) && PatternMakesName(output.path, name)) return &files[index];
        }
        return nullptr;
    }

private:
    using Key = std::pair<dev_t, ino_t>;
    std::vector<File> files;
    std::map<Key, std::vector<size_t>> byFile;
    std::map<Key, std::vector<std::pair<std::string, size_t>>> byFolder;
};

// Refuses `output` (`what` names it) when it would replace a file the run reads. In a run of
// several inputs, `from` is the input the output is rendered from.
void RefuseOutputOver(const OutputName& output, const std::string& what, const FilesRead& read, bool presetsToo,
                      const std::string& from = "") {
    if (!output.WritesFiles()) return;
    const FilesRead::File* file = read.ReplacedBy(output, presetsToo);
    if (!file) return;
    UsageError(what + (from.empty() || from == file->input ? "" : " (from " + from + ")") + " would replace " +
               (file->path == file->input ? "" : file->path + " of ") + file->what + ": give the output another name");
}

// Before anything is made or started: no output may replace a file the run reads (an input, a
// file of an input sequence, a preset), and an output folder may not be an input folder or lie
// inside one.
void RefuseWritingOverInputs(const std::vector<InputName>& named, const std::vector<InputName>& inputs,
                             const Options& options, const OutputName& output, bool intoFolder) {
    FilesRead read;
    for (const InputName& input : inputs) {
        if (input.kind == InputName::Kind::Sample || input.kind == InputName::Kind::StandardInput) continue;
        const bool sequence = input.kind == InputName::Kind::Sequence;
        for (const std::string& file : sequence ? SequenceFiles(input.path) : std::vector{input.path}) {
            read.Add(file, input.path, false);
        }
    }
    for (const SettingSource& source : options.settings) {
        if (source.kind == SettingSource::Kind::Preset) read.Add(source.text, source.text, true);
    }
    // Saving over the preset the run loaded is how a preset is changed; over a picture it is not.
    RefuseOutputOver(NameOutput(options.savePreset), "--save-preset " + options.savePreset, read, false);
    RefuseOutputOver(NameOutput(options.contactSheet), "the contact sheet " + options.contactSheet, read, true);
    if (!intoFolder) {
        RefuseOutputOver(output, "the output " + output.path, read, true);
        return;
    }
    for (const InputName& input : named) {
        if (input.kind != InputName::Kind::Folder || !IsSameOrInside(output.path, input.path)) continue;
        UsageError("the output folder " + output.path + (SameFile(output.path, input.path) ? " is" : " lies inside") +
                   " the input folder " + input.path + ": choose a folder outside it");
    }
    // Each input's output; where only decoding tells a still (written as PNG) from a clip, both.
    for (const InputName& input : inputs) {
        const bool sequence = input.kind == InputName::Kind::Sequence;
        const bool still = input.kind == InputName::Kind::Picture;
        for (const bool clip : {false, true}) {
            if ((still && clip) || (sequence && !clip)) continue;
            const OutputName inFolder = OutputInFolder(input, output.path, options.format, clip);
            RefuseOutputOver(inFolder, "the output " + inFolder.path, read, true, input.path);
        }
    }
}

// --crf is the quality number of H.264 (0 to 51) and VP9 (0 to 63); the other encoders take none.
void CheckCrf(int crf, const OutputName& output, const std::string& named) {
    const std::string container = output.video ? output.video->container : "";
    if (container == "mp4" || container == "mkv" || container == "webm") {
        const bool vp9 = container == "webm";
        const int most = vp9 ? 63 : 51;
        if (crf > most) {
            UsageError("--crf " + std::to_string(crf) + " is out of range for " + (vp9 ? "VP9" : "H.264") + " (" + named +
                       "): give 0 to " + std::to_string(most));
        }
        return;
    }
    const std::string kind = container == "mov" ? "ProRes 4444" : container == "gif" ? "GIF" : "";
    UsageError("--crf sets the quality of H.264 and VP9 videos (.mp4, .mkv, .webm); " +
               (kind.empty() ? named : kind + " (" + named + ")") + " takes none");
}

void CheckCrf(const Options& options, const std::vector<InputName>& inputs, const OutputName& output,
              bool intoFolder) {
    if (!options.crf) return;
    if (!intoFolder) {
        const OutputName named = options.contactSheet.empty() ? output : NameOutput(options.contactSheet);
        if (named.kind != OutputName::Kind::None) {
            CheckCrf(*options.crf, named,
                     named.kind == OutputName::Kind::StandardOutput ? "standard output" : named.path);
        }
        return;
    }
    // Into a folder: the clips' videos (pictures become PNG stills, which --crf does not concern).
    for (const InputName& input : inputs) {
        if (input.kind == InputName::Kind::Picture) continue;
        const OutputName video = OutputInFolder(input, output.path, options.format, true);
        const std::optional<VideoFormat>& format = video.video;
        if (options.format.empty() && format && (format->container == "mov" || format->container == "gif")) continue;
        CheckCrf(*options.crf, video, options.format.empty() ? video.path : "--format " + options.format);
    }
}

// ffmpeg and ffprobe, where the run needs them (an input that is not a picture file stb reads, a
// video out), must be releases the tool speaks to: an older one is refused before any work, in
// one line. Standard input shows what it is only once read, and is checked then.
void CheckFfmpeg(const std::vector<InputName>& inputs, const OutputName& output) {
    bool reads = false;
    for (const InputName& input : inputs) {
        reads = reads || input.kind == InputName::Kind::Sequence || input.kind == InputName::Kind::Media;
    }
    if (reads || output.kind == OutputName::Kind::Video) InstalledVersion("ffmpeg");
    if (reads) InstalledVersion("ffprobe");
}

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// "shard 1/3: " for a task of a job array, else "".
std::string ShardPrefix(const Options& options) {
    return options.shard ? "shard " + Describe(*options.shard) + ": " : "";
}

// A task of a job array whose share of the inputs is empty.
int NothingToDo(const Options& options, size_t inputs) {
    Note(ShardPrefix(options) + "nothing to do: this share of the run's " + std::to_string(inputs) +
         (inputs == 1 ? " input" : " inputs") + " is empty");
    return 0;
}

// Puts an input that was converted into the report.
void ReportConverted(InputRecord& record, const RenderResult& result, Clock::time_point start, const Report& report) {
    record.status = InputStatus::Converted;
    record.frames = result.frames;
    record.renderer = result.renderer;
    record.seconds = SecondsSince(start);
    report.Add(record);
}

// Puts an input whose output is there already into the report, once the leftovers of runs that
// are over are cleared from beside it.
void ReportSkipped(InputRecord& record, const std::string& output, Clock::time_point start, const Report& report) {
    RemoveDeadLeftovers(FolderOf(output));
    record.status = InputStatus::Skipped;
    record.seconds = SecondsSince(start);
    report.Add(record);
}

// Puts an input that failed into the report.
void ReportFailure(InputRecord& record, const std::string& error, Clock::time_point start, const Report& report) {
    record.status = InputStatus::Failed;
    record.error = error;
    record.seconds = SecondsSince(start);
    report.Add(record);
}

// Several inputs, each into its own file in the output folder; one failure does not stop the
// others, a failure of the machine stops the run. With --shard, `inputs` are the whole run's in
// ShardOrder, and only this task's share is converted.
int RenderIntoFolder(const std::vector<InputName>& inputs, const OutputName& folder, const Options& options,
                     EffectPlugin& plugin, const std::vector<ParameterSetting>& settings, ProgressBoard& progress,
                     const Report& report) {
    const Shard shard = options.shard.value_or(Shard{});
    size_t share = 0;
    for (size_t k = 0; k < inputs.size(); ++k) share += InShard(k, shard);
    if (share == 0) return NothingToDo(options, inputs.size());
    // The tasks of a job array write into one folder at the same time: it is made once and kept,
    // so that a task whose inputs all fail never removes it from under another's output.
    if (options.shard) CreatedFolders(folder.path).Keep();

    auto outputOf = [&](const InputName& input) {
        const bool isClip = OpenInput(input, options.fps.value_or(Rational{30, 1})).info.isClip;
        return OutputInFolder(input, folder.path, options.format, isClip);
    };
    int failed = 0, skipped = 0;
    std::string failedNames;
    std::map<std::string, std::string> writtenFrom;  // output -> the input it was rendered from
    for (size_t k = 0; k < inputs.size(); ++k) {
        if (!InShard(k, shard)) continue;
        const InputName& input = inputs[k];
        const auto start = Clock::now();
        InputRecord record;
        record.input = input.path;
        try {
            const OutputName output = outputOf(input);
            record.output = output.path;
            // Inputs of the same name but another type (a.png, a.jpg) would write the same file.
            if (const auto taken = writtenFrom.find(output.path); taken != writtenFrom.end()) {
                RunError("not rendering " + input.path + ": " + output.path + " was just written from " +
                         taken->second);
            }
            // Tasks of a job array agree on the one input that writes such a file: the first.
            if (options.shard) {
                if (const std::optional<std::string> first = EarlierClaim(inputs, k, output, outputOf)) {
                    RunError("not rendering " + input.path + ": " + output.path + " is written from " + *first +
                             ", which comes first");
                }
            }
            if (options.skipExisting && FinishedOutputExists(output)) {
                writtenFrom[output.path] = input.path;
                ++skipped;
                ReportSkipped(record, output.path, start, report);
                continue;
            }
            const RenderResult result = Render({input, output}, options, plugin, settings, progress);
            writtenFrom[output.path] = input.path;
            ReportConverted(record, result, start, report);
        } catch (const Failure& failure) {
            std::fprintf(stderr, "%s: error: %s\n", ProgramName(), failure.what());
            ReportFailure(record, failure.what(), start, report);
            // The machine's failure ends the run at once: every input after it would fail alike.
            if (failure.exitCode == kMachineFailure) return kMachineFailure;
            ++failed;
            failedNames += (failedNames.empty() ? "" : ", ") + NameOf(input.path);
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "%s: error: out of memory while converting %s\n", ProgramName(), input.path.c_str());
            ReportFailure(record, "out of memory while converting " + input.path, start, report);
            return kMachineFailure;
        }
    }
    const int done = static_cast<int>(share) - failed - skipped;
    Note(ShardPrefix(options) + std::to_string(share) + (share == 1 ? " input" : " inputs") +
         (options.shard ? " of " + std::to_string(inputs.size()) : "") + ": " + std::to_string(done) + " rendered, " +
         (options.skipExisting ? std::to_string(skipped) + " skipped (there already), " : "") +
         std::to_string(failed) + " failed" + (failed ? " (" + failedNames + ")" : ""));
    return failed ? kRunFailure : 0;
}

// One input into the output named by -o, with --skip-existing and --report as for a folder; a
// failure ends the run with its own status.
int RenderOne(const InputName& input, const OutputName& output, const Options& options, EffectPlugin& plugin,
              const std::vector<ParameterSetting>& settings, ProgressBoard& progress, const Report& report) {
    if (options.shard && !InShard(0, *options.shard)) return NothingToDo(options, 1);
    const auto start = Clock::now();
    InputRecord record;
    record.input = input.path;
    record.output = output.WritesFiles() ? output.path : "";
    if (options.skipExisting && FinishedOutputExists(output)) {
        Note("skipped: " + output.path + " is there already (--skip-existing)");
        ReportSkipped(record, output.path, start, report);
        return 0;
    }
    try {
        ReportConverted(record, Render({input, output}, options, plugin, settings, progress), start, report);
    } catch (const Failure& failure) {
        ReportFailure(record, failure.what(), start, report);
        throw;
    } catch (const std::bad_alloc&) {
        ReportFailure(record, "out of memory", start, report);
        throw;
    }
    return 0;
}

}  // namespace

int RunCommand(const Options& options) {
    const std::string pluginPath = options.plugin.empty() ? DefaultPluginPath() : options.plugin;

    if (options.listDevices) {
        std::fputs(ListDevicesText().c_str(), stdout);
        return 0;
    }
    if (options.listParams) {
        EffectPlugin plugin(pluginPath);
        std::fputs((options.json ? ListParametersJson(plugin.Parameters()) : ListParameters(plugin.Parameters())).c_str(),
                   stdout);
        return 0;
    }
    if (options.version) {
        EffectPlugin plugin(pluginPath);
        PrintVersion(plugin, options.device, options.renderer);
        return 0;
    }

    // What each name on the command line is, told once.
    std::vector<InputName> named;
    for (const std::string& input : options.inputs) named.push_back(NameInput(input));
    if (named.empty()) named.push_back(NameInput(""));  // the built-in sample
    const OutputName output = NameOutput(options.output);

    // Several inputs, or a folder of them, go into an output folder.
    std::vector<InputName> inputs;
    bool intoFolder = named.size() > 1;
    for (const InputName& input : named) {
        if (input.kind == InputName::Kind::Folder) {
            if (!options.contactSheet.empty()) {
                UsageError(input.path + " is a folder: a contact sheet is made of one picture");
            }
            if (!output.NamesAFolder()) {
                UsageError(input.path + " is a folder: give an output folder (-o DIR/) to render everything in it");
            }
            const std::vector<InputName> files = MediaFilesIn(input.path);
            if (files.empty()) RunError(input.path + " is a folder with no pictures or clips in it");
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
        if (!output.WritesFiles()) UsageError("several inputs need an output folder: give -o DIR/");
        if (output.exists && output.kind != OutputName::Kind::Folder) {
            UsageError("several inputs need an output folder, and " + output.path + " is a file");
        }
        if (!output.NamesAFolder()) {
            UsageError("several inputs need an output folder: give -o DIR/, not " + output.path);
        }
    }

    RefuseWritingOverInputs(named, inputs, options, output, intoFolder);
    CheckCrf(options, inputs, output, intoFolder);
    CheckFfmpeg(inputs, output);
    // A task of a job array takes its share of the run's inputs in the order every task agrees on.
    if (options.shard) inputs = ShardOrder(inputs);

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

    const std::unique_ptr<Report> report =
        options.report.empty() ? std::make_unique<Report>() : std::make_unique<Report>(options.report);
    ProgressBoard progress;
    OnStop([&progress] { progress.End(); });
    const int result = RunUntilStopped(
        [&]() -> int {
            if (!options.contactSheet.empty()) {
                RenderContactSheet(inputs.front(), NameOutput(options.contactSheet), options, plugin, settings);
                return 0;
            }
            if (intoFolder) return RenderIntoFolder(inputs, output, options, plugin, settings, progress, *report);
            return RenderOne(inputs.front(), output, options, plugin, settings, progress, *report);
        },
        [&progress] { progress.Tick(); });
    if (result == 0) commitPreset();
    return result;
}

}  // namespace corvanecli
