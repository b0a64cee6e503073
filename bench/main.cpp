// corvane-bench: how long a frame of the built plugin takes in the headless host, next to the
// floor (one textured draw), a naive full-resolution Gaussian and the ffmpeg pipeline, all in
// one run; with --convert, the conversion job of corvane-render against the ffmpeg one-liner;
// with --memory, the peak memory of corvane-render and its children for a short and a long clip;
// with --preview, corvane-preview's window playing a clip with each renderer. See the Performance
// section of README.md.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/AllocationCounter.h"
#include "bench/BaselinePrograms.h"
#include "bench/ConvertBench.h"
#include "bench/FfmpegPipeline.h"
#include "bench/MemoryBench.h"
#include "bench/ObjectChurn.h"
#include "bench/PreviewBench.h"
#include "bench/Report.h"
#include "host/Frame.h"
#include "host/GLContext.h"
#include "host/HostGL.h"
#include "host/Plugin.h"
#include "animation/Animation.h"
#include "params/FrameSettings.h"
#include "tools/common/cpu/CpuBackdrop.h"

namespace bench {
namespace {

// Parameter indices of the plugin.
constexpr uint32_t kParamBlur = 1;
// Together with the other indices here, these must match the plugin's own numbering, since the
// cases in kCases set parameters by index alone.
constexpr uint32_t kParamAutoBackground = 8;
constexpr uint32_t kParamAnimation = 10;
constexpr uint32_t kParamAnimType = 11;
// Unlike the constants above, this is a value and not an index: what kParamAnimType is set to in
// the animated case.
constexpr float kBreathe = 9;

// The values here are the defaults of the command line; main binds its options to these fields and
// Run reads them. The flags convert, memory and preview each choose a different job in place of
// the frame timing.
struct Options {
    int frames = 60;
    int warmup = 5;
    int naiveFrames = 3;
    int ffmpegFrames = 30;
    int ffmpegRuns = 3;
    // No command-line option changes this one. It divides the allocation counts in MeasureSize, so
    // it must stay above 0.
    int steadyFrames = 5;
    bool ffmpeg = true;
    std::vector<std::string> sizes = {"1280x720", "1920x1080", "3840x2160"};
    std::string json;
    // A path fixed when the benchmark is built, so that it finds its plugin without --plugin.
    std::string plugin = CORVANE_BENCH_PLUGIN_PATH;
    std::string comparePlugin;  // a second build, its cases interleaved with the first's
    bool convert = false;       // time the conversion job instead of frames
    // Its tool field also serves the memory job, as --tool is one option for both.
    ConvertOptions convertJob;
    bool memory = false;        // measure the tool's memory against the clip's length instead
    MemoryOptions memoryJob;
    bool preview = false;       // time the preview's window playing a clip instead
    PreviewOptions previewJob;
};

struct PluginCase {
    const char* key;
    // Has to begin with "plugin: ", because MeasureSize skips that many characters to make the
    // labels of the CPU and compared rows.
    const char* label;
    std::vector<std::pair<uint32_t, float>> parameters;  // set in this order on a new instance
};

// Position in this table ties things together: MeasureSize builds its instances, CPU cases and
// compared instances in this order and pairs them by index. Parameters not listed keep their
// defaults, so the empty list is the default case.
const PluginCase kCases[] = {
    {kBlurOff, "plugin: blur off, Auto Background off", {{kParamBlur, 0}, {kParamAutoBackground, 0}}},
    {kDefault, "plugin: default (blur 80, Auto Background on)", {}},
    {kBlur100, "plugin: blur 100, Auto Background off", {{kParamBlur, 100}, {kParamAutoBackground, 0}}},
    {kAnimated, "plugin: animated, Breathe (default otherwise)", {{kParamAnimation, 1}, {kParamAnimType, kBreathe}}},
};

// Clamping comes first because the stripes can push a channel outside 0 to 1: 1.05 becomes 255
// instead of wrapping. 0.5 gives 127.5, which lround takes up to 128.
uint8_t Byte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// A 4:3 picture pillarboxed in the frame: transparent bars left and right, a smooth colourful
// middle with fine detail that the blur removes. Premultiplied (the middle is opaque).
host::Image BarredPicture(int width, int height) {
    host::Image picture(width, height);
    // At 1920x1080 the middle is min(1920, 1440) = 1440 wide and starts at 240. At 16x16 it is
    // min(16, 21) = 16, so the picture fills the frame and has no bars.
    const int content = std::min(width, height * 4 / 3);
    const int left = (width - content) / 2;
    for (int y = 0; y < height; ++y) {
        // Only the middle columns are written; the bars keep whatever a new host::Image holds.
        for (int x = left; x < left + content; ++x) {
            const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
            uint8_t* p = picture.Pixel(x, y);
            // A checkerboard of 8-pixel squares, worth 0 or 0.15: pixel (8, 0) has sum 1 and gets
            // 0.15, pixel (8, 8) has sum 2 and gets 0. It is added to red and taken from blue.
            const double stripes = ((x / 8 + y / 8) % 2) * 0.15;
            p[0] = Byte(0.5 + 0.4 * std::sin(u * 9.0) + stripes);
            p[1] = Byte(0.5 + 0.4 * std::cos(v * 7.0));
            p[2] = Byte(0.5 + 0.4 * std::sin((u + v) * 5.0) - stripes);
            p[3] = 255;
        }
    }
    return picture;
}

std::vector<std::pair<int, int>> ParseSizes(const std::vector<std::string>& sizes) {
    std::vector<std::pair<int, int>> parsed;
    for (const std::string& text : sizes) {
        int w = 0, h = 0;
        // Catches trailing text. "1920x1080" converts two fields and is accepted, "1920x1080p"
        // converts three and "1920" one, so both of those are refused.
        char extra = 0;
        if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &extra) != 2 || w < 1 || h < 1 || w > 8192 || h > 8192)
            throw CLI::ValidationError("--sizes", "not a size WIDTHxHEIGHT: " + text);
        parsed.emplace_back(w, h);
    }
    return parsed;
}

// gmtime_r gives UTC, which is what makes the literal Z at the end of the format true.
std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string CpuModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line))
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    // Reached when /proc/cpuinfo cannot be read or has no "model name" line, as on some ARM
    // machines; the run goes on all the same.
    return "unknown CPU";
}

// Sorts its own copy and interpolates between neighbours. It needs at least one value, as size() -
// 1 would wrap around on an empty vector.
double Percentile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    // With 60 values and q = 0.1 the position is 5.9, so the result lies nine tenths of the way
    // from values[5] to values[6].
    const double position = q * static_cast<double>(values.size() - 1);
    const auto below = static_cast<size_t>(std::floor(position));
    // Held to the last index, so q = 1 or a single value does not read past the end.
    const size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (position - static_cast<double>(below));
}

double TimeFrame(const std::function<void()>& frame) {
    const auto start = std::chrono::steady_clock::now();
    frame();
    // GL calls may return before the drawing is done. Waiting inside the timed stretch charges the
    // work to the frame that asked for it and leaves none over for the next contender.
    glFinish();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One program of the comparison: its frame, how many frames it gets, its samples.
struct Contender {
    std::string key;
    std::string label;
    std::function<void()> frame;
    int frames = 0;
    int warmup = 0;
    // Sample i belongs to round i, because a contender takes part in every round from 0 until its
    // frames run out. The pairing in the ratios rests on this.
    std::vector<double> samples;
};

// Warm-up first (compiles the shaders and makes the targets), then round-robin so that every
// program sees the same state of the machine. The first contender is the reference of the ratios
// and has the most frames.
std::vector<ProgramResult> RunRoundRobin(std::vector<Contender>& contenders) {
    // The vector must not be empty and no contender may have more frames than the first, since the
    // ratios index contenders[0].samples by each one's own rounds.
    int rounds = 0;
    for (Contender& c : contenders) {
        for (int i = 0; i < c.warmup; ++i) TimeFrame(c.frame);
        rounds = std::max(rounds, c.frames);
    }
    // A contender with fewer frames drops out early: with 60 frames for the others and 3 for the
    // naive Gaussian, that one runs in rounds 0 to 2 only.
    for (int round = 0; round < rounds; ++round)
        for (Contender& c : contenders)
            if (round < c.frames) c.samples.push_back(TimeFrame(c.frame));

    // Each round's time over the first contender's time in the same round: a load on the
    // machine that comes and goes moves both alike.
    std::vector<ProgramResult> results;
    for (const Contender& c : contenders) {
        std::vector<double> ratios;
        // If the passthrough takes 1.0 ms in a quiet round and 1.5 ms in a busy one, and a program
        // 2.0 and 3.0 ms, both rounds give 2. The first contender's own ratios are all 1.
        for (size_t i = 0; i < c.samples.size(); ++i) ratios.push_back(c.samples[i] / contenders[0].samples[i]);
        results.push_back({c.key, c.label, static_cast<int>(c.samples.size()), Percentile(c.samples, 0.5),
                           Percentile(c.samples, 0.1), Percentile(c.samples, 0.9), Percentile(ratios, 0.5)});
    }
    return results;
}

std::unique_ptr<host::Instance> MakeInstance(const host::Plugin& plugin, int width, int height,
                                             const std::vector<std::pair<uint32_t, float>>& parameters) {
    // The viewport is fixed at creation, which is why MeasureSize makes new instances for each
    // size.
    const ffgl::FFGLViewportStruct viewport{0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    std::unique_ptr<host::Instance> instance = plugin.Instantiate(viewport);
    if (!instance) throw std::runtime_error("the plugin refused a new instance");
    // A refused parameter ends the run, as the case would otherwise be timed with settings other
    // than its label says.
    for (const auto& [index, value] : parameters)
        if (instance->SetParameter(index, value) != ffgl::kSuccess)
            throw std::runtime_error("the plugin refused parameter " + std::to_string(index));
    return instance;
}

// The same case drawn by the tools' CPU renderer: the parameters set as on a new instance, the
// animation advanced a 30th of a second a frame.
class CpuCase {
public:
    CpuCase(corvanecli::CpuBackdrop& renderer, const PluginCase& c) : renderer(renderer) {
        // Defaults go in first so that the case's own values replace them; the other way round
        // would wipe them out.
        corvane::LoadParamDefaults(values);
        for (const auto& [index, value] : c.parameters) corvane::SetParamValue(values, index, value, false);
    }
    void Render(const host::Image& input, host::Image& output) {
        // Settings are made afresh from the unchanging values on each frame, so the animation is
        // applied to a clean copy and only phase carries over.
        corvane::FrameSettings settings = corvane::MakeFrameSettings(values);
        // The step is fixed instead of taken from the clock, so frame n has the same phase in
        // every run however long the frames take.
        phase = corvane::AdvancePhase(phase, 1.0 / 30.0, settings.animSpeed);
        corvane::ApplyAnimation(settings, phase);
        renderer.Render({input.rgba.data(), input.width, input.height, corvanecli::CpuTexels::Rgba8}, settings,
                        {output.rgba.data(), output.width, output.height, corvanecli::CpuTexels::Rgba8});
    }

private:
    // One renderer is shared by the CPU cases of a size, which is why MeasureSize declares it
    // before them and so destroys it after them.
    corvanecli::CpuBackdrop& renderer;
    corvane::ParamValues values{};
    double phase = 0.0;
};

// A failed frame may return early, and counted as a sample it would look like a fast one, so it
// stops the whole run.
void RenderOrThrow(host::Instance& instance, const ffgl::FFGLTextureStruct& input, host::RenderTarget& target) {
    if (host::RenderFrame(instance, &input, target) != ffgl::kSuccess)
        throw std::runtime_error("the plugin failed a frame");
}

// Measures one output size. comparePlugin may be null, and steady is null except for the one size
// whose steady state is wanted.
SizeResult MeasureSize(const host::Plugin& plugin, const host::Plugin* comparePlugin, const Options& options,
                       int width, int height, std::vector<SteadyState>* steady, AllocationCounter& counter) {
    SizeResult result;
    result.width = width;
    result.height = height;
    // Kept beside the texture made from it because the CPU renderer reads the pixels directly;
    // both kinds of renderer therefore work on the same picture.
    const host::Image barred = BarredPicture(width, height);
    const host::Texture input(barred);
    const ffgl::FFGLTextureStruct picture = input.Describe();
    host::RenderTarget output(width, height);
    corvanecli::CpuBackdrop cpuRenderer;
    std::vector<CpuCase> cpuCases;
    // All cases are in place before the contenders below take references to them; adding one later
    // could move the elements and leave those references dangling.
    for (const PluginCase& c : kCases) cpuCases.emplace_back(cpuRenderer, c);
    host::Image cpuOutput(width, height);

    // One instance per case lives through warm-up, timing and the steady-state frames, so the last
    // of these find the shaders and targets already made.
    std::vector<std::unique_ptr<host::Instance>> instances;
    for (const PluginCase& c : kCases) instances.push_back(MakeInstance(plugin, width, height, c.parameters));
    std::vector<std::unique_ptr<host::Instance>> compareInstances;
    if (comparePlugin != nullptr)
        for (const PluginCase& c : kCases)
            compareInstances.push_back(MakeInstance(*comparePlugin, width, height, c.parameters));
    const Passthrough passthrough;
    // The plugin's blur amount 100 is a standard deviation of a tenth of the output height.
    const NaiveGaussian naive(width, height, 0.1f * static_cast<float>(height));

    std::vector<Contender> contenders;
    // Has to be first: RunRoundRobin divides by the first contender's samples, which makes the
    // passthrough the floor of the ratios.
    contenders.push_back({kPassthrough, "passthrough: one textured draw (the floor)",
                          [&] { passthrough.Render(picture, output); }, options.frames, options.warmup, {}});
    for (size_t i = 0; i < std::size(kCases); ++i) {
        // The lambda runs after this loop has ended. It holds on to the instance itself; writing
        // instances[i] inside it would read an i that no longer exists.
        host::Instance& instance = *instances[i];
        contenders.push_back(
            {kCases[i].key, kCases[i].label, [&] { RenderOrThrow(instance, picture, output); }, options.frames,
             options.warmup, {}});
    }
    for (size_t i = 0; i < std::size(kCases); ++i) {
        CpuCase& cpuCase = cpuCases[i];
        // The prefix keeps keys distinct, so looking up "default" still finds the plugin's own
        // row. Adding the length of "plugin: " to the label skips that part, giving for example
        // "cpu renderer: blur 100, Auto Background off".
        contenders.push_back({std::string("cpu_") + kCases[i].key,
                              std::string("cpu renderer: ") + (kCases[i].label + std::strlen("plugin: ")),
                              [&] { cpuCase.Render(barred, cpuOutput); }, options.frames, options.warmup, {}});
    }
    // The list is empty without a second plugin, so the loop then adds nothing.
    for (size_t i = 0; i < compareInstances.size(); ++i) {
        host::Instance& instance = *compareInstances[i];
        contenders.push_back({std::string("compared_") + kCases[i].key,
                              std::string("compared: ") + (kCases[i].label + std::strlen("plugin: ")),
                              [&] { RenderOrThrow(instance, picture, output); }, options.frames, options.warmup, {}});
    }
    const std::string naiveLabel =
        "naive: full-size Gaussian, blur 100, " + std::to_string(naive.Fetches()) + " fetches/pass";
    // Seconds per frame: no warm-up, its first frame's shader compilation is lost in the frame
    // and the median of its frames leaves that frame out.
    if (options.naiveFrames > 0)
        contenders.push_back(
            {kNaive, naiveLabel, [&] { naive.Render(picture, output); }, options.naiveFrames, 0, {}});
    result.programs = RunRoundRobin(contenders);

    if (steady != nullptr) {
        for (size_t i = 0; i < std::size(kCases); ++i) {
            SteadyState s;
            s.key = kCases[i].key;
            s.label = kCases[i].label;
            s.frames = options.steadyFrames;
            // The order matters: the watch is made before counting starts and asked after it
            // stops, so its own allocations stay out of the count.
            const ObjectWatch watch;
            counter.Start();
            for (int f = 0; f < s.frames; ++f) {
                RenderOrThrow(*instances[i], picture, output);
                // Waits within the counted stretch, so allocations made while the frame completes
                // are counted with it.
                glFinish();
            }
            const AllocationCount count = counter.Stop();
            s.churn = watch.Since();
            // An average over the frames: 12 allocations in 5 frames is 2.4.
            s.pluginAllocationsPerFrame = static_cast<double>(count.plugin) / s.frames;
            s.otherAllocationsPerFrame = static_cast<double>(count.other) / s.frames;
            steady->push_back(s);
        }
    }

    if (options.ffmpeg) {
        // ffmpeg is only a comparison, so a failure here becomes the note for this size and the
        // measurements already made are kept.
        try {
            // The source stays 1920x1080 whatever the output size. The blur passed to Measure is a
            // tenth of the output height, the same as for the naive Gaussian: 108 at 1080.
            const FfmpegPipeline pipeline(BarredPicture(1920, 1080));
            std::string error;
            result.ffmpeg = pipeline.Measure(width, height, 0.1f * static_cast<float>(height), options.ffmpegFrames,
                                             options.ffmpegRuns, error);
            if (!result.ffmpeg) result.ffmpegNote = error;
        } catch (const std::exception& e) {
            result.ffmpegNote = e.what();
        }
    } else {
        result.ffmpegNote = "not measured (--no-ffmpeg)";
    }
    return result;
}

struct HostCall {
    double medianMs = 0;
    int frames = 0;
    int64_t firstFramePluginAllocations = 0;
};

// A whole frame call at 16x16 with default settings, glFinish after each: the host's fixed cost
// per frame. A new instance's first frame is counted for allocations when a counter is given.
HostCall MeasureHostCall(const host::Plugin& plugin, const Options& options, AllocationCounter* counter) {
    HostCall result;
    const host::Texture tiny(BarredPicture(16, 16));
    host::RenderTarget target(16, 16);
    // The instance is made before counting starts, so the figure covers its first frame and not
    // its creation. Nothing may render with it before then.
    std::unique_ptr<host::Instance> fresh = MakeInstance(plugin, 16, 16, {});
    if (counter != nullptr) counter->Start();
    RenderOrThrow(*fresh, tiny.Describe(), target);
    if (counter != nullptr) result.firstFramePluginAllocations = counter->Stop().plugin;
    // A frame this small is cheap, so it gets five times the frames, 300 by default. As the only
    // contender it is its own reference, and its ratio is not used.
    std::vector<Contender> call{{"host_call", "host frame call 16x16",
                                 [&] { RenderOrThrow(*fresh, tiny.Describe(), target); }, options.frames * 5,
                                 options.warmup, {}}};
    const std::vector<ProgramResult> timed = RunRoundRobin(call);
    result.medianMs = timed[0].medianMs;
    result.frames = timed[0].frames;
    return result;
}

// The conversion job: the tool against the ffmpeg one-liner, with the 16x16 frame call of this
// plugin build for the estimate of a run with a GPU.
// The GL context and the plugin, loaded and initialised: where every measurement starts.
struct Setup {
    // Declared before the plugin and so destroyed after it: the plugin still has its GL context
    // while it is torn down.
    std::unique_ptr<host::GLContext> context;
    std::unique_ptr<host::Plugin> plugin;
};

// Each step needs the one before it, and the first to fail throws; whatever was already made is
// released on the way out.
Setup Start(const std::string& pluginPath) {
    Setup setup;
    std::string error;
    setup.context = host::GLContext::Create(error);
    if (!setup.context) throw std::runtime_error("no OpenGL 4.1 core context: " + error);
    setup.plugin = host::Plugin::Load(pluginPath, error);
    if (!setup.plugin) throw std::runtime_error(error);
    if (setup.plugin->Initialise() != ffgl::kSuccess) throw std::runtime_error("the plugin failed to initialise");
    return setup;
}

int RunConvertJob(const Options& options) {
    const Setup setup = Start(options.plugin);
    host::GLContext* context = setup.context.get();
    host::Plugin* plugin = setup.plugin.get();
    std::fprintf(stderr, "measuring a frame call at 16x16...\n");
    // Passes no counter, since this job uses only the median time.
    const HostCall call = MeasureHostCall(*plugin, options, nullptr);
    ConvertMachine machine;
    machine.date = UtcNow();
    machine.cpu = CpuModel();
    machine.cores = std::thread::hardware_concurrency();
    machine.glRenderer = context->Renderer();
    machine.glVersion = context->Version();
    machine.hostCallMs = call.medianMs;
    // Copied because the options are const; --json belongs to all the jobs and is filled in here.
    ConvertOptions job = options.convertJob;
    job.json = options.json;
    return RunConvert(job, machine);
}

int RunMemoryJob(const Options& options) {
    MemoryOptions job = options.memoryJob;
    // Taken from the conversion options because --tool is stored there.
    job.tool = options.convertJob.tool;
    job.json = options.json;
    return RunMemory(job, {UtcNow(), CpuModel(), std::thread::hardware_concurrency()});
}

int RunPreviewJob(const Options& options) {
    PreviewOptions job = options.previewJob;
    job.json = options.json;
    // The braces fill the machine's fields by position (date, cpu, cores), so their order in the
    // struct matters.
    return RunPreview(job, {UtcNow(), CpuModel(), std::thread::hardware_concurrency()});
}

// The other jobs return before --sizes is parsed, so that option is not looked at for them. If
// more than one flag were set, the first tested here would win.
int Run(const Options& options) {
    if (options.convert) return RunConvertJob(options);
    if (options.memory) return RunMemoryJob(options);
    if (options.preview) return RunPreviewJob(options);
    // Parsed before the context and plugin are set up, so a mistyped size is reported at once.
    const std::vector<std::pair<int, int>> sizes = ParseSizes(options.sizes);

    const Setup setup = Start(options.plugin);
    host::GLContext* context = setup.context.get();
    host::Plugin* plugin = setup.plugin.get();
    std::string error;
    // Set up from the first plugin's entry point. The steady-state and first-frame counts likewise
    // use instances of that plugin, not of the compared one.
    AllocationCounter counter(plugin->Library().Symbol("plugMain"));
    // Declared after setup, so it is destroyed while the GL context still exists.
    std::unique_ptr<host::Plugin> comparePlugin;
    if (!options.comparePlugin.empty()) {
        comparePlugin = host::Plugin::Load(options.comparePlugin, error);
        if (!comparePlugin) throw std::runtime_error(error);
        if (comparePlugin->Initialise() != ffgl::kSuccess) throw std::runtime_error("the compared plugin failed to initialise");
    }

    BenchResult result;
    result.date = UtcNow();
    result.cpu = CpuModel();
    result.cores = std::thread::hardware_concurrency();
    result.glRenderer = context->Renderer();
    result.glVersion = context->Version();
    result.frames = options.frames;
    result.warmup = options.warmup;
    result.naiveFrames = options.naiveFrames;

    // The steady state is looked at in the 1080p run, or the first size when there is none.
    size_t steadyIndex = 0;
    // The default sizes give index 1. A list without 1920x1080 leaves it at 0, and if that size
    // appears twice the later one is taken.
    for (size_t i = 0; i < sizes.size(); ++i)
        if (sizes[i] == std::make_pair(1920, 1080)) steadyIndex = i;
    result.steadyWidth = sizes[steadyIndex].first;
    result.steadyHeight = sizes[steadyIndex].second;

    for (size_t i = 0; i < sizes.size(); ++i) {
        const auto [w, h] = sizes[i];
        // Progress goes to standard error, so redirecting standard output captures just the
        // report.
        std::fprintf(stderr, "measuring %dx%d...\n", w, h);
        result.sizes.push_back(
            MeasureSize(*plugin, comparePlugin.get(), options, w, h, i == steadyIndex ? &result.steady : nullptr,
                        counter));
    }

    {  // The fixed cost of a frame call: a tiny frame, and a new instance's first frame.
        const HostCall call = MeasureHostCall(*plugin, options, &counter);
        result.hostCallMs = call.medianMs;
        result.hostCallFrames = call.frames;
        result.firstFramePluginAllocations = call.firstFramePluginAllocations;
    }

    // Worked out once, after all measurements are in, and given to both reports.
    const std::vector<Goal> goals = CheckGoals(result);
    PrintReport(result, goals);
    if (!options.json.empty()) WriteJson(result, goals, options.json);
    // Missed goals do not change the exit status: 0 means that the run was measured and reported,
    // and the verdicts are in the report.
    return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    bench::Options options;
    CLI::App app{"corvane-bench: frame times of the Corvane Backdrop plugin in the headless host"};
    app.add_option("--frames", options.frames, "timed frames per program and size")->check(CLI::Range(1, 100000));
    app.add_option("--warmup", options.warmup, "untimed frames per program before timing")->check(CLI::Range(0, 1000));
    // Sizes given here replace the default list. Their form is not checked by the parser but
    // later, by ParseSizes, so a bad one ends through the catch below.
    app.add_option("--sizes", options.sizes, "output sizes, WIDTHxHEIGHT, comma-separated")->delimiter(',');
    app.add_option("--json", options.json, "also write the results as JSON to this file");
    app.add_option("--plugin", options.plugin, "the plugin binary")->check(CLI::ExistingFile);
    app.add_option("--compare-plugin", options.comparePlugin,
                   "a second plugin binary (e.g. an earlier build), its cases measured in the same rounds")
        ->check(CLI::ExistingFile);
    app.add_option("--naive-frames", options.naiveFrames, "timed frames of the naive Gaussian (slow; 0 skips it)")
        ->check(CLI::Range(0, 1000));
    app.add_option("--ffmpeg-frames", options.ffmpegFrames, "frames per ffmpeg run")->check(CLI::Range(1, 10000));
    app.add_option("--ffmpeg-runs", options.ffmpegRuns, "ffmpeg runs with and without the filters")
        ->check(CLI::Range(1, 100));
    // The leading "!" makes this a negative flag: giving --no-ffmpeg sets options.ffmpeg to false.
    app.add_flag("!--no-ffmpeg", options.ffmpeg, "skip the ffmpeg comparison");
    app.add_flag("--convert", options.convert,
                 "time the conversion job instead: a 1080x1920 clip to 1920x1080 H.264 (x264's default settings and "
                 "veryfast) and a 2160x3840 clip to 3840x2160, by corvane-render and by the ffmpeg one-liner");
    // Set before parsing so that it acts as the default and --tool can still replace it.
    options.convertJob.tool = CORVANE_BENCH_TOOL_PATH;
    app.add_option("--tool", options.convertJob.tool, "--convert, --memory: the corvane-render executable")
        ->check(CLI::ExistingFile);
    app.add_option("--compare-tool", options.convertJob.compareTool,
                   "--convert: a second corvane-render build (with its plugin beside it), run in the same rounds")
        ->check(CLI::ExistingFile);
    app.add_flag("--convert-gl", options.convertJob.gl, "--convert: also corvane-render --renderer gl (slow here)");
    app.add_option("--convert-runs", options.convertJob.runs, "--convert: runs of each program")
        ->check(CLI::Range(1, 100));
    app.add_option("--clip-seconds", options.convertJob.seconds, "--convert: length of the 1080p clip")
        ->check(CLI::Range(1, 600));
    app.add_option("--clip-seconds-4k", options.convertJob.seconds4k, "--convert: length of the 4K clip (0: no 4K job)")
        ->check(CLI::Range(0, 600));
    CLI::Option* memory =
        app.add_flag("--memory", options.memory,
                     "measure memory instead: the peak of corvane-render and its child processes together, for a "
                     "short and a long 1080p clip, to each output");
    // The jobs exclude one another here because Run would otherwise carry out one and silently
    // ignore the rest. The two exclusions after --preview complete the set.
    memory->excludes(app.get_option("--convert"));
    // Exactly two lengths are required, the short clip's and then the long one's.
    app.add_option("--memory-seconds", options.memoryJob.seconds,
                   "--memory: the lengths of the short and the long clip, comma-separated")
        ->delimiter(',')
        ->expected(2)
        ->check(CLI::Range(1, 600));
    app.add_option("--memory-outputs", options.memoryJob.outputs,
                   "--memory: the outputs to measure, comma-separated (default all)")
        ->delimiter(',')
        ->check(CLI::IsMember(bench::MemoryOutputNames()));
    app.add_option("--memory-limit", options.memoryJob.limitMb,
                   "--memory: MB of the tool and its children together at which a run is stopped (default half the "
                   "machine's memory)")
        ->check(CLI::PositiveNumber);
    CLI::Option* preview =
        app.add_flag("--preview", options.preview,
                     "time the preview instead: corvane-preview playing a portrait 30 fps clip in its window on an "
                     "Xvfb of its own, at each size with each renderer; frames shown a second and each stage's time");
    preview->excludes(app.get_option("--convert"));
    preview->excludes(memory);
    options.previewJob.preview = CORVANE_BENCH_PREVIEW_PATH;
    app.add_option("--preview-tool", options.previewJob.preview, "--preview: the corvane-preview executable")
        ->check(CLI::ExistingFile);
    app.add_option("--preview-sizes", options.previewJob.sizes, "--preview: output sizes, comma-separated")
        ->delimiter(',');
    app.add_option("--preview-renderers", options.previewJob.renderers, "--preview: renderers, comma-separated")
        ->delimiter(',')
        ->check(CLI::IsMember({"gl", "cpu"}));
    app.add_option("--preview-seconds", options.previewJob.seconds, "--preview: seconds of playing each run")
        ->check(CLI::Range(1, 600));
    app.add_option("--preview-runs", options.previewJob.runs, "--preview: runs of each case, interleaved")
        ->check(CLI::Range(1, 100));
    // Returns from main by itself on a bad argument or on --help, so beyond this point the options
    // are complete and within their ranges.
    CLI11_PARSE(app, argc, argv);

    // Errors from the setup, the measurements and the writing of the JSON all arrive here as
    // exceptions and become one line on standard error and exit status 1.
    try {
        return bench::Run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane-bench: %s\n", e.what());
        return 1;
    }
}
