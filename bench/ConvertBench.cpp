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

namespace bench {
namespace {

constexpr int kClipRate = 30;
constexpr const char* kCrf = "20";

// One conversion: a portrait clip to a landscape output of the same lines, with x264 at a preset
// ("" for x264's own default, medium).
struct Job {
    const char* key;
    const char* label;
    int clipWidth, clipHeight;
    int outWidth, outHeight;
    const char* preset;
    double goal;  // the tool (its CPU renderer) is held to at most this times the one-liner's wall time
};

const Job kJobs[] = {
    {"1080p_default", "1080p, x264's default settings (medium)", 1080, 1920, 1920, 1080, "", 1.0},
    {"1080p_veryfast", "1080p, x264 veryfast", 1080, 1920, 1920, 1080, "veryfast", 1.0},
    {"4k_veryfast", "4K, x264 veryfast", 2160, 3840, 3840, 2160, "veryfast", 1.2},
};

// The tool's stages, in the order of its --stats line.
const char* const kStages[] = {"decode", "upload", "effect", "read-back", "encode"};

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
    const std::string stats = text.substr(line, text.find('\n', line) - line);
    const std::regex item(R"(([a-z-]+) ([0-9.]+) s \(CPU ([0-9.]+) s( \+ ffmpeg ([0-9.]+) s)?\))");
    for (auto it = std::sregex_iterator(stats.begin(), stats.end(), item); it != std::sregex_iterator(); ++it) {
        StageRun stage;
        stage.seconds = std::stod((*it)[2]);
        stage.cpu = std::stod((*it)[3]);
        if ((*it)[5].matched) stage.ffmpegCpu = std::stod((*it)[5]);
        result.stages[(*it)[1]] = stage;
    }
    for (const char* stage : kStages)
        if (!result.stages.count(stage)) throw std::runtime_error(std::string("no time for the stage ") + stage);
}

struct Contender {
    std::string key;
    std::string label;
    std::vector<std::string> command;
    std::vector<RunResult> runs;

    double Median(double RunResult::*field) const {
        std::vector<double> v;
        for (const RunResult& r : runs) v.push_back(r.*field);
        return bench::Median(v);
    }
    double Wall() const { return Median(&RunResult::wallS); }
    double Cpu() const { return Median(&RunResult::cpuS); }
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

GpuEstimate EstimateWithGpu(const Contender& tool, int frames, double hostCallMs, unsigned cores) {
    GpuEstimate e;
    e.effectS = tool.Stage("effect").seconds;
    e.callsS = frames * hostCallMs / 1000.0;
    double ffmpegCpu = 0;
    for (const char* stage : kStages) ffmpegCpu += tool.Stage(stage).ffmpegCpu;
    e.ffmpegOnCoresS = ffmpegCpu / std::max(1u, cores);
    e.wallS = std::max(tool.Wall() - e.effectS + e.callsS, e.ffmpegOnCoresS);
    return e;
}

struct JobResult {
    const Job* job;
    int frames = 0;
    std::vector<Contender> contenders;  // the one-liner, the tool, maybe a compared build
    GpuEstimate gpu;
    double ratio = 0;
};

std::string Size(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

JobResult RunJob(const Job& job, const ConvertOptions& options, const ConvertMachine& machine, const std::string& ffmpeg,
                 const std::filesystem::path& directory) {
    const int seconds = job.outHeight > 1080 ? options.seconds4k : options.seconds;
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
    const std::string filterGraph = "[0:v]split[a][b];[a]scale=" + size +
                                    ":force_original_aspect_ratio=increase,crop=" + size + ",gblur=sigma=" +
                                    Format("%.1f", sigma) + "[bg];[b]scale=" + size +
                                    ":force_original_aspect_ratio=decrease:force_divisible_by=2[fg];"
                                    "[bg][fg]overlay=(W-w)/2:(H-h)/2";
    std::vector<std::string> oneLiner = {ffmpeg, "-nostdin", "-v", "error", "-y", "-i", clip, "-filter_complex",
                                         filterGraph, "-c:v", "libx264"};
    if (*job.preset) oneLiner.insert(oneLiner.end(), {"-preset", job.preset});
    oneLiner.insert(oneLiner.end(), {"-crf", kCrf, "-pix_fmt", "yuv420p", "-c:a", "copy",
                                     (directory / "one-liner.mp4").string()});
    auto toolCommand = [&](const std::string& tool, const std::string& output, const char* renderer) {
        std::vector<std::string> command = {tool, "-i", clip, "--size", Size(job.outWidth, job.outHeight), "--crf", kCrf,
                                            "--renderer", renderer};
        if (*job.preset) command.insert(command.end(), {"--encoder-speed", job.preset});
        command.insert(command.end(), {"-o", output, "--stats"});
        return command;
    };
    JobResult result;
    result.job = &job;
    result.frames = seconds * kClipRate;
    result.contenders.push_back({"one_liner", "ffmpeg one-liner", oneLiner, {}});
    result.contenders.push_back(
        {"tool", "corvane-render --renderer cpu", toolCommand(options.tool, (directory / "tool.mp4").string(), "cpu"), {}});
    result.contenders.push_back({"tool_gl", "corvane-render --renderer gl",
                                 toolCommand(options.tool, (directory / "tool-gl.mp4").string(), "gl"), {}});
    if (!options.compareTool.empty())
        result.contenders.push_back({"compared_tool", "corvane-render (compared build)",
                                     toolCommand(options.compareTool, (directory / "compared.mp4").string(), "cpu"), {}});
    for (int run = 0; run < options.runs; ++run) {
        for (Contender& c : result.contenders) {
            std::fprintf(stderr, "%s, run %d of %d: %s...\n", job.key, run + 1, options.runs, c.label.c_str());
            RunResult r = RunOrThrow(c.command, errors, errorText);
            // The stages of the build under test; an earlier build may print them otherwise.
            if (c.key == "tool" || c.key == "tool_gl") ParseStages(errorText, r);
            c.runs.push_back(r);
        }
    }
    result.gpu = EstimateWithGpu(result.contenders[2], result.frames, machine.hostCallMs, machine.cores);
    result.ratio = result.contenders[1].Ratio(result.contenders[0]);
    return result;
}

void PrintJob(const JobResult& r, const ConvertMachine& machine) {
    const Job& job = *r.job;
    const Contender& oneLiner = r.contenders[0];
    const Contender& tool = r.contenders[1];
    const Contender& toolGl = r.contenders[2];
    std::printf("\n%s: a %d s %s clip at %d fps (testsrc2 + sine) to %s, CRF %s, sound copied\n", job.label,
                r.frames / kClipRate, Size(job.clipWidth, job.clipHeight).c_str(), kClipRate,
                Size(job.outWidth, job.outHeight).c_str(), kCrf);
    std::printf("  %-34s %9s %12s %9s %9s %6s %10s\n", "", "wall", "x one-liner", "fps", "CPU", "cores", "CPU/frame");
    for (const Contender& c : r.contenders)
        std::printf("  %-34s %7.2f s %12.2f %9.1f %7.2f s %6.2f %7.1f ms\n", c.label.c_str(), c.Wall(),
                    c.Ratio(oneLiner), r.frames / c.Wall(), c.Cpu(), c.Cpu() / c.Wall(), 1000.0 * c.Cpu() / r.frames);
    if (r.contenders.size() > 3)
        std::printf("  corvane-render over the compared build (median of each run's ratio): wall %.3f, CPU %.3f\n",
                    tool.Ratio(r.contenders[3]), tool.Ratio(r.contenders[3], &RunResult::cpuS));
    std::printf("  corvane-render --renderer cpu over --renderer gl (median of each run's ratio): wall %.3f, CPU %.3f\n",
                tool.Ratio(toolGl), tool.Ratio(toolGl, &RunResult::cpuS));
    for (const Contender* c : {&tool, &toolGl}) {
        std::printf("  %-44s %9s %10s %12s %12s\n", (c->label + ", stages (medians):").c_str(), "work", "CPU",
                    "CPU/frame", "ffmpeg CPU");
        for (const char* name : kStages) {
            const StageRun s = c->Stage(name);
            std::printf("  %44s %7.2f s %8.2f s %9.1f ms", name, s.seconds, s.cpu, 1000.0 * s.cpu / r.frames);
            if (s.ffmpegCpu > 0) std::printf(" %9.2f s (%.1f ms/frame)", s.ffmpegCpu, 1000.0 * s.ffmpegCpu / r.frames);
            std::printf("\n");
        }
    }
    std::printf("  with a GPU drawing the effect (an estimate): ~%.2f s, ~%.2f x the one-liner = wall %.2f s - effect "
                "%.2f s + %d frame calls at 16x16 (%.3f ms), at least ffmpeg's CPU over %u cores (%.2f s)\n",
                r.gpu.wallS, r.gpu.wallS / oneLiner.Wall(), toolGl.Wall(), r.gpu.effectS, r.frames, machine.hostCallMs,
                machine.cores, r.gpu.ffmpegOnCoresS);
    if (job.goal > 0)
        std::printf("  [%s] the CPU renderer at most %.2f x the one-liner's wall time: %.2f x\n",
                    r.ratio <= job.goal ? "met" : "MISSED", job.goal, r.ratio);
}

std::string JobJson(const JobResult& r, const ConvertMachine& machine) {
    const Job& job = *r.job;
    const Contender& oneLiner = r.contenders[0];
    std::ostringstream j;
    j << "    {\"key\": " << Quote(job.key) << ", \"label\": " << Quote(job.label) << ", \"clip\": "
      << Quote(Size(job.clipWidth, job.clipHeight)) << ", \"output\": " << Quote(Size(job.outWidth, job.outHeight))
      << ", \"preset\": " << Quote(*job.preset ? job.preset : "medium (x264's default)") << ", \"crf\": " << kCrf
      << ", \"frames\": " << r.frames << ",\n     \"programs\": [\n";
    for (size_t i = 0; i < r.contenders.size(); ++i) {
        const Contender& c = r.contenders[i];
        j << "       {\"key\": " << Quote(c.key) << ", \"command\": " << JsonList(c.command)
          << ", \"wall_s\": " << Number(c.Wall()) << ", \"cpu_s\": " << Number(c.Cpu())
          << ", \"busy_cores\": " << Number(c.Cpu() / c.Wall()) << ", \"cpu_ms_per_frame\": "
          << Number(1000.0 * c.Cpu() / r.frames) << ", \"ratio_to_one_liner\": " << Number(c.Ratio(oneLiner))
          << ", \"cpu_ratio_to_one_liner\": " << Number(c.Ratio(oneLiner, &RunResult::cpuS)) << ", \"runs\": [";
        for (size_t k = 0; k < c.runs.size(); ++k)
            j << (k ? ", " : "") << "{\"wall_s\": " << Number(c.runs[k].wallS) << ", \"cpu_s\": " << Number(c.runs[k].cpuS)
              << "}";
        j << "]";
        if (c.key == "tool" || c.key == "tool_gl") {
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
        j << "}" << (i + 1 < r.contenders.size() ? "," : "") << "\n";
    }
    j << "     ],\n     \"gpu_estimate\": {\"wall_s\": " << Number(r.gpu.wallS) << ", \"ratio_to_one_liner\": "
      << Number(r.gpu.wallS / oneLiner.Wall()) << ", \"effect_s\": " << Number(r.gpu.effectS) << ", \"calls_s\": "
      << Number(r.gpu.callsS) << ", \"host_call_16x16_ms\": " << Number(machine.hostCallMs)
      << ", \"ffmpeg_cpu_on_cores_s\": " << Number(r.gpu.ffmpegOnCoresS) << "}";
    if (job.goal > 0)
        j << ",\n     \"goal\": {\"at_most\": " << Number(job.goal) << ", \"measured\": " << Number(r.ratio)
          << ", \"met\": " << (r.ratio <= job.goal ? "true" : "false") << "}";
    j << "}";
    return j.str();
}

}  // namespace

int RunConvert(const ConvertOptions& options, const ConvertMachine& machine) {
    const std::string ffmpeg = FindFfmpeg();
    if (ffmpeg.empty()) throw std::runtime_error("ffmpeg not found on PATH");
    namespace fs = std::filesystem;
    const ScratchFolder scratch("corvane-convert-bench");
    const fs::path directory = scratch.Path();

    const double loadBefore = LoadAverage();
    std::vector<JobResult> results;
    for (const Job& job : kJobs) {
        if (job.outHeight > 1080 && options.seconds4k <= 0) continue;
        results.push_back(RunJob(job, options, machine, ffmpeg, directory));
    }
    const double loadAfter = LoadAverage();

    std::printf("corvane-bench --convert  %s\n%s, %u cores; %s; %s\n", machine.date.c_str(), machine.cpu.c_str(),
                machine.cores, machine.glRenderer.c_str(), machine.glVersion.c_str());
    std::printf("load average (1 min) before %.2f, after %.2f%s\n", loadBefore, loadAfter,
                std::max(loadBefore, loadAfter) > 1.5 ? ": the machine was busy, compare the ratios" : "");
    std::printf("%d runs of each program, interleaved; medians; x one-liner: median over the runs of each run's ratio; "
                "CPU counts the program and the children it waited for; a frame call at 16x16: %.3f ms\n",
                options.runs, machine.hostCallMs);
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
        if (!file) throw std::runtime_error("cannot write " + options.json);
    }
    return 0;
}

}  // namespace bench
