// What one benchmark run measured, printed as a table and written as JSON, and the goals
// checked against it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bench/FfmpegPipeline.h"
#include "bench/ObjectChurn.h"

namespace bench {

// Keys of the measured programs.
inline constexpr const char* kPassthrough = "passthrough";
inline constexpr const char* kBlurOff = "blur_off";
inline constexpr const char* kDefault = "default";
inline constexpr const char* kBlur100 = "blur_100";
inline constexpr const char* kAnimated = "animated";
inline constexpr const char* kNaive = "naive_gaussian";

struct ProgramResult {
    std::string key;
    std::string label;
    int frames = 0;
    double medianMs = 0;
    double lowMs = 0;   // 10th percentile
    double highMs = 0;  // 90th percentile
    double ratio = 0;   // median over the rounds of this frame's time over the passthrough's in the same round
};

struct SizeResult {
    int width = 0;
    int height = 0;
    std::vector<ProgramResult> programs;  // the passthrough first
    std::optional<FfmpegTiming> ffmpeg;
    std::string ffmpegNote;  // why there is no ffmpeg figure

    const ProgramResult* Find(const std::string& key) const;
    // A program's time over the passthrough's (median of the per-round ratios); 0 when missing.
    double Ratio(const std::string& key) const;
};

struct SteadyState {
    std::string key;
    std::string label;
    int frames = 0;
    ObjectChurn churn;
    double pluginAllocationsPerFrame = 0;
    double otherAllocationsPerFrame = 0;  // driver and host, for comparison
};

struct BenchResult {
    std::string date;  // UTC, ISO 8601
    std::string cpu;
    unsigned cores = 0;
    std::string glRenderer;
    std::string glVersion;
    int frames = 0;
    int warmup = 0;
    int naiveFrames = 0;
    std::vector<SizeResult> sizes;
    double hostCallMs = 0;  // one whole frame call at 16x16, default settings, with glFinish
    int hostCallFrames = 0;
    int steadyWidth = 0, steadyHeight = 0;
    std::vector<SteadyState> steady;
    int64_t firstFramePluginAllocations = 0;  // a new instance's first frame: shows the counter counts
};

struct Goal {
    std::string text;
    bool met = false;
    std::string measured;
};

std::vector<Goal> CheckGoals(const BenchResult& result);
void PrintReport(const BenchResult& result, const std::vector<Goal>& goals);
void WriteJson(const BenchResult& result, const std::vector<Goal>& goals, const std::string& path);

}  // namespace bench
