/*
 * Judges one finished benchmark run against fixed goals for speed and steady-state behaviour, then
 * prints it as text or writes it as JSON. CheckGoals has to run first: its list of verdicts is
 * handed to PrintReport and WriteJson, which only lay it out, so both reports agree. Programs are
 * looked up by key through SizeResult::Find and Ratio, where a program that was not run gives null
 * or 0 instead of an error, and the goals are written to cope with that. The BenchResult is read
 * throughout and never changed.
 */
#include "bench/Report.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "bench/Support.h"

namespace bench {
namespace {

// The cases whose ratios are compared between sizes. Each key has to be measured at every size,
// since a missing one has ratio 0 and fails that goal.
constexpr const char* kCompared[] = {kBlurOff, kDefault, kBlur100};

std::string SizeName(const SizeResult& size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

// The pointer goes into result.sizes, so it holds only while that vector is left alone. When a
// size was measured twice, the first entry is returned.
const SizeResult* FindSize(const BenchResult& result, int width, int height) {
    for (const SizeResult& size : result.sizes)
        if (size.width == width && size.height == height) return &size;
    return nullptr;
}

std::string Join(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

}  // namespace

// Null is an ordinary answer here: with --naive-frames 0, for example, there is no naive program
// to find.
const ProgramResult* SizeResult::Find(const std::string& key) const {
    for (const ProgramResult& program : programs)
        if (program.key == key) return &program;
    return nullptr;
}

// A measured ratio is above 0, so callers can read 0 as "not measured"; they must test for it
// before dividing by it or holding it under a limit.
double SizeResult::Ratio(const std::string& key) const {
    const ProgramResult* program = Find(key);
    return program != nullptr ? program->ratio : 0;
}

std::vector<Goal> CheckGoals(const BenchResult& result) {
    std::vector<Goal> goals;
    // The 1920x1080 entry is the reference for the limits and for the comparison between sizes.
    // Without it a single missed goal is returned and nothing else is checked, not even the steady
    // state.
    const SizeResult* hd = FindSize(result, 1920, 1080);
    if (hd == nullptr) {
        goals.push_back({"the goals are set at 1920x1080, which this run did not measure", false, "-"});
        return goals;
    }

    // Limits are multiples of the passthrough's time in the same run, not milliseconds, so they do
    // not depend directly on the speed of the machine.
    const struct {
        const char* key;
        const char* what;
        double limit;
    } ceilings[] = {{kDefault, "default settings", 2.5}, {kBlur100, "blur 100", 2.5}, {kBlurOff, "blur off", 1.5}};
    for (const auto& c : ceilings) {
        const double ratio = hd->Ratio(c.key);
        // The test for ratio > 0 keeps a case that was not measured from passing: its ratio of 0
        // would otherwise be under any limit. With a limit of 2.5, a ratio of 2.31 is met and 2.64
        // is missed.
        goals.push_back({std::string("1920x1080: ") + c.what + " at most " + Format("%.1f", c.limit) +
                             " x the passthrough",
                         ratio > 0 && ratio <= c.limit, Format("%.2f x", ratio)});
    }

    for (const SizeResult& size : result.sizes) {
        // Compares addresses, which works because hd points into this same vector. A second
        // 1920x1080 entry is therefore not skipped but compared with the first.
        if (&size == hd) continue;
        bool met = true;
        std::vector<std::string> parts;
        for (const char* key : kCompared) {
            const double reference = hd->Ratio(key);
            const double ratio = size.Ratio(key);
            // With 2.0 x at 1920x1080 and 2.3 x here, relative is 1.15, shown as +15 % and within
            // the limit; 2.5 x gives 1.25 and misses it. A missing reference or ratio makes
            // relative 0, which is shown as -100 % and fails.
            const double relative = reference > 0 ? ratio / reference : 0;
            met = met && std::fabs(relative - 1.0) <= 0.2;
            parts.push_back(std::string(key) + " " + Format("%.2f x", ratio) + " (" + Format("%+.0f %%", (relative - 1) * 100) + ")");
        }
        goals.push_back({SizeName(size) + ": the same ratios as 1920x1080 within 20 %", met, Join(parts)});
    }

    const ProgramResult* naive = hd->Find(kNaive);
    const ProgramResult* blur100 = hd->Find(kBlur100);
    // A run without the naive program leaves this goal out instead of reporting it missed.
    if (naive != nullptr && blur100 != nullptr) {
        // Both ratios are over the same passthrough, so dividing them compares the two programs:
        // 60 x against 2.4 x is a speed-up of 25. A blur_100 ratio of 0 gives 0, which misses the
        // goal.
        const double speedUp = blur100->ratio > 0 ? naive->ratio / blur100->ratio : 0;
        goals.push_back({"1920x1080: at least 20 x faster than the naive full-resolution Gaussian at blur 100",
                         speedUp >= 20, Format("%.1f x", speedUp)});
    }

    for (const SizeResult& size : result.sizes) {
        // A size without an ffmpeg figure gets no such goal; PrintReport and WriteJson show the
        // note saying why.
        if (!size.ffmpeg) continue;
        // The slowest median is enough to decide for all the cases, and it is the figure shown
        // beside ffmpeg's.
        double slowest = 0;
        for (const ProgramResult& program : size.programs)
            if (program.key != kPassthrough && program.key != kNaive) slowest = std::max(slowest, program.medianMs);
        goals.push_back({SizeName(size) + ": every plugin case faster per frame than the ffmpeg pipeline",
                         slowest < size.ffmpeg->msPerFrame,
                         "slowest case " + Format("%.2f ms", slowest) + ", ffmpeg " +
                             Format("%.2f ms", size.ffmpeg->msPerFrame)});
    }

    // The animated case is left out of the object count: an animated blur amount remakes the
    // blur targets, by design, each time the reduction factor crosses a step.
    bool noChurn = true, noAllocation = true;
    // These name the cases behind a missed goal and stay empty when it is met, in which case a
    // fixed text is shown instead.
    std::vector<std::string> churned, allocating;
    for (const SteadyState& s : result.steady) {
        if (!s.churn.None() && s.key != kAnimated) {
            noChurn = false;
            churned.push_back(s.key + ": made " + Join(s.churn.made) + " deleted " + Join(s.churn.deleted) +
                              " replaced " + Join(s.churn.replaced));
        }
        // Any count above 0 fails, however small the average: one allocation in five frames gives
        // 0.2 a frame.
        if (s.pluginAllocationsPerFrame > 0) {
            noAllocation = false;
            allocating.push_back(s.key + " " + Format("%.1f", s.pluginAllocationsPerFrame));
        }
    }
    goals.push_back({"no GL object made or deleted in a steady-state frame (fixed settings)", noChurn,
                     noChurn ? "none" : Join(churned)});
    goals.push_back({"no heap allocation in the plugin in a steady-state frame", noAllocation,
                     noAllocation ? "0 per frame (a new instance's first frame: " +
                                        std::to_string(result.firstFramePluginAllocations) + ")"
                                  : Join(allocating)});
    return goals;
}

void PrintReport(const BenchResult& result, const std::vector<Goal>& goals) {
    std::printf("corvane-bench  %s\n%s, %u cores; %s; %s\n", result.date.c_str(), result.cpu.c_str(), result.cores,
                result.glRenderer.c_str(), result.glVersion.c_str());
    std::printf("median wall time per frame, glFinish after each; %d frames after %d warm-up, round-robin;\n"
                "x floor: median over the rounds of the frame's time over the passthrough's in the same round\n",
                result.frames, result.warmup);
    for (const SizeResult& size : result.sizes) {
        std::printf("\n%-58s %10s %10s %10s %9s\n", SizeName(size).c_str(), "median", "p10", "p90", "x floor");
        for (const ProgramResult& p : size.programs)
            std::printf("  %-56s %7.2f ms %7.2f ms %7.2f ms %8.2f\n", p.label.c_str(), p.medianMs, p.lowMs, p.highMs,
                        size.Ratio(p.key));
        // The ffmpeg row has no per-round samples, so its "x floor" is its time a frame over the
        // passthrough's median: 12 ms over 0.5 ms prints 24.00. The other rows print the median of
        // per-round ratios.
        const ProgramResult* floor = size.Find(kPassthrough);
        if (size.ffmpeg && floor != nullptr)
            std::printf("  %-56s %7.2f ms %10s %10s %8.2f\n", "ffmpeg: cover, gblur, overlay; net of decoding",
                        size.ffmpeg->msPerFrame, "", "", size.ffmpeg->msPerFrame / floor->medianMs);
        else if (!size.ffmpegNote.empty())
            std::printf("  ffmpeg pipeline: %s\n", size.ffmpegNote.c_str());
    }
    std::printf("\nhost frame call at 16x16 (default settings, with glFinish): %.3f ms median of %d\n", result.hostCallMs,
                result.hostCallFrames);
    std::printf("steady state at %dx%d, per frame:\n", result.steadyWidth, result.steadyHeight);
    for (const SteadyState& s : result.steady)
        std::printf("  %-56s GL objects made %zu, deleted %zu, replaced %zu; plugin allocations %.1f (others %.1f)\n",
                    s.label.c_str(), s.churn.made.size(), s.churn.deleted.size(), s.churn.replaced.size(),
                    s.pluginAllocationsPerFrame, s.otherAllocationsPerFrame);
    std::printf("  a new instance's first frame: %lld plugin allocations\n",
                static_cast<long long>(result.firstFramePluginAllocations));
    std::printf("\ngoals\n");
    for (const Goal& g : goals)
        std::printf("  [%s] %s: %s\n", g.met ? "met" : "MISSED", g.text.c_str(), g.measured.c_str());
}

// Strings go through Quote and measured doubles through Number, because writing them to the stream
// directly would leave quotes unescaped and could print "inf" or "nan", which JSON does not allow.
void WriteJson(const BenchResult& result, const std::vector<Goal>& goals, const std::string& path) {
    std::ostringstream j;
    j << "{\n";
    j << "  \"date\": " << Quote(result.date) << ",\n";
    j << "  \"machine\": {\"cpu\": " << Quote(result.cpu) << ", \"cores\": " << result.cores
      << ", \"gl_renderer\": " << Quote(result.glRenderer) << ", \"gl_version\": " << Quote(result.glVersion)
      << "},\n";
    j << "  \"method\": {\"frames\": " << result.frames << ", \"warmup\": " << result.warmup
      << ", \"naive_frames\": " << result.naiveFrames
      << ", \"timing\": \"wall clock around each frame and glFinish, programs interleaved round-robin; "
         "ratio_to_passthrough is the median of each round's ratio\"},\n";
    j << "  \"sizes\": [\n";
    for (size_t i = 0; i < result.sizes.size(); ++i) {
        const SizeResult& size = result.sizes[i];
        j << "    {\"width\": " << size.width << ", \"height\": " << size.height << ", \"programs\": [\n";
        for (size_t k = 0; k < size.programs.size(); ++k) {
            const ProgramResult& p = size.programs[k];
            j << "      {\"key\": " << Quote(p.key) << ", \"label\": " << Quote(p.label) << ", \"frames\": " << p.frames
              << ", \"median_ms\": " << Number(p.medianMs) << ", \"p10_ms\": " << Number(p.lowMs)
              << ", \"p90_ms\": " << Number(p.highMs) << ", \"ratio_to_passthrough\": " << Number(p.ratio)
              << "}" << (k + 1 < size.programs.size() ? "," : "") << "\n";
        }
        j << "    ], \"ffmpeg\": ";
        // "ffmpeg" is an object either way, with timings or with only a note, so a reader has to
        // look for "ms_per_frame" before using it.
        if (size.ffmpeg) {
            const FfmpegTiming& f = *size.ffmpeg;
            j << "{\"ms_per_frame\": " << Number(f.msPerFrame) << ", \"frames\": " << f.frames
              << ", \"run_with_filters_ms\": " << Number(f.msWithFilters)
              << ", \"run_without_filters_ms\": " << Number(f.msWithoutFilters)
              << ", \"filter_graph\": " << Quote(f.filterGraph) << "}";
        } else {
            j << "{\"note\": " << Quote(size.ffmpegNote) << "}";
        }
        // JSON allows no comma after the last element, so each list in this function writes one
        // only when another element follows.
        j << "}" << (i + 1 < result.sizes.size() ? "," : "") << "\n";
    }
    j << "  ],\n";
    j << "  \"host_call_16x16\": {\"median_ms\": " << Number(result.hostCallMs) << ", \"frames\": "
      << result.hostCallFrames << "},\n";
    j << "  \"steady_state\": {\"width\": " << result.steadyWidth << ", \"height\": " << result.steadyHeight
      << ", \"first_frame_plugin_allocations\": " << result.firstFramePluginAllocations << ", \"cases\": [\n";
    for (size_t i = 0; i < result.steady.size(); ++i) {
        const SteadyState& s = result.steady[i];
        j << "    {\"key\": " << Quote(s.key) << ", \"frames\": " << s.frames
          << ", \"gl_objects_made\": " << JsonList(s.churn.made) << ", \"gl_objects_deleted\": "
          << JsonList(s.churn.deleted) << ", \"gl_objects_replaced\": " << JsonList(s.churn.replaced)
          << ", \"plugin_allocations_per_frame\": " << Number(s.pluginAllocationsPerFrame)
          << ", \"other_allocations_per_frame\": " << Number(s.otherAllocationsPerFrame) << "}"
          << (i + 1 < result.steady.size() ? "," : "") << "\n";
    }
    j << "  ]},\n";
    j << "  \"goals\": [\n";
    for (size_t i = 0; i < goals.size(); ++i)
        j << "    {\"goal\": " << Quote(goals[i].text) << ", \"met\": " << (goals[i].met ? "true" : "false")
          << ", \"measured\": " << Quote(goals[i].measured) << "}" << (i + 1 < goals.size() ? "," : "") << "\n";
    j << "  ]\n}\n";

    // The text is complete before the file is opened, so an earlier file is not truncated until
    // the new contents are ready.
    std::ofstream file(path);
    file << j.str();
    // A stream that failed to open stays failed through the write, so this one test also catches a
    // path that cannot be opened.
    if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace bench
