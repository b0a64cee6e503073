// corvane-render: loads the Corvane Backdrop plugin binary through the headless host and renders
// stills, animations and contact sheets with it, driving it through plugMain as a VJ host would.

#include <CLI/CLI.hpp>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/GLContext.h"
#include "host/HostGL.h"
#include "host/Plugin.h"
#include "tools/corvane-render/ContactSheet.h"
#include "tools/corvane-render/FrameOutput.h"
#include "tools/corvane-render/ParameterSettings.h"
#include "tools/corvane-render/PictureFiles.h"
#include "tools/corvane-render/SamplePicture.h"

namespace corvanecli {
namespace {

constexpr const char* kProgram = "corvane-render";
constexpr int kRunFailure = 1;
constexpr int kUsageFailure = 2;
constexpr int kSheetColumns = 3;
constexpr int kSheetTileWidth = 480;

// Ends the program with one line on standard error and the given exit code.
struct Failure : std::runtime_error {
    Failure(int exitCode, const std::string& message) : std::runtime_error(message), exitCode(exitCode) {}
    int exitCode;
};

[[noreturn]] void UsageError(const std::string& message) { throw Failure(kUsageFailure, message); }
[[noreturn]] void RunError(const std::string& message) { throw Failure(kRunFailure, message); }

void Warn(const std::string& message) { std::fprintf(stderr, "%s: warning: %s\n", kProgram, message.c_str()); }

volatile std::sig_atomic_t interrupted = 0;
void OnInterrupt(int) { interrupted = 1; }


struct Size {
    int width = 0;
    int height = 0;
};

std::string Describe(Size size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

// "WxH" with whole numbers of at least 1.
Size ParseSize(const std::string& text, const std::string& flag) {
    const size_t x = text.find_first_of("xX");
    auto number = [&](const std::string& part) {
        if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos) {
            UsageError(flag + " needs WIDTHxHEIGHT in pixels, e.g. 1920x1080, got '" + text + "'");
        }
        return std::stoi(part);
    };
    if (x == std::string::npos) number("");
    const Size size{number(text.substr(0, x)), number(text.substr(x + 1))};
    if (size.width < 1 || size.height < 1) UsageError(flag + " " + text + " is empty: both sides must be at least 1");
    return size;
}

bool HasExtension(const std::string& path, const std::string& extension) {
    if (path.size() < extension.size()) return false;
    std::string tail = path.substr(path.size() - extension.size());
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == extension;
}

std::string DefaultPluginPath() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return "CorvaneBackdrop.so";
    return DirectoryOf(std::string(buffer, static_cast<size_t>(length))) + "/CorvaneBackdrop.so";
}

// Fails unless files can be made in the directory that `path` goes to.
void RequireWritableDirectory(const std::string& path) {
    const std::string directory = DirectoryOf(path);
    if (access(directory.c_str(), W_OK) != 0) {
        RunError("cannot write " + path + ": directory " + directory + ": " + std::strerror(errno));
    }
}

struct Options {
    std::string input;
    std::string output;
    std::string contactSheet;
    std::string plugin;
    std::string size;
    std::string textureSize;
    std::vector<std::string> settings;
    int frames = 0;
    double fps = 30.0;
    bool listParams = false;
};

// What a frame needs besides the instance: the uploaded picture and the output framebuffer.
struct Stage {
    host::Texture input;
    host::RenderTarget target;
};

// The progress of an animation as a bar on standard error, shown only on a terminal.
class ProgressBar {
public:
    explicit ProgressBar(int total) : total(total), enabled(total > 1 && isatty(STDERR_FILENO)) {}
    ~ProgressBar() {
        if (enabled && shown) std::fputc('\n', stderr);
    }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void Show(int done) {
        if (!enabled) return;
        constexpr int kWidth = 40;
        const int filled = done * kWidth / total;
        std::fprintf(stderr, "\r[%s%s] %d/%d frames", std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, '.').c_str(), done, total);
        std::fflush(stderr);
        shown = true;
    }

private:
    int total;
    bool enabled;
    bool shown = false;
};

// Collects what is written to one standard stream while it lives. The plugin prints its own
// diagnostics (shader compiler messages) there; capturing them lets a failure be reported in one
// line and keeps them out of the tool's own output.
class StreamCapture {
public:
    StreamCapture(std::FILE* stream, int fd) : stream(stream), fd(fd), file(std::tmpfile()) {
        std::fflush(stream);
        if (file) saved = dup(fd);
        if (saved >= 0) dup2(fileno(file), fd);
    }
    ~StreamCapture() { Finish(); }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    // Restores the stream and returns what was captured.
    std::string Finish() {
        std::string text;
        std::fflush(stream);
        if (saved >= 0) {
            dup2(saved, fd);
            close(saved);
            saved = -1;
        }
        if (file) {
            std::rewind(file);
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
            std::fclose(file);
            file = nullptr;
        }
        return text;
    }

private:
    std::FILE* stream;
    int fd;
    std::FILE* file;
    int saved = -1;
};

std::string FirstLine(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find_first_not_of(" \t\r") != std::string::npos) return line;
    }
    return "";
}

// The loaded plugin, initialised with code 34 and deinitialised with code 2 at the end.
class LoadedPlugin {
public:
    explicit LoadedPlugin(const std::string& path) {
        std::string error;
        plugin = host::Plugin::Load(path, error);
        if (!plugin) RunError(error.empty() ? "cannot load the plugin " + path : error);
        parameters = plugin->DescribeParameters();
        if (parameters.empty()) RunError("the plugin " + path + " reports no parameters");
    }
    ~LoadedPlugin() {
        if (initialised) plugin->Deinitialise();
    }
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    void Initialise() {
        if (plugin->Initialise() != ffgl::kSuccess) RunError("the plugin failed to initialise (code 34)");
        initialised = true;
    }

    std::vector<ParameterSetting> Resolve(const std::vector<std::string>& assignments) const {
        std::vector<ParameterSetting> settings;
        for (const std::string& assignment : assignments) {
            ResolveResult result = ResolveSetting(assignment, parameters);
            if (!result.setting) UsageError(result.error);
            if (!result.warning.empty()) Warn(result.warning);
            settings.push_back(*result.setting);
        }
        return settings;
    }

    // A new instance for output of `size`, with the settings sent in order.
    std::unique_ptr<host::Instance> Instantiate(Size size, const std::vector<ParameterSetting>& settings) const {
        const ffgl::FFGLViewportStruct viewport{0, 0, static_cast<uint32_t>(size.width),
                                                static_cast<uint32_t>(size.height)};
        StreamCapture captureOut(stdout, STDOUT_FILENO), captureErr(stderr, STDERR_FILENO);
        std::unique_ptr<host::Instance> instance = plugin->Instantiate(viewport);
        const std::string messages = captureErr.Finish() + captureOut.Finish();
        if (!instance) {
            const std::string reason = FirstLine(messages);
            RunError("the plugin refused to make an instance (code 18 failed)" + (reason.empty() ? "" : ": " + reason));
        }
        std::fputs(messages.c_str(), stderr);
        for (const ParameterSetting& setting : settings) {
            if (ApplySetting(*instance, setting) != ffgl::kSuccess) {
                RunError("the plugin refused the value of " + setting.name);
            }
        }
        return instance;
    }

    const std::vector<host::ParameterDescription>& Parameters() const { return parameters; }

private:
    std::unique_ptr<host::Plugin> plugin;
    std::vector<host::ParameterDescription> parameters;
    bool initialised = false;
};

// The GL limits every size must respect.
struct GLLimits {
    int maxTexture = 0;
    int maxViewport[2] = {};

    static GLLimits Query() {
        GLLimits limits;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limits.maxTexture);
        glGetIntegerv(GL_MAX_VIEWPORT_DIMS, limits.maxViewport);
        return limits;
    }

    void CheckOutput(Size size, const std::string& what) const {
        const int maxWidth = std::min(maxTexture, maxViewport[0]), maxHeight = std::min(maxTexture, maxViewport[1]);
        if (size.width > maxWidth || size.height > maxHeight) {
            UsageError(what + " " + Describe(size) + " is beyond the GL limit of " + std::to_string(maxWidth) + "x" +
                       std::to_string(maxHeight));
        }
    }
};

// One frame through the plugin into the target; returns the read-back (premultiplied, bottom-up).
host::Image RenderOne(host::Instance& instance, Stage& stage, int frameNumber) {
    stage.target.Clear(0.0f, 0.0f, 0.0f, 0.0f);
    const ffgl::FFGLTextureStruct input = stage.input.Describe();
    if (host::RenderFrame(instance, &input, stage.target) != ffgl::kSuccess) {
        RunError("the plugin failed to render frame " + std::to_string(frameNumber) + " (code 17)");
    }
    return stage.target.Read();
}

// Frames paced at 1/fps seconds of real time: the effect animates by the wall clock, as in a
// live host, so a frame is rendered no earlier than its due time.
void RenderAnimation(host::Instance& instance, Stage& stage, int frames, double fps, FrameSink& sink) {
    ProgressBar progress(frames);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(i / fps));
        std::this_thread::sleep_until(due);
        if (interrupted) RunError("interrupted");
        std::string error;
        if (!sink.Write(RenderOne(instance, stage, i), error)) RunError(error);
        progress.Show(i + 1);
    }
    std::string error;
    if (!sink.Finish(error)) RunError(error);
}

struct Variation {
    const char* label;
    std::vector<std::string> settings;
};

// The contact sheet: what the effect adds, then one change at a time from the defaults.
const std::vector<Variation>& SheetVariations() {
    static const std::vector<Variation> variations = {
        {"BG Opacity=0: picture alone", {"BG Opacity=0"}},
        {"Defaults (Cover, BG Blur=80)", {}},
        {"BG Scale Mode=Stretch", {"BG Scale Mode=Stretch"}},
        {"BG Scale Mode=Contain", {"BG Scale Mode=Contain"}},
        {"Auto Background=off", {"Auto Background=off"}},
        {"BG Blur=0", {"BG Blur=0"}},
        {"BG Blur=100", {"BG Blur=100"}},
        {"BG X=50", {"BG X=50"}},
        {"BG Y=-60", {"BG Y=-60"}},
        {"BG Scale=200", {"BG Scale=200"}},
        // Sway held still (speed 0) at its start: the backdrop turned 20 degrees clockwise.
        {"Rotated: Sway, Anim Speed=0",
         {"Animation=on", "Anim Type=Sway", "Anim Speed=0", "Anim Amount=100", "BG Blur=30"}},
        {"BG Opacity=50", {"BG Opacity=50"}},
    };
    return variations;
}

int Run(const Options& options) {
    const std::string pluginPath = options.plugin.empty() ? DefaultPluginPath() : options.plugin;

    if (options.listParams) {
        LoadedPlugin plugin(pluginPath);
        std::fputs(DescribeParameterTable(plugin.Parameters()).c_str(), stdout);
        return 0;
    }

    // Everything that can be checked without GL comes first, so that a bad command fails fast.
    const bool sheet = !options.contactSheet.empty();
    const bool animation = options.frames > 0;
    const std::string output = sheet ? options.contactSheet : options.output;
    if (output.empty()) UsageError("no output: give -o/--output FILE, --contact-sheet FILE or --list-params");
    std::optional<std::string> videoFormat;
    std::string ffmpeg;
    if (animation) {
        videoFormat = VideoFormatFor(output);
        if (!videoFormat && !(HasExtension(output, ".png") && IsFramePattern(output))) {
            UsageError("--frames writes a numbered PNG pattern such as frame-%04d.png, or a .mp4, .webm or .gif "
                       "file, not " + output);
        }
    } else if (!HasExtension(output, ".png")) {
        UsageError("a still is written as PNG, not " + output + " (use --frames N for .mp4, .webm or .gif)");
    }
    // A size of 0x0 stands for a flag not given.
    const Size requestedSize = options.size.empty() ? Size{} : ParseSize(options.size, "--size");
    const Size textureSize =
        options.textureSize.empty() ? Size{} : ParseSize(options.textureSize, "--texture-size");

    RequireWritableDirectory(animation && !videoFormat ? FrameFileName(output, 0) : output);
    if (videoFormat) {
        const std::optional<std::string> found = FindOnPath("ffmpeg");
        if (!found) RunError("ffmpeg is not installed (not found on PATH); it is needed to write " + output);
        ffmpeg = *found;
    }

    host::Image picture;
    if (options.input.empty()) {
        picture = MakeSamplePicture();
    } else {
        std::string error;
        std::optional<host::Image> loaded = ReadPicture(options.input, error);
        if (!loaded) RunError(error);
        picture = std::move(*loaded);
    }
    const Size pictureSize{picture.width, picture.height};
    if (textureSize.width > 0 && (textureSize.width < picture.width || textureSize.height < picture.height)) {
        UsageError("--texture-size " + Describe(textureSize) + " is smaller than the picture (" +
                   Describe(pictureSize) + ")");
    }
    Size outputSize = requestedSize.width > 0 ? requestedSize : pictureSize;
    if (sheet && requestedSize.width == 0 && picture.width > kSheetTileWidth) {
        const double height = double(kSheetTileWidth) * picture.height / picture.width;
        outputSize = {kSheetTileWidth, std::max(1, static_cast<int>(std::lround(height)))};
    }

    LoadedPlugin plugin(pluginPath);
    const std::vector<ParameterSetting> settings = plugin.Resolve(options.settings);
    std::vector<std::vector<ParameterSetting>> sheetSettings;
    if (sheet) {
        for (const Variation& variation : SheetVariations()) {
            std::vector<ParameterSetting> tileSettings = settings;
            for (const ParameterSetting& s : plugin.Resolve(variation.settings)) tileSettings.push_back(s);
            sheetSettings.push_back(std::move(tileSettings));
        }
    }

    std::string error;
    std::unique_ptr<host::GLContext> context = host::GLContext::Create(error);
    if (!context) RunError("no OpenGL 4.1 core context: " + error);
    const GLLimits limits = GLLimits::Query();
    if (picture.width > limits.maxTexture || picture.height > limits.maxTexture) {
        RunError("the picture " + Describe(pictureSize) + " is larger than the GL texture limit of " +
                 std::to_string(limits.maxTexture));
    }
    if (textureSize.width > limits.maxTexture || textureSize.height > limits.maxTexture) {
        UsageError("--texture-size " + Describe(textureSize) + " is beyond the GL texture limit of " +
                   std::to_string(limits.maxTexture));
    }
    limits.CheckOutput(outputSize, sheet ? "the tile size" : "--size");

    plugin.Initialise();
    Stage stage{host::Texture(ToHostOrder(std::move(picture)), textureSize.width, textureSize.height),
                host::RenderTarget(outputSize.width, outputSize.height)};

    if (sheet) {
        std::vector<SheetTile> tiles;
        for (size_t i = 0; i < sheetSettings.size(); ++i) {
            std::unique_ptr<host::Instance> instance = plugin.Instantiate(outputSize, sheetSettings[i]);
            tiles.push_back({SheetVariations()[i].label, RenderOne(*instance, stage, 0)});
        }
        if (!WritePng(output, ComposeContactSheet(tiles, kSheetColumns), true, error)) RunError(error);
        std::printf("%s\n", output.c_str());
        return 0;
    }

    std::unique_ptr<host::Instance> instance = plugin.Instantiate(outputSize, settings);
    if (!animation) {
        if (!WritePng(output, ToFileOrder(RenderOne(*instance, stage, 0)), false, error)) RunError(error);
        return 0;
    }
    std::unique_ptr<FrameSink> sink;
    if (videoFormat) {
        sink = VideoSink::Start(ffmpeg, output, *videoFormat, outputSize.width, outputSize.height, options.fps, error);
        if (!sink) RunError(error);
    } else {
        sink = std::make_unique<PngSequenceSink>(output);
    }
    RenderAnimation(*instance, stage, options.frames, options.fps, *sink);
    return 0;
}

}  // namespace
}  // namespace corvanecli

int main(int argc, char** argv) {
    using namespace corvanecli;
    Options options;
    CLI::App app{"Renders pictures through the Corvane Backdrop FFGL plugin, loaded as a host loads it.",
                 kProgram};
    app.add_option("-i,--input", options.input,
                   "Picture to render (PNG, JPEG); straight alpha. Default: a built-in 960x540 sample with "
                   "transparent side bars");
    app.add_option("-o,--output", options.output,
                   "PNG for a still; with --frames a numbered PNG pattern (frame-%04d.png, numbered from 0) or a "
                   ".mp4/.webm/.gif video (needs ffmpeg; no alpha)");
    app.add_option("--size", options.size, "Output (viewport) size WxH. Default: the picture's size");
    app.add_option("--texture-size", options.textureSize,
                   "Upload the picture into a larger WxH texture, picture in its lower-left part");
    app.add_option("--set", options.settings,
                   "NAME=VALUE for a host parameter, repeatable, e.g. \"BG Blur=40\", \"BG Scale Mode=Contain\", "
                   "\"Auto Background=off\"")
        ->allow_extra_args(false);
    CLI::Option* frames = app.add_option("--frames", options.frames, "Render an animation of N frames")
                              ->check(CLI::PositiveNumber);
    app.add_option("--fps", options.fps, "Frames per second of real time for --frames")
        ->capture_default_str()
        ->check(CLI::Range(0.01, 1000.0))
        ->needs(frames);
    CLI::Option* sheet = app.add_option("--contact-sheet", options.contactSheet,
                                        "Write a PNG contact sheet of the main settings, one labelled tile each "
                                        "(--size sets the tile size; --set applies to every tile)");
    CLI::Option* list = app.add_flag("--list-params", options.listParams, "List the plugin's parameters and exit");
    app.add_option("--plugin", options.plugin,
                   "Plugin binary to load. Default: CorvaneBackdrop.so beside this program");
    sheet->excludes(frames);
    sheet->excludes("--output");
    list->excludes(sheet);
    app.footer(
        "Exit status: 0 success, 1 run-time failure (unreadable picture, plugin that does not load or refuses\n"
        "to instantiate or render, missing ffmpeg, unwritable output), 2 usage error (bad flag, size or value,\n"
        "unknown parameter or element). On failure no output file is left behind.\n\n"
        "Examples:\n"
        "  corvane-render -o still.png --set \"BG Blur=40\" --set \"BG Scale Mode=Contain\"\n"
        "  corvane-render -i photo.jpg --size 1920x1080 -o out.png\n"
        "  corvane-render --frames 90 --fps 30 --set Animation=on --set \"Anim Type=Ken Burns\" -o kb.mp4\n"
        "  corvane-render --contact-sheet sheet.png");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        std::fprintf(stderr, "%s: error: %s (see --help)\n", kProgram, e.what());
        return kUsageFailure;
    }

    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);  // a failed ffmpeg shows as a write error instead

    try {
        return Run(options);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "%s: error: %s\n", kProgram, failure.what());
        return failure.exitCode;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: error: %s\n", kProgram, e.what());
        return kRunFailure;
    }
}
