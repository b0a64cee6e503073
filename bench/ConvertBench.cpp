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

// The job: a 1080x1920 clip at 30 fps to 1920x1080 H.264, veryfast, CRF 20, its sound copied.
constexpr int kClipWidth = 1080, kClipHeight = 1920, kClipRate = 30;
constexpr int kOutWidth = 1920, kOutHeight = 1080;
constexpr const char* kPreset = "veryfast";
constexpr const char* kCrf = "20";
// The plugin's default blur, BG Blur 80, is a standard deviation of 0.08 x the output height.
constexpr double kDefaultBlurSigma = 0.08 * kOutHeight;
constexpr double kGoalRatio = 1.25;

// The tool's stages, in the order of its --stats line.
const char* const kStages[] = {"decode", "upload", "effect", "read-back", "encode"};

struct RunResult {
    double wallS = 0;
    double cpuS = 0;  // the program and the children it waited for, user + system
    std::map<std::string, double> stages;          // seconds of work, the tool only
    std::map<std::string, double> externalCpu;     // an ffmpeg child's CPU seconds for a stage
};

std::string JsonMap(const std::map<std::string, double>& values) {
    std::string text = "{";
    bool first = true;
    for (const char* stage : kStages) {
        const auto it = values.find(stage);
        if (it == values.end()) continue;
        text += (first ? "" : ", ") + Quote(stage) + ": " + Number(it->second);
        first = false;
    }
    return text + "}";
}

double LoadAverage() {
    std::ifstream file("/proc/loadavg");
    double load = -1;
    file >> load;
    return load;
}

std::string LastLine(const std::string& text) {
    std::string last, line;
    std::istringstream lines(text);
    while (std::getline(lines, line))
        if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
    return last;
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

// "stages (seconds of work): decode 1.20 + ffmpeg 3.91 CPU, place 3.40, ...; slowest: effect"
void ParseStages(const std::string& text, RunResult& result) {
    const size_t line = text.find("stages (seconds of work):");
    if (line == std::string::npos) throw std::runtime_error("the tool printed no stage times (--stats)");
    const std::string stats = text.substr(line, text.find('\n', line) - line);
    const std::regex item(R"(([a-z-]+) ([0-9.]+)( \+ ffmpeg ([0-9.]+) CPU)?[,;])");
    for (auto it = std::sregex_iterator(stats.begin(), stats.end(), item); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        result.stages[name] = std::stod((*it)[2]);
        if ((*it)[4].matched) result.externalCpu[name] = std::stod((*it)[4]);
    }
    for (const char* stage : kStages)
        if (!result.stages.count(stage)) throw std::runtime_error(std::string("no time for the stage ") + stage);
}

struct Contender {
    std::string key;
    std::string label;
    std::vector<std::string> command;
    bool tool = false;
    std::vector<RunResult> runs;

    double Wall() const {
        std::vector<double> v;
        for (const RunResult& r : runs) v.push_back(r.wallS);
        return Median(v);
    }
    double Cpu() const {
        std::vector<double> v;
        for (const RunResult& r : runs) v.push_back(r.cpuS);
        return Median(v);
    }
    std::map<std::string, double> Stages(bool external) const {
        std::map<std::string, double> medians;
        for (const char* stage : kStages) {
            std::vector<double> v;
            for (const RunResult& r : runs) {
                const auto& from = external ? r.externalCpu : r.stages;
                if (from.count(stage)) v.push_back(from.at(stage));
            }
            if (!v.empty()) medians[stage] = Median(v);
        }
        return medians;
    }
    // The median over the runs of this run's wall time over the reference's in the same round.
    double Ratio(const Contender& reference) const {
        std::vector<double> v;
        for (size_t i = 0; i < runs.size() && i < reference.runs.size(); ++i) v.push_back(runs[i].wallS / reference.runs[i].wallS);
        return Median(v);
    }
    // The same for the CPU time, which a machine shared with others moves less than the wall time.
    double CpuRatio(const Contender& reference) const {
        std::vector<double> v;
        for (size_t i = 0; i < runs.size() && i < reference.runs.size(); ++i) v.push_back(runs[i].cpuS / reference.runs[i].cpuS);
        return Median(v);
    }
};

// What the same run would take with the effect on a GPU: the effect stage's seconds replaced by
// a frame call at 16x16 per frame (the host's fixed cost; a GPU draws 1080p in far less than
// llvmpipe, so the call itself is what remains). An estimate. The stages that remain bound it
// from below: ffmpeg's decoding and encoding need their CPU time on the machine's cores whatever
// draws the effect, and no stage can be faster than it worked here (though here llvmpipe held
// the same cores, which slowed every other stage).
struct GpuEstimate {
    double wallS = 0;
    double effectS = 0;   // the effect stage, as measured
    double callsS = 0;    // frames x the 16x16 call
    double ffmpegCpuS = 0;       // the decoder's and the encoder's CPU time
    double ffmpegOnCoresS = 0;   // the same spread over the cores
    double slowestOtherS = 0;
    std::string slowestOther;
};

GpuEstimate EstimateWithGpu(const Contender& tool, int frames, double hostCallMs, unsigned cores) {
    GpuEstimate e;
    const std::map<std::string, double> stages = tool.Stages(false);
    e.effectS = stages.at("effect");
    e.callsS = frames * hostCallMs / 1000.0;
    for (const auto& [name, seconds] : stages) {
        if (name != "effect" && seconds > e.slowestOtherS) {
            e.slowestOtherS = seconds;
            e.slowestOther = name;
        }
    }
    for (const auto& [name, seconds] : tool.Stages(true)) e.ffmpegCpuS += seconds;
    e.ffmpegOnCoresS = e.ffmpegCpuS / std::max(1u, cores);
    e.wallS = tool.Wall() - e.effectS + e.callsS;
    return e;
}

std::string StageLine(const Contender& tool) {
    const auto work = tool.Stages(false), external = tool.Stages(true);
    std::string line, slowest;
    double most = -1;
    for (const char* stage : kStages) {
        const double seconds = work.count(stage) ? work.at(stage) : 0;
        line += std::string(line.empty() ? "" : ", ") + stage + " " + Format("%.2f", seconds);
        if (external.count(stage)) line += " (+ ffmpeg " + Format("%.2f", external.at(stage)) + " CPU)";
        if (seconds > most) {
            most = seconds;
            slowest = stage;
        }
    }
    return line + "; slowest: " + slowest;
}

}  // namespace

int RunConvert(const ConvertOptions& options, const ConvertMachine& machine) {
    const std::string ffmpeg = FindFfmpeg();
    if (ffmpeg.empty()) throw std::runtime_error("ffmpeg not found on PATH");
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/corvane-convert-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a temporary directory");
    const fs::path directory = pattern;
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanup{directory};
    const std::string clip = (directory / "clip.mp4").string();
    const std::string errors = (directory / "stderr.txt").string();
    std::string errorText;

    const int frames = options.seconds * kClipRate;
    std::fprintf(stderr, "making a %d s %dx%d clip with sound...\n", options.seconds, kClipWidth, kClipHeight);
    const std::string seconds = std::to_string(options.seconds);
    RunOrThrow({ffmpeg, "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                "testsrc2=size=" + std::to_string(kClipWidth) + "x" + std::to_string(kClipHeight) +
                    ":rate=" + std::to_string(kClipRate),
                "-f", "lavfi", "-i", "sine=frequency=440", "-t", seconds, "-c:v", "libx264", "-pix_fmt", "yuv420p",
                "-c:a", "aac", "-shortest", clip},
               errors, errorText);

    const std::string size = std::to_string(kOutWidth) + ":" + std::to_string(kOutHeight);
    const std::string filterGraph = "[0:v]split[a][b];[a]scale=" + size +
                                    ":force_original_aspect_ratio=increase,crop=" + size + ",gblur=sigma=" +
                                    Format("%.1f", kDefaultBlurSigma) + "[bg];[b]scale=" + size +
                                    ":force_original_aspect_ratio=decrease:force_divisible_by=2[fg];"
                                    "[bg][fg]overlay=(W-w)/2:(H-h)/2";
    auto toolCommand = [&](const std::string& tool, const std::string& output) {
        return std::vector<std::string>{tool, "-i", clip, "--size", std::to_string(kOutWidth) + "x" + std::to_string(kOutHeight),
                                        "--encoder-speed", kPreset, "--crf", kCrf, "-o", output, "--stats"};
    };
    std::vector<Contender> contenders;
    contenders.push_back({"one_liner", "ffmpeg one-liner",
                          {ffmpeg, "-nostdin", "-v", "error", "-y", "-i", clip, "-filter_complex", filterGraph, "-c:v",
                           "libx264", "-preset", kPreset, "-crf", kCrf, "-pix_fmt", "yuv420p", "-c:a", "copy",
                           (directory / "one-liner.mp4").string()},
                          false,
                          {}});
    contenders.push_back({"tool", "corvane-render", toolCommand(options.tool, (directory / "tool.mp4").string()), true, {}});
    if (!options.compareTool.empty())
        contenders.push_back({"compared_tool", "corvane-render (compared build)",
                              toolCommand(options.compareTool, (directory / "compared.mp4").string()), true, {}});

    const double loadBefore = LoadAverage();
    for (int run = 0; run < options.runs; ++run) {
        for (Contender& c : contenders) {
            std::fprintf(stderr, "run %d of %d: %s...\n", run + 1, options.runs, c.label.c_str());
            RunResult result = RunOrThrow(c.command, errors, errorText);
            if (c.tool) ParseStages(errorText, result);
            c.runs.push_back(result);
        }
    }
    const double loadAfter = LoadAverage();

    const Contender& oneLiner = contenders[0];
    const Contender& tool = contenders[1];
    const GpuEstimate gpu = EstimateWithGpu(tool, frames, machine.hostCallMs, machine.cores);
    const double ratio = tool.Ratio(oneLiner);
    const double gpuRatio = gpu.wallS / oneLiner.Wall();
    const bool met = ratio <= kGoalRatio;

    std::printf("corvane-bench --convert  %s\n%s, %u cores; %s; %s\n", machine.date.c_str(), machine.cpu.c_str(),
                machine.cores, machine.glRenderer.c_str(), machine.glVersion.c_str());
    std::printf("load average (1 min) before %.2f, after %.2f%s\n", loadBefore, loadAfter,
                std::max(loadBefore, loadAfter) > 1.5 ? ": the machine was busy, compare the ratios" : "");
    std::printf("job: %d s %dx%d %d fps clip (testsrc2 + sine, H.264 + AAC) to %dx%d H.264 %s CRF %s, sound copied\n",
                options.seconds, kClipWidth, kClipHeight, kClipRate, kOutWidth, kOutHeight, kPreset, kCrf);
    std::printf("%d runs each, interleaved; medians; x one-liner: median over the runs of each run's ratio\n\n",
                options.runs);
    std::printf("  %-34s %9s %12s %9s %9s %9s\n", "", "wall", "x one-liner", "fps", "CPU", "CPU x");
    for (const Contender& c : contenders)
        std::printf("  %-34s %7.2f s %12.2f %9.1f %7.2f s %9.2f\n", c.label.c_str(), c.Wall(), c.Ratio(oneLiner),
                    frames / c.Wall(), c.Cpu(), c.CpuRatio(oneLiner));
    if (contenders.size() > 2)
        std::printf("  corvane-render over the compared build (median of each run's ratio): wall %.3f, CPU %.3f\n",
                    tool.Ratio(contenders[2]), tool.CpuRatio(contenders[2]));
    std::printf("\ncorvane-render, seconds of work per stage (median): %s\n", StageLine(tool).c_str());
    std::printf("  the effect: %.1f ms per frame in llvmpipe; a frame call at 16x16: %.3f ms (median of %d)\n",
                1000.0 * gpu.effectS / frames, machine.hostCallMs, machine.hostCallFrames);
    std::printf("estimate with a GPU doing the effect: ~%.2f s, ~%.2f x the one-liner\n", gpu.wallS, gpuRatio);
    std::printf("  = wall %.2f s - effect %.2f s + %d frames x %.3f ms (the effect's share replaced by the 16x16 call)\n",
                tool.Wall(), gpu.effectS, frames, machine.hostCallMs);
    std::printf("  bounded below by the stages that remain: ffmpeg's decoding and encoding took %.2f s of CPU "
                "(%.2f s on %u cores, %.2f x the one-liner);\n  the slowest other stage worked %.2f s (%s, "
                "slowed here by llvmpipe on the same cores)\n",
                gpu.ffmpegCpuS, gpu.ffmpegOnCoresS, machine.cores, gpu.ffmpegOnCoresS / oneLiner.Wall(),
                gpu.slowestOtherS, gpu.slowestOther.c_str());
    std::printf("\ngoal\n  [%s] corvane-render at most %.2f x the one-liner's wall time: %.2f x\n", met ? "met" : "MISSED",
                kGoalRatio, ratio);

    if (!options.json.empty()) {
        std::ostringstream j;
        j << "{\n  \"date\": " << Quote(machine.date) << ",\n";
        j << "  \"machine\": {\"cpu\": " << Quote(machine.cpu) << ", \"cores\": " << machine.cores
          << ", \"gl_renderer\": " << Quote(machine.glRenderer) << ", \"gl_version\": " << Quote(machine.glVersion)
          << ", \"load_average_before\": " << Number(loadBefore) << ", \"load_average_after\": " << Number(loadAfter)
          << "},\n";
        j << "  \"job\": {\"clip\": {\"width\": " << kClipWidth << ", \"height\": " << kClipHeight << ", \"fps\": "
          << kClipRate << ", \"seconds\": " << options.seconds << ", \"frames\": " << frames
          << ", \"sources\": \"testsrc2 + sine, libx264 + aac\"}, \"output\": {\"width\": " << kOutWidth
          << ", \"height\": " << kOutHeight << ", \"encoder\": \"libx264\", \"preset\": " << Quote(kPreset)
          << ", \"crf\": " << kCrf << "}, \"blur_sigma\": " << Number(kDefaultBlurSigma)
          << ", \"filter_graph\": " << Quote(filterGraph) << "},\n";
        j << "  \"method\": \"wall clock and CPU time (the program and the children it waited for) of each run; "
             "programs interleaved, "
          << options.runs << " runs each; medians; ratios are medians of each run's ratio\",\n";
        j << "  \"programs\": [\n";
        for (size_t i = 0; i < contenders.size(); ++i) {
            const Contender& c = contenders[i];
            j << "    {\"key\": " << Quote(c.key) << ", \"label\": " << Quote(c.label) << ", \"command\": "
              << JsonList(c.command) << ",\n     \"wall_s\": " << Number(c.Wall()) << ", \"cpu_s\": " << Number(c.Cpu())
              << ", \"ratio_to_one_liner\": " << Number(c.Ratio(oneLiner))
              << ", \"cpu_ratio_to_one_liner\": " << Number(c.CpuRatio(oneLiner));
            if (i == 1 && contenders.size() > 2)
                j << ", \"ratio_to_compared_tool\": " << Number(c.Ratio(contenders[2]))
                  << ", \"cpu_ratio_to_compared_tool\": " << Number(c.CpuRatio(contenders[2]));
            j << ", \"runs\": [";
            for (size_t r = 0; r < c.runs.size(); ++r) {
                j << (r ? ", " : "") << "{\"wall_s\": " << Number(c.runs[r].wallS) << ", \"cpu_s\": "
                  << Number(c.runs[r].cpuS);
                if (c.tool)
                    j << ", \"stages_s\": " << JsonMap(c.runs[r].stages) << ", \"ffmpeg_cpu_s\": "
                      << JsonMap(c.runs[r].externalCpu);
                j << "}";
            }
            j << "]";
            if (c.tool)
                j << ",\n     \"stages_median_s\": " << JsonMap(c.Stages(false)) << ", \"ffmpeg_cpu_median_s\": "
                  << JsonMap(c.Stages(true));
            j << "}" << (i + 1 < contenders.size() ? "," : "") << "\n";
        }
        j << "  ],\n";
        j << "  \"host_call_16x16\": {\"median_ms\": " << Number(machine.hostCallMs) << ", \"frames\": "
          << machine.hostCallFrames << "},\n";
        j << "  \"gpu_estimate\": {\"wall_s\": " << Number(gpu.wallS) << ", \"ratio_to_one_liner\": "
          << Number(gpuRatio) << ", \"effect_s\": " << Number(gpu.effectS) << ", \"calls_s\": " << Number(gpu.callsS)
          << ",\n    \"formula\": \"an estimate: the tool's wall time - its effect stage + frames x the 16x16 frame "
             "call\",\n    \"ffmpeg_cpu_s\": "
          << Number(gpu.ffmpegCpuS) << ", \"ffmpeg_cpu_on_cores_s\": " << Number(gpu.ffmpegOnCoresS)
          << ", \"slowest_other_stage\": " << Quote(gpu.slowestOther) << ", \"slowest_other_stage_s\": "
          << Number(gpu.slowestOtherS)
          << ",\n    \"bounds\": \"no faster than ffmpeg's decoding and encoding CPU time over the cores, nor "
             "than the slowest other stage (measured with llvmpipe on the same cores)\"},\n";
        j << "  \"goals\": [{\"goal\": " << Quote("corvane-render at most " + Format("%.2f", kGoalRatio) +
                                                    " x the one-liner's wall time")
          << ", \"met\": " << (met ? "true" : "false") << ", \"measured\": " << Quote(Format("%.2f x", ratio))
          << "}]\n}\n";
        std::ofstream file(options.json);
        file << j.str();
        if (!file) throw std::runtime_error("cannot write " + options.json);
    }
    return 0;
}

}  // namespace bench
