/*
 * Times whole runs of a video converter against ffmpeg command lines for the same job and compares
 * the results with fixed goals. RunConvert takes the jobs in turn; RunJob makes the clip, builds
 * the commands and runs them in interleaved rounds, keeping a RunResult for each run. Contender
 * reduces those runs to medians and to ratios within a round, from which PrintJob writes the
 * report and JobJson the entry for the optional JSON file. The converter under test has to print a
 * line of stage times, which ParseStages reads.
 */
#include "bench/ConvertBench.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "bench/FfmpegPipeline.h"
#include "bench/Support.h"
#include "tools/common/placement/Placement.h"
#include "tools/common/sources/ClipSource.h"

namespace bench {
namespace {

constexpr int kClipRate = 30;
// Kept as text because it goes straight into command lines, the report and the JSON.
constexpr const char* kCrf = "20";

// One conversion: a portrait clip to a landscape output of the same lines, with x264 at a preset
// ("" for x264's own default, medium).
struct Job {
    const char* key;
    const char* label;
    int clipWidth, clipHeight;
    int outWidth, outHeight;
    const char* preset;
};

const Job kJobs[] = {
    {"1080p_default", "1080p, x264's default settings (medium)", 1080, 1920, 1920, 1080, ""},
    {"1080p_veryfast", "1080p, x264 veryfast", 1080, 1920, 1920, 1080, "veryfast"},
    {"4k_veryfast", "4K, x264 veryfast", 2160, 3840, 3840, 2160, "veryfast"},
};

// The converter is held to the quarter-size one-liner: at most its wall time, and at most this
// much more CPU; its effect stage to at most this much CPU a 1080p frame (4K: four times it).
constexpr double kWallGoal = 1.0;
constexpr double kCpuGoal = 1.05;
constexpr double kEffectGoalMs = 3.0;

// The tool's stages, in the order of its --stats line.
const char* const kStages[] = {"decode", "upload", "effect", "read-back", "encode"};

// The times of one stage in one run. ffmpegCpu stays 0 for a stage that reports no ffmpeg process.
struct StageRun {
    double seconds = 0;      // of work
    double cpu = 0;          // on the stage's thread (the effect: with the GL driver's threads)
    double ffmpegCpu = 0;    // the decoder's or encoder's ffmpeg
};

struct RunResult {
    double wallS = 0;
    double cpuS = 0;  // the program and the children it waited for, user + system
    std::map<std::string, StageRun> stages;  // the tool only
};

// Returns the first number of the file, the one-minute average, or -1 where the file cannot be
// opened.
double LoadAverage() {
    std::ifstream file("/proc/loadavg");
    double load = -1;
    file >> load;
    return load;
}

// Runs a program (no shell), standard error kept in `errorPath` and read into `errorText`. Throws
// when it does not exit with 0, with the last line it wrote.
RunResult RunOrThrow(const std::vector<std::string>& arguments, const std::string& errorPath, std::string& errorText) {
    const ProgramRun run = RunProgram(arguments, errorPath);
    std::ifstream error(errorPath);
    // Replaces the text of the run before, so ParseStages sees the output of the latest run only.
    errorText.assign(std::istreambuf_iterator<char>(error), std::istreambuf_iterator<char>());
    if (!run.succeeded) throw std::runtime_error(arguments[0] + " failed: " + LastLine(errorText));
    RunResult result;
    result.wallS = run.wallS;
    result.cpuS = run.cpuS;
    return result;
}

// "stages: decode 1.20 s (CPU 0.17 s + ffmpeg 2.16 s), upload 1.08 s (CPU 0.31 s), ...; slowest: ..."
void ParseStages(const std::string& text, RunResult& result) {
    const size_t line = text.find("stages: ");
    if (line == std::string::npos) throw std::runtime_error("the tool printed no stage times (--stats)");
    // Cuts out the one line. Without a newline at the end the count is larger than what is left,
    // and substr() stops at the end of the text.
    const std::string stats = text.substr(line, text.find('\n', line) - line);
    // Group 1 is the name, 2 the seconds of work, 3 the CPU time and 5 ffmpeg's CPU time inside
    // the optional group 4. "decode 1.20 s (CPU 0.17 s + ffmpeg 2.16 s)" gives 1.20, 0.17 and
    // 2.16; for "upload 1.08 s (CPU 0.31 s)" group 5 is unmatched and ffmpegCpu stays 0.
    const std::regex item(R"(([a-z-]+) ([0-9.]+) s \(CPU ([0-9.]+) s( \+ ffmpeg ([0-9.]+) s)?\))");
    for (auto it = std::sregex_iterator(stats.begin(), stats.end(), item); it != std::sregex_iterator(); ++it) {
        StageRun stage;
        stage.seconds = std::stod((*it)[2]);
        stage.cpu = std::stod((*it)[3]);
        if ((*it)[5].matched) stage.ffmpegCpu = std::stod((*it)[5]);
        result.stages[(*it)[1]] = stage;
    }
    // Stops here, with the stage's name, when one is absent; otherwise Contender::Stage would fail
    // on it later with a bare out_of_range.
    for (const char* stage : kStages)
        if (!result.stages.count(stage)) throw std::runtime_error(std::string("no time for the stage ") + stage);
}

// One program of the comparison with its runs in round order. Position i in `runs` has to mean the
// same round for all contenders of a job, because Ratio pairs the runs by index.
struct Contender {
    std::string key;
    std::string label;
    std::vector<std::string> command;
    std::vector<RunResult> runs;
    bool part = false;  // a part of another program's work, not a way to do the job

    // Takes a pointer to member, so the same code serves wall and CPU time.
    double Median(double RunResult::*field) const {
        std::vector<double> v;
        for (const RunResult& r : runs) v.push_back(r.*field);
        return bench::Median(v);
    }
    double Wall() const { return Median(&RunResult::wallS); }
    double Cpu() const { return Median(&RunResult::cpuS); }
    // The three medians are taken separately and may come from different runs. Only for contenders
    // whose output went through ParseStages: at() throws when a run has no such stage.
    StageRun Stage(const std::string& name) const {
        std::vector<double> seconds, cpu, ffmpeg;
        for (const RunResult& r : runs) {
            const StageRun& s = r.stages.at(name);
            seconds.push_back(s.seconds);
            cpu.push_back(s.cpu);
            ffmpeg.push_back(s.ffmpegCpu);
        }
        return {bench::Median(seconds), bench::Median(cpu), bench::Median(ffmpeg)};
    }
    // The median over the runs of this run's wall (or CPU) time over the reference's in the same round.
    double Ratio(const Contender& reference, double RunResult::*field = &RunResult::wallS) const {
        // Dividing within a round cancels a slowdown that hits both programs at once. Runs of 10,
        // 12 and 20 s against 10, 10 and 20 s give 1.0, 1.2 and 1.0, so a median of 1.0, while the
        // ratio of the medians would be 1.2.
        std::vector<double> v;
        for (size_t i = 0; i < runs.size() && i < reference.runs.size(); ++i)
            v.push_back(runs[i].*field / reference.runs[i].*field);
        return bench::Median(v);
    }
};

// What the same run would take with the effect on a GPU: the effect stage's seconds replaced by
// a frame call at 16x16 per frame (the host's fixed cost; a GPU draws 1080p in far less than
// llvmpipe, so the call itself is what remains). An estimate. The stages that remain bound it
// from below: ffmpeg's decoding and encoding need their CPU time on the machine's cores whatever
// draws the effect.
struct GpuEstimate {
    double wallS = 0;
    double effectS = 0;          // the effect stage, as measured
    double callsS = 0;           // frames x the 16x16 call
    double ffmpegOnCoresS = 0;   // ffmpeg's CPU time spread over the cores
};

// A tool run of 20 s with 12 s in the effect and 300 frames at 0.5 ms comes to 20 - 12 + 0.15 =
// 8.15 s. If ffmpeg used 40 s of CPU on 4 cores, it alone needs 10 s, and the estimate becomes 10
// s.
GpuEstimate EstimateWithGpu(const Contender& tool, int frames, double hostCallMs, unsigned cores) {
    GpuEstimate e;
    e.effectS = tool.Stage("effect").seconds;
    e.callsS = frames * hostCallMs / 1000.0;
    double ffmpegCpu = 0;
    for (const char* stage : kStages) ffmpegCpu += tool.Stage(stage).ffmpegCpu;
    // A core count of 0 is taken as 1 to avoid dividing by zero.
    e.ffmpegOnCoresS = ffmpegCpu / std::max(1u, cores);
    e.wallS = std::max(tool.Wall() - e.effectS + e.callsS, e.ffmpegOnCoresS);
    return e;
}

struct JobResult {
    // Points into the static kJobs table, so it stays valid when the result is moved or copied.
    const Job* job;
    int frames = 0;
    std::vector<Contender> contenders;
    std::optional<GpuEstimate> gpu;  // when the GL was measured

    // Returns null for a program that was not part of the job. The pointer leads into the vector,
    // so adding a contender afterwards may invalidate it.
    const Contender* Find(const std::string& key) const {
        for (const Contender& c : contenders)
            if (c.key == key) return &c;
        return nullptr;
    }
    // Dereferences without a test, so it is only for keys that RunJob adds unconditionally or that
    // the caller knows to be present; "compared_tool" is looked up with Find.
    const Contender& Get(const std::string& key) const { return *Find(key); }
};

// Names the contenders whose stage times are parsed and printed. "compared_tool" is left out on
// purpose, as its build may print the line in another form.
bool IsTool(const std::string& key) { return key == "tool" || key == "tool_rgba" || key == "tool_gl"; }

std::string Size(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

// Runs one job from clip to results. The clip has to exist before it is probed for the decoder's
// filters, and the contenders are all listed before the first run, since their order in the list
// is the order within a round.
JobResult RunJob(const Job& job, const ConvertOptions& options, const ConvertMachine& machine, const std::string& ffmpeg,
                 const std::filesystem::path& directory) {
    const int seconds = job.outHeight > 1080 ? options.seconds4k : options.seconds;
    // The name holds only the picture size, so both 1080p jobs use one clip; they also take the
    // same length from the options, which the name does not show.
    const std::string clip = (directory / ("clip-" + Size(job.clipWidth, job.clipHeight) + ".mp4")).string();
    const std::string errors = (directory / "stderr.txt").string();
    std::string errorText;
    if (!std::filesystem::exists(clip)) {
        std::fprintf(stderr, "making a %d s %dx%d clip with sound...\n", seconds, job.clipWidth, job.clipHeight);
        RunOrThrow({ffmpeg, "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                    "testsrc2=size=" + Size(job.clipWidth, job.clipHeight) + ":rate=" + std::to_string(kClipRate), "-f",
                    "lavfi", "-i", "sine=frequency=440", "-t", std::to_string(seconds), "-c:v", "libx264", "-pix_fmt",
                    "yuv420p", "-c:a", "aac", "-shortest", clip},
                   errors, errorText);
    }
    // The plugin's default blur, BG Blur 80, is a standard deviation of 0.08 x the output height.
    const double sigma = 0.08 * job.outHeight;
    const std::string size = std::to_string(job.outWidth) + ":" + std::to_string(job.outHeight);
    const std::string quarter = std::to_string(job.outWidth / 4) + ":" + std::to_string(job.outHeight / 4);
    // The tail shared by both filter graphs: the second copy of the clip is scaled to fit inside
    // the output, with even sides, and centred over whatever the graph has labelled bg.
    const std::string fitted = "[b]scale=" + size + ":force_original_aspect_ratio=decrease:force_divisible_by=2[fg];"
                               "[bg][fg]overlay=(W-w)/2:(H-h)/2";
    // The backdrop is scaled until it covers the output and then cropped, so it reaches all edges;
    // the foreground in `fitted` is scaled the other way, to fit inside.
    const std::string fullGraph = "[0:v]split[a][b];[a]scale=" + size + ":force_original_aspect_ratio=increase,crop=" +
                                  size + ",gblur=sigma=" + Format("%.1f", sigma) + "[bg];" + fitted;
    // The backdrop blurred at a quarter of the size (so a quarter of the deviation), then enlarged.
    const std::string quarterGraph = "[0:v]split[a][b];[a]scale=" + quarter + ":force_original_aspect_ratio=increase,crop=" +
                                     quarter + ",gblur=sigma=" + Format("%.1f", sigma / 4.0) + ",scale=" + size +
                                     "[bg];" + fitted;
    // Appends the same encoder settings for the one-liners and the floor, so that they differ only
    // in what comes before the encoder. The command is taken by value, which leaves the caller's
    // list untouched.
    auto encoder = [&](std::vector<std::string> command, const std::string& output) {
        command.insert(command.end(), {"-c:v", "libx264"});
        // An empty preset adds no option at all, which leaves x264 on its default; toolCommand
        // treats it the same way.
        if (*job.preset) command.insert(command.end(), {"-preset", job.preset});
        command.insert(command.end(), {"-crf", kCrf, "-pix_fmt", "yuv420p", "-c:a", "copy", output});
        return command;
    };
    auto oneLiner = [&](const std::string& graph, const std::string& output) {
        return encoder({ffmpeg, "-nostdin", "-v", "error", "-y", "-i", clip, "-filter_complex", graph}, output);
    };
    auto toolCommand = [&](const std::string& tool, const std::string& output, const char* renderer, bool rgba) {
        std::vector<std::string> command;
        // The programs are started without a shell, so the variable is set through env, for this
        // one command only.
        if (rgba) command = {"env", "CORVANE_FRAMES=rgba"};
        command.insert(command.end(), {tool, "-i", clip, "--size", Size(job.outWidth, job.outHeight), "--crf", kCrf,
                                       "--renderer", renderer});
        if (*job.preset) command.insert(command.end(), {"--encoder-speed", job.preset});
        command.insert(command.end(), {"-o", output, "--stats"});
        return command;
    };
    // Also the input of the floor and of the "decode_output" part, so it has to be written before
    // either of them runs.
    const std::string toolOutput = (directory / "tool.mp4").string();
    // The converter's decoder alone: the clip decoded and placed as the tool asks ffmpeg to.
    corvanecli::DecodeSettings decode;
    const corvanecli::SourceInfo info = corvanecli::ProbeClip(clip, std::nullopt);
    decode.placement = corvanecli::PlaceOnCanvas(info.width, info.height, {}, corvanecli::Fit::Contain, job.outWidth,
                                                 job.outHeight, info.displayWidth, info.displayHeight);
    // The pixel format below is chosen from the same value that goes into the filters, so the
    // command ends in the layout the filters were built for.
    decode.planes = corvanecli::PlaneFormat{{job.outHeight >= 720, false}, decode.placement.OnChromaGrid()};
    // Raw frames to /dev/null leave only the decoding and filtering to be measured, with no
    // encoder and no disk.
    const std::vector<std::string> decodeAndPlace = {ffmpeg, "-nostdin", "-v", "error", "-i", clip, "-an", "-vf",
                                                     corvanecli::DecoderFilters(info, decode), "-f", "rawvideo", "-pix_fmt",
                                                     decode.planes->subsampled ? "yuv420p" : "yuv444p", "-y", "/dev/null"};

    JobResult result;
    result.job = &job;
    // Computed from the clip's length, not counted in the output: 10 s at 30 fps are 300 frames.
    // The per-frame figures all divide by it.
    result.frames = seconds * kClipRate;
    // The list of runs starts empty and is filled by the loop below.
    auto add = [&](const std::string& key, const std::string& label, std::vector<std::string> command, bool part = false) {
        result.contenders.push_back({key, label, std::move(command), {}, part});
    };
    // The tool first: the floor re-encodes what it wrote.
    add("tool", "corvane-render (cpu, yuv420p)", toolCommand(options.tool, toolOutput, "cpu", false));
    add("tool_rgba", "corvane-render through RGBA", toolCommand(options.tool, (directory / "rgba.mp4").string(), "cpu", true));
    if (options.gl) add("tool_gl", "corvane-render --renderer gl", toolCommand(options.tool, (directory / "gl.mp4").string(), "gl", false));
    if (!options.compareTool.empty())
        add("compared_tool", "corvane-render (compared build)",
            toolCommand(options.compareTool, (directory / "compared.mp4").string(), "cpu", false));
    add("quarter", "ffmpeg one-liner, quarter-size blur", oneLiner(quarterGraph, (directory / "quarter.mp4").string()));
    add("one_liner", "ffmpeg one-liner, full-size blur", oneLiner(fullGraph, (directory / "one-liner.mp4").string()));
    add("floor", "floor: decode + encode, no filter",
        encoder({ffmpeg, "-nostdin", "-v", "error", "-y", "-i", toolOutput}, (directory / "floor.mp4").string()));
    add("decode_place", "part: the clip decoded and placed", decodeAndPlace, true);
    add("decode_output", "part: the output decoded",
        {ffmpeg, "-nostdin", "-v", "error", "-i", toolOutput, "-f", "null", "-"}, true);
    // Rounds are the outer loop, so the programs of one round run close together in time and meet
    // much the same load; Ratio depends on this. The outputs are overwritten in each round.
    for (int run = 0; run < options.runs; ++run) {
        for (Contender& c : result.contenders) {
            std::fprintf(stderr, "%s, run %d of %d: %s...\n", job.key, run + 1, options.runs, c.label.c_str());
            // A program that fails throws out of here and ends the whole benchmark, so a finished
            // job has the same number of runs for all its contenders.
            RunResult r = RunOrThrow(c.command, errors, errorText);
            // The stages of the build under test; an earlier build may print them otherwise.
            if (IsTool(c.key)) ParseStages(errorText, r);
            c.runs.push_back(r);
        }
    }
    // Needs the parsed stages of the GL runs, so it comes after the last round; without the GL
    // contender the estimate stays empty.
    if (const Contender* gl = result.Find("tool_gl"))
        result.gpu = EstimateWithGpu(*gl, result.frames, machine.hostCallMs, machine.cores);
    return result;
}

// Scales the goal with the number of pixels: 3.0 ms at 1920x1080 becomes 12.0 ms at 3840x2160.
double EffectGoalMs(const Job& job) { return kEffectGoalMs * (job.outWidth * job.outHeight) / (1920.0 * 1080.0); }

void PrintJob(const JobResult& r, const ConvertMachine& machine) {
    const Job& job = *r.job;
    const Contender& quarter = r.Get("quarter");
    const Contender& floor = r.Get("floor");
    const Contender& tool = r.Get("tool");
    std::printf("\n%s: a %d s %s clip at %d fps (testsrc2 + sine) to %s, CRF %s, sound copied\n", job.label,
                r.frames / kClipRate, Size(job.clipWidth, job.clipHeight).c_str(), kClipRate,
                Size(job.outWidth, job.outHeight).c_str(), kCrf);
    std::printf("  %-40s %9s %10s %10s %9s %6s %10s %10s\n", "", "wall", "x quarter", "x floor", "CPU", "cores",
                "CPU/frame", "CPU x q.");
    for (const Contender& c : r.contenders) {
        // Parts do not do the whole job, so a ratio to the one-liner would mislead; their CPU time
        // is printed on its own below the table.
        if (c.part) continue;
        // CPU time over wall time is the number of cores kept busy on average: 24 s of CPU in 8 s
        // of wall time shows as 3.00.
        std::printf("  %-40s %7.2f s %10.2f %10.2f %7.2f s %6.2f %7.1f ms %10.2f\n", c.label.c_str(), c.Wall(),
                    c.Ratio(quarter), c.Ratio(floor), c.Cpu(), c.Cpu() / c.Wall(), 1000.0 * c.Cpu() / r.frames,
                    c.Ratio(quarter, &RunResult::cpuS));
    }
    // The floor decodes the tool's output and encodes it again, so taking away the CPU time of
    // decoding that same file leaves roughly the encoder's share.
    std::printf("  parts of the work (CPU a frame): the clip decoded and placed %.1f ms, the output decoded %.1f ms "
                "(so the floor's encoding about %.1f ms)\n",
                1000.0 * r.Get("decode_place").Cpu() / r.frames, 1000.0 * r.Get("decode_output").Cpu() / r.frames,
                1000.0 * (floor.Cpu() - r.Get("decode_output").Cpu()) / r.frames);
    // A value below 1 means that the build under test is faster, or uses less CPU, than the
    // compared one.
    if (const Contender* compared = r.Find("compared_tool"))
        std::printf("  corvane-render over the compared build (median of each run's ratio): wall %.3f, CPU %.3f\n",
                    tool.Ratio(*compared), tool.Ratio(*compared, &RunResult::cpuS));
    std::printf("  corvane-render over itself through RGBA (median of each run's ratio): wall %.3f, CPU %.3f\n",
                tool.Ratio(r.Get("tool_rgba")), tool.Ratio(r.Get("tool_rgba"), &RunResult::cpuS));
    for (const Contender& c : r.contenders) {
        if (!IsTool(c.key)) continue;
        std::printf("  %-44s %9s %10s %12s %12s\n", (c.label + ", stages (medians):").c_str(), "work", "CPU",
                    "CPU/frame", "ffmpeg CPU");
        for (const char* name : kStages) {
            const StageRun s = c.Stage(name);
            std::printf("  %44s %7.2f s %8.2f s %9.1f ms", name, s.seconds, s.cpu, 1000.0 * s.cpu / r.frames);
            // Stages without an ffmpeg process end their line before this column.
            if (s.ffmpegCpu > 0) std::printf(" %9.2f s (%.1f ms/frame)", s.ffmpegCpu, 1000.0 * s.ffmpegCpu / r.frames);
            std::printf("\n");
        }
    }
    // The estimate is present only when the GL contender ran, so Get finds "tool_gl" here. Its
    // ratio divides by the median wall time of the one-liner, as there is no estimate for single
    // rounds.
    if (r.gpu)
        std::printf("  with a GPU drawing the effect (an estimate): ~%.2f s, ~%.2f x the quarter-size one-liner = wall "
                    "%.2f s - effect %.2f s + %d frame calls at 16x16 (%.3f ms), at least ffmpeg's CPU over %u cores "
                    "(%.2f s)\n",
                    r.gpu->wallS, r.gpu->wallS / quarter.Wall(), r.Get("tool_gl").Wall(), r.gpu->effectS, r.frames,
                    machine.hostCallMs, machine.cores, r.gpu->ffmpegOnCoresS);
    // The goals are judged by the medians of the ratios within a round, the same values as in the
    // table, and not by ratios of medians.
    const double wall = tool.Ratio(quarter), cpu = tool.Ratio(quarter, &RunResult::cpuS);
    // Seconds for the whole clip turned into milliseconds a frame: 0.75 s over 300 frames are 2.5
    // ms.
    const double effect = 1000.0 * tool.Stage("effect").cpu / r.frames;
    std::printf("  [%s] wall at most %.2f x the quarter-size one-liner's: %.2f x\n", wall <= kWallGoal ? "met" : "MISSED",
                kWallGoal, wall);
    std::printf("  [%s] CPU at most %.2f x the quarter-size one-liner's: %.2f x\n", cpu <= kCpuGoal ? "met" : "MISSED",
                kCpuGoal, cpu);
    std::printf("  [%s] effect stage at most %.1f ms of CPU a frame: %.1f ms\n",
                effect <= EffectGoalMs(job) ? "met" : "MISSED", EffectGoalMs(job), effect);
}

// Builds one element of the "jobs" array, without a comma or newline behind it; RunConvert adds
// those. Unlike the printed table, the list of programs includes the parts, marked by a flag, and
// the times of the single runs.
std::string JobJson(const JobResult& r, const ConvertMachine& machine) {
    const Job& job = *r.job;
    const Contender& quarter = r.Get("quarter");
    const Contender& floor = r.Get("floor");
    const Contender& tool = r.Get("tool");
    std::ostringstream j;
    j << "    {\"key\": " << Quote(job.key) << ", \"label\": " << Quote(job.label) << ", \"clip\": "
      << Quote(Size(job.clipWidth, job.clipHeight)) << ", \"output\": " << Quote(Size(job.outWidth, job.outHeight))
      << ", \"preset\": " << Quote(*job.preset ? job.preset : "medium (x264's default)") << ", \"crf\": " << kCrf
      << ", \"frames\": " << r.frames << ",\n     \"programs\": [\n";
    for (size_t i = 0; i < r.contenders.size(); ++i) {
        const Contender& c = r.contenders[i];
        j << "       {\"key\": " << Quote(c.key) << ", \"label\": " << Quote(c.label) << ", \"part\": "
          << (c.part ? "true" : "false") << ", \"command\": " << JsonList(c.command) << ", \"wall_s\": "
          << Number(c.Wall()) << ", \"cpu_s\": " << Number(c.Cpu()) << ", \"busy_cores\": " << Number(c.Cpu() / c.Wall())
          << ", \"cpu_ms_per_frame\": " << Number(1000.0 * c.Cpu() / r.frames) << ", \"ratio_to_quarter\": "
          << Number(c.Ratio(quarter)) << ", \"cpu_ratio_to_quarter\": " << Number(c.Ratio(quarter, &RunResult::cpuS))
          << ", \"ratio_to_floor\": " << Number(c.Ratio(floor)) << ", \"cpu_ratio_to_floor\": "
          << Number(c.Ratio(floor, &RunResult::cpuS)) << ", \"runs\": [";
        for (size_t k = 0; k < c.runs.size(); ++k)
            j << (k ? ", " : "") << "{\"wall_s\": " << Number(c.runs[k].wallS) << ", \"cpu_s\": " << Number(c.runs[k].cpuS)
              << "}";
        j << "]";
        if (IsTool(c.key)) {
            j << ", \"stages\": {";
            bool first = true;
            for (const char* name : kStages) {
                const StageRun s = c.Stage(name);
                j << (first ? "" : ", ") << Quote(name) << ": {\"work_s\": " << Number(s.seconds) << ", \"cpu_s\": "
                  << Number(s.cpu) << ", \"cpu_ms_per_frame\": " << Number(1000.0 * s.cpu / r.frames)
                  << ", \"ffmpeg_cpu_s\": " << Number(s.ffmpegCpu) << "}";
                first = false;
            }
            j << "}";
        }
        // JSON allows no comma after the last element, hence the test on the index.
        j << "}" << (i + 1 < r.contenders.size() ? "," : "") << "\n";
    }
    j << "     ]";
    // The key is left out when there is no estimate, so a reader of the file has to treat it as
    // optional.
    if (r.gpu)
        j << ",\n     \"gpu_estimate\": {\"wall_s\": " << Number(r.gpu->wallS) << ", \"ratio_to_quarter\": "
          << Number(r.gpu->wallS / quarter.Wall()) << ", \"effect_s\": " << Number(r.gpu->effectS) << ", \"calls_s\": "
          << Number(r.gpu->callsS) << ", \"host_call_16x16_ms\": " << Number(machine.hostCallMs)
          << ", \"ffmpeg_cpu_on_cores_s\": " << Number(r.gpu->ffmpegOnCoresS) << "}";
    const double wall = tool.Ratio(quarter), cpu = tool.Ratio(quarter, &RunResult::cpuS);
    const double effect = 1000.0 * tool.Stage("effect").cpu / r.frames;
    // "met" is true only when wall time, CPU time and the effect stage all keep within their
    // limits, the same three tests that PrintJob prints line by line.
    j << ",\n     \"goals\": {\"wall_at_most\": " << Number(kWallGoal) << ", \"wall\": " << Number(wall)
      << ", \"cpu_at_most\": " << Number(kCpuGoal) << ", \"cpu\": " << Number(cpu) << ", \"effect_ms_at_most\": "
      << Number(EffectGoalMs(job)) << ", \"effect_ms\": " << Number(effect) << ", \"met\": "
      << (wall <= kWallGoal && cpu <= kCpuGoal && effect <= EffectGoalMs(job) ? "true" : "false") << "}";
    j << "}";
    return j.str();
}

}  // namespace

// Runs the jobs, prints the report and writes the JSON if a path was given. Problems are reported
// by exceptions; a missed goal is not one of them, so it is seen in the report while the return
// value stays 0.
int RunConvert(const ConvertOptions& options, const ConvertMachine& machine) {
    const std::string ffmpeg = FindFfmpeg();
    if (ffmpeg.empty()) throw std::runtime_error("ffmpeg not found on PATH");
    namespace fs = std::filesystem;
    // One folder for all jobs, so the second 1080p job finds the clip that the first one made.
    const ScratchFolder scratch("corvane-convert-bench");
    const fs::path directory = scratch.Path();

    // Read before any clip is made, so it shows the load that was there without the benchmark; the
    // second reading follows the last job.
    const double loadBefore = LoadAverage();
    std::vector<JobResult> results;
    for (const Job& job : kJobs) {
        // A 4K length of zero or less switches the 4K job off.
        if (job.outHeight > 1080 && options.seconds4k <= 0) continue;
        results.push_back(RunJob(job, options, machine, ffmpeg, directory));
    }
    const double loadAfter = LoadAverage();

    std::printf("corvane-bench --convert  %s\n%s, %u cores; %s; %s\n", machine.date.c_str(), machine.cpu.c_str(),
                machine.cores, machine.glRenderer.c_str(), machine.glVersion.c_str());
    std::printf("load average (1 min) before %.2f, after %.2f%s\n", loadBefore, loadAfter,
                std::max(loadBefore, loadAfter) > 1.5 ? ": the machine was busy, compare the ratios" : "");
    std::printf("%d runs of each program, interleaved; medians; x quarter (x floor): median over the runs of each run's "
                "ratio to the quarter-size one-liner's (the floor's) wall time, CPU x q. the same of CPU time; CPU counts "
                "the program and the children it waited for; a frame call at 16x16: %.3f ms\n",
                options.runs, machine.hostCallMs);
    // Printed only after all jobs have run, so a failure in a later job leaves no partial report
    // on standard output.
    for (const JobResult& r : results) PrintJob(r, machine);

    if (!options.json.empty()) {
        std::ostringstream j;
        j << "{\n  \"date\": " << Quote(machine.date) << ",\n";
        j << "  \"machine\": {\"cpu\": " << Quote(machine.cpu) << ", \"cores\": " << machine.cores
          << ", \"gl_renderer\": " << Quote(machine.glRenderer) << ", \"gl_version\": " << Quote(machine.glVersion)
          << ", \"load_average_before\": " << Number(loadBefore) << ", \"load_average_after\": " << Number(loadAfter)
          << "},\n";
        j << "  \"method\": \"wall clock and CPU time (the program and the children it waited for) of each run; "
             "programs interleaved, "
          << options.runs << " runs each; medians; ratios are medians of each run's ratio\",\n  \"jobs\": [\n";
        for (size_t i = 0; i < results.size(); ++i) j << JobJson(results[i], machine) << (i + 1 < results.size() ? ",\n" : "\n");
        j << "  ]\n}\n";
        std::ofstream file(options.json);
        file << j.str();
        // Also catches a path that could not be opened, as the stream is then in a failed state
        // from the start.
        if (!file) throw std::runtime_error("cannot write " + options.json);
    }
    return 0;
}

}  // namespace bench
