// corvane-preview as a person and a script meet it, on the X display the test runs under (ctest
// starts it inside its own Xvfb): its screenshot against corvane-render's still of the same look
// with each renderer, the real window driven by real key presses, grabbed as the screen shows it
// and closed as a window manager closes it, and its failures as one line with the documented exit
// status.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/Frame.h"
#include "tools/ToolSupport.h"
#include "tools/WindowGrab.h"

namespace {

using namespace tooltest;

constexpr const char* kPreview = CORVANE_PREVIEW_TOOL;
constexpr const char* kCloseWindow = CORVANE_CLOSE_WINDOW_SCRIPT;
constexpr int kMaxStep = 1;  // two GL renderings of the same frame may differ by one step
// The preview's CPU renderer is corvane-render's, given the same canvas and settings: the same bytes.
constexpr int kCpuMaxStep = 0;
const char* const kRenderers[] = {"gl", "cpu"};

int MaxStepOf(const std::string& renderer) { return renderer == "cpu" ? kCpuMaxStep : kMaxStep; }
constexpr std::chrono::seconds kPatience(60);  // for a window or a file to appear, loosely

// The preview running in the background while the test uses its window.
class RunningPreview {
public:
    RunningPreview(const std::vector<std::string>& arguments, const fs::path& folder, const fs::path& streams)
        : outFile(streams / "preview.out"), errFile(streams / "preview.err") {
        std::vector<std::string> argv = {kPreview};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> pointers;
        for (std::string& a : argv) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            if (chdir(folder.c_str()) != 0) _exit(126);
            execv(kPreview, pointers.data());
            _exit(127);
        }
    }
    ~RunningPreview() {
        if (pid > 0 && !exited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // The exit status once the preview has ended by itself; -1 when it has not within the patience.
    int WaitForExit() {
        int status = 0;
        const bool ended = WaitFor(kPatience, [&] { return waitpid(pid, &status, WNOHANG) == pid; });
        if (!ended) return -1;
        exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    bool Running() const { return !exited && kill(pid, 0) == 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

    std::string Out() const { return ReadFile(outFile); }
    std::string Err() const { return ReadFile(errFile); }

private:
    fs::path outFile, errFile;
    pid_t pid = -1;
    bool exited = false;
};

class PreviewTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no X display: run under xvfb-run, as ctest does";
        ASSERT_EQ(Shell("xdotool getdisplaygeometry >/dev/null"), 0) << "the X display cannot be reached";
        ASSERT_TRUE(WritePng(Path("picture.png"), MakePicture(120, 90)));
    }

    ToolRun Preview(const std::vector<std::string>& arguments, std::vector<std::string> unset = {},
                    std::vector<std::string> environment = {}) {
        RunOptions options;
        options.program = kPreview;
        options.unset = std::move(unset);
        options.environment = std::move(environment);
        return RunTool(arguments, options);
    }

    host::Image Still(const std::string& name) {
        const std::optional<host::Image> picture = ReadPng(Path(name));
        EXPECT_TRUE(picture) << name;
        return picture.value_or(host::Image());
    }

    // The preview's window, once it shows, titled after its input and size; empty when none came.
    std::string WindowOf(const RunningPreview& preview, const std::string& title) {
        std::string window;
        WaitFor(kPatience, [&] {
            window = ShellOutput("xdotool search --onlyvisible --name " + ShellQuoted("^" + title) +
                                 " 2>/dev/null | head -n 1");
            return !window.empty() || !preview.Running();
        });
        return window.substr(0, window.find('\n'));
    }

    // The window as the screen shows it: the panel on the right, and the view left of it above the
    // playback bar (which tells the time, and is left out).
    struct Screen {
        host::Image panel, view;
    };
    static Screen Grab(WindowGrab& window) {
        const host::Image whole = window.Grab();
        // The panel is 380 pixels wide and the bar 44 high; a margin keeps their edges out.
        return {Crop(whole, whole.width - 370, 0, 370, whole.height), Crop(whole, 0, 0, whole.width - 400, whole.height - 60)};
    }
    // The screen once it shows the controls and the view and has stayed the same for a second (the
    // window is mapped before its first frame is drawn, and the controls settle in their first
    // frames).
    static Screen Settled(WindowGrab& window) {
        auto drawn = [](const Screen& screen) { return !Uniform(screen.panel) && !Uniform(screen.view); };
        Screen last = Grab(window);
        auto same = std::chrono::steady_clock::now();
        const auto until = same + kPatience;
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            Screen next = Grab(window);
            if (!drawn(next) || next.panel.rgba != last.panel.rgba || next.view.rgba != last.view.rgba) {
                same = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - same > std::chrono::seconds(1)) {
                return next;
            }
            last = std::move(next);
        }
        ADD_FAILURE() << "the window never settled";
        return last;
    }

    static bool Uniform(const host::Image& image) {
        for (size_t i = 4; i < image.rgba.size(); ++i) {
            if (image.rgba[i] != image.rgba[i % 4]) return false;
        }
        return true;
    }

    static host::Image Crop(const host::Image& image, int x, int y, int width, int height) {
        host::Image part(std::max(0, width), std::max(0, height));
        if (x < 0 || y < 0 || x + width > image.width || y + height > image.height) return part;
        for (int row = 0; row < height; ++row) {
            std::copy_n(image.rgba.begin() + (static_cast<size_t>(y + row) * image.width + x) * 4, width * 4,
                        part.rgba.begin() + static_cast<size_t>(row) * width * 4);
        }
        return part;
    }
};

// The screenshot is the view's frame at its output size, rendered as corvane-render renders the
// still of the same input, preset, size, fit and moment.
TEST_F(PreviewTest, ScreenshotEqualsTheStillOfCorvaneRender) {
    WriteText(work / "moving.json",
              "{\"BG Blur\": 30, \"Animation\": true, \"Anim Type\": \"Spin\", \"Anim Amount\": 80}\n");
    WriteText(work / "contained.txt", "BG Scale Mode=Contain\nBG Opacity=60\n");
    const struct {
        const char* name;
        std::vector<std::string> arguments;  // for both tools
        std::string time;                    // --time, or empty
    } cases[] = {
        {"a moving backdrop at 1.5 s", {"-i", Path("picture.png"), "--preset", Path("moving.json"), "--size", "160x90"},
         "1.5"},
        {"the built-in sample covering a portrait canvas",
         {"--preset", Path("contained.txt"), "--size", "90x160", "--fit", "cover"}, ""},
    };
    for (const std::string renderer : kRenderers) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", --renderer " + renderer);
            std::vector<std::string> arguments = c.arguments;
            arguments.insert(arguments.end(), {"--renderer", renderer});
            if (!c.time.empty()) arguments.insert(arguments.end(), {"--time", c.time});

            std::vector<std::string> preview = arguments;
            preview.insert(preview.end(), {"--screenshot", Path("view.png")});
            const ToolRun shot = Preview(preview);
            ASSERT_EQ(shot.exitCode, 0) << shot.err;
            EXPECT_EQ(shot.out, Path("view.png") + "\n");

            std::vector<std::string> render = arguments;
            render.insert(render.end(), {"-o", Path("still.png")});
            const ToolRun still = RunTool(render);
            ASSERT_EQ(still.exitCode, 0) << still.err;

            const host::Image view = Still("view.png"), expected = Still("still.png");
            ASSERT_EQ(view.width, expected.width);
            ASSERT_EQ(view.height, expected.height);
            EXPECT_LE(MaxDifference(view, expected), MaxStepOf(renderer));

            if (!c.time.empty()) {
                // The moment matters: the same view at 0 s is another picture.
                std::vector<std::string> atStart = c.arguments;
                atStart.insert(atStart.end(), {"--renderer", renderer, "--screenshot", Path("start.png")});
                ASSERT_EQ(Preview(atStart).exitCode, 0);
                EXPECT_GT(MaxDifference(Still("start.png"), view), 10);
            }
        }
    }
}

// A clip's screenshot at T is the frame that belongs to T (far enough in that the decoder is
// restarted with a seek), at that frame's moment of effect time: corvane-render's frame of the
// same number, drawn by the same renderer.
TEST_F(PreviewTest, ScreenshotOfAClipIsTheFrameOfItsMoment) {
    const std::string clip = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=90x160:rate=10:duration=4 "
                             "-pix_fmt yuv420p -c:v libx264 -preset ultrafast " + ShellQuoted(Path("clip.mp4"));
    ASSERT_EQ(Shell(clip), 0);
    WriteText(work / "moving.json", "{\"Animation\": true, \"Anim Type\": \"Sway\", \"Anim Amount\": 100}\n");
    for (const std::string renderer : kRenderers) {
        SCOPED_TRACE("--renderer " + renderer);
        const std::vector<std::string> look = {"-i",     Path("clip.mp4"), "--preset",   Path("moving.json"),
                                               "--size", "160x90",         "--renderer", renderer};
        std::vector<std::string> preview = look;
        preview.insert(preview.end(), {"--time", "3.05", "--screenshot", Path("view.png")});
        const ToolRun shot = Preview(preview);
        ASSERT_EQ(shot.exitCode, 0) << shot.err;

        std::vector<std::string> render = look;
        render.insert(render.end(), {"--frames", "31", "-o", Path("frames-" + renderer + "/f-%02d.png")});
        const ToolRun frames = RunTool(render);
        ASSERT_EQ(frames.exitCode, 0) << frames.err;
        const host::Image view = Still("view.png");
        EXPECT_LE(MaxDifference(view, Still("frames-" + renderer + "/f-30.png")), MaxStepOf(renderer));
        EXPECT_GT(MaxDifference(view, Still("frames-" + renderer + "/f-29.png")), 10) << "frame 30, not its neighbour";
    }
}

// The preview chooses what draws by the converter's words and rule: auto is the CPU on a machine
// whose only GL is a software one, as here; the option wins over the environment. --stats says
// what drew.
TEST_F(PreviewTest, RendererIsChosenAsTheConverterChoosesIt) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        const char* drew;
    } cases[] = {
        {"auto, the default", {}, {}, " on cpu ("},
        {"auto in the environment", {}, {"CORVANE_RENDERER=auto"}, " on cpu ("},
        {"the GL in the environment", {}, {"CORVANE_RENDERER=gl"}, " on the plugin through GL on llvmpipe"},
        {"the option over the environment", {"--renderer", "cpu"}, {"CORVANE_RENDERER=gl"}, " on cpu ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--size", "64x36", "--stats", "--screenshot", Path("view.png")});
        const ToolRun run = Preview(arguments, c.environment.empty() ? std::vector<std::string>{"CORVANE_RENDERER"}
                                                                     : std::vector<std::string>{},
                                    c.environment);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const std::vector<std::string> lines = Lines(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_TRUE(Contains(lines[0], c.drew)) << lines[0];
    }
}

// A change made with the keyboard shows in the frame that takes it, with either renderer: every
// frame drawn shows the panel and the view both before the change or both after it, never the new
// value beside the old picture, and after it the window is what a preview started with the new
// value shows. A still picture that does not move is drawn again only every quarter of a second
// when nothing happens, and the key is held down (its release would draw a frame at once), so a
// view a frame behind stays on the screen for many grabs.
TEST_F(PreviewTest, AChangeShowsOnTheNextFrameDrawn) {
    for (const std::string renderer : kRenderers) {
        SCOPED_TRACE("--renderer " + renderer);
        const std::vector<std::string> look = {"-i", "picture.png", "--size", "160x90", "--renderer", renderer};
        const std::string title = "picture.png, 160x90";
        Screen after;
        {
            std::vector<std::string> changed = look;
            changed.insert(changed.end(), {"--set", "BG Blur=79"});
            RunningPreview reference(changed, work, root);
            const std::string window = WindowOf(reference, title);
            ASSERT_FALSE(window.empty()) << reference.Err();
            ASSERT_EQ(Shell("timeout 20 xdotool windowfocus --sync " + window), 0);
            WindowGrab grab(window);
            after = Settled(grab);
        }
        RunningPreview preview(look, work, root);
        const std::string window = WindowOf(preview, title);
        ASSERT_FALSE(window.empty()) << preview.Err();
        ASSERT_EQ(Shell("timeout 20 xdotool windowfocus --sync " + window), 0);
        WindowGrab grab(window);
        const Screen before = Settled(grab);
        ASSERT_NE(before.panel.rgba, after.panel.rgba) << "BG Blur 79 reads as 80";
        ASSERT_NE(before.view.rgba, after.view.rgba) << "BG Blur 79 looks like 80";

        // BG Blur, chosen from the start, one step down. The key stays down until the change has
        // been on the screen for half a second, with every frame grabbed meanwhile.
        grab.HoldKeysWithoutRepeat();
        ASSERT_EQ(Shell("xdotool keydown Left"), 0);
        int grabs = 0;
        std::optional<std::chrono::steady_clock::time_point> shown;
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < until && !::testing::Test::HasFailure()) {
            const Screen now = Grab(grab);
            ++grabs;
            const bool panelAfter = now.panel.rgba == after.panel.rgba, viewAfter = now.view.rgba == after.view.rgba;
            EXPECT_TRUE(panelAfter || now.panel.rgba == before.panel.rgba) << "grab " << grabs << ": another panel";
            EXPECT_TRUE(viewAfter || now.view.rgba == before.view.rgba) << "grab " << grabs << ": another view";
            EXPECT_EQ(panelAfter, viewAfter) << "grab " << grabs << ": the panel and the view of different frames";
            if (panelAfter && viewAfter && !shown) shown = std::chrono::steady_clock::now();
            if (shown && std::chrono::steady_clock::now() - *shown > std::chrono::milliseconds(500)) break;
        }
        ASSERT_EQ(Shell("xdotool keyup Left"), 0);
        EXPECT_TRUE(shown) << "the change never showed in " << grabs << " grabs";
        EXPECT_EQ(preview.Err(), "");
    }
}

// A person opens a clip, lowers BG Blur with the keyboard, saves the preset and copies the
// command, and closes the window, with either renderer: the preset holds the new value and
// renders through corvane-render what the preview shows, and the copied command runs as printed.
TEST_F(PreviewTest, WindowDrivenByKeysSavesThePresetAndTheCommand) {
    const std::string clip = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=90x160:rate=10:duration=1.5 "
                             "-pix_fmt yuv420p -c:v libx264 -preset ultrafast " + ShellQuoted(Path("clip.mp4"));
    ASSERT_EQ(Shell(clip), 0);

    std::vector<std::string> out;
    for (const std::string renderer : kRenderers) {
        SCOPED_TRACE("--renderer " + renderer);
        fs::remove(Path("look.json"));
        RunningPreview preview({"-i", "clip.mp4", "--size", "160x90", "--save-preset", "look.json", "--renderer", renderer},
                               work, root);
        // The title names the input and the size.
        const std::string window = WindowOf(preview, "clip.mp4, 160x90");
        ASSERT_FALSE(window.empty()) << "no window titled 'clip.mp4, 160x90' appeared: " << preview.Err();

        ASSERT_EQ(Shell("timeout 20 xdotool windowfocus --sync " + window), 0);
        // BG Blur is the first parameter, chosen for the keyboard from the start: 30 steps of 1 down
        // from its default of 80.
        std::string keys = "xdotool key --delay 20";
        for (int i = 0; i < 30; ++i) keys += " Left";
        ASSERT_EQ(Shell(keys), 0);
        ASSERT_EQ(Shell("xdotool key ctrl+s"), 0);
        ASSERT_TRUE(WaitFor(kPatience, [&] { return fs::exists(Path("look.json")); })) << preview.Err();
        ASSERT_EQ(Shell("xdotool key ctrl+c"), 0);
        ASSERT_TRUE(WaitFor(kPatience, [&] { return Contains(preview.Out(), "corvane-render"); })) << preview.Err();

        ASSERT_EQ(Shell("/usr/bin/python3 " + ShellQuoted(kCloseWindow) + " " + window), 0);
        EXPECT_EQ(preview.WaitForExit(), 0) << "closed as a window manager closes it";
        EXPECT_EQ(preview.Err(), "");

        const nlohmann::json saved = nlohmann::json::parse(ReadFile(Path("look.json")));
        EXPECT_EQ(saved, nlohmann::json::parse("{\"BG Blur\": 50}"));
        out = Lines(preview.Out());
        ASSERT_EQ(out.size(), 2u) << preview.Out();
        EXPECT_EQ(out[0], "look.json");
        // What draws is the machine's matter, not the look's: the command leaves it to the converter.
        EXPECT_EQ(out[1], "corvane-render -i clip.mp4 --size 160x90 --set 'BG Blur=50' -o clip-backdrop.mp4");
    }

    // The copied command, as printed, with corvane-render on PATH.
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    fs::create_symlink(kTool, bin / "corvane-render");
    EXPECT_EQ(Shell("cd " + ShellQuoted(work.string()) + " && PATH=" + ShellQuoted(bin.string()) + ":\"$PATH\" " +
                    out[1] + " >/dev/null 2>&1"),
              0);
    EXPECT_TRUE(fs::exists(Path("clip-backdrop.mp4")));

    // The preset renders the new blur, through corvane-render and in the preview alike.
    const std::vector<std::string> still = {"-i", Path("picture.png"), "--size", "160x90"};
    auto render = [&](const std::string& name, std::vector<std::string> settings) {
        std::vector<std::string> arguments = still;
        arguments.insert(arguments.end(), settings.begin(), settings.end());
        arguments.insert(arguments.end(), {"-o", Path(name)});
        const ToolRun run = RunTool(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return Still(name);
    };
    const host::Image byPreset = render("preset.png", {"--preset", Path("look.json")});
    EXPECT_EQ(byPreset.rgba, render("set.png", {"--set", "BG Blur=50"}).rgba);
    EXPECT_GT(MaxDifference(byPreset, render("default.png", {})), 10) << "BG Blur 50 looks unlike the default";
    std::vector<std::string> preview2 = still;
    preview2.insert(preview2.end(), {"--preset", Path("look.json"), "--screenshot", Path("view.png")});
    ASSERT_EQ(Preview(preview2).exitCode, 0);
    EXPECT_LE(MaxDifference(Still("view.png"), byPreset), kMaxStep);
}

// The preview killed with SIGKILL while its ffprobe waits at a named pipe nobody writes to, and
// while its decoder plays a clip: the child ends with it, within a second.
TEST_F(PreviewTest, ChildrenEndWithAKilledPreview) {
    const std::string clip = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=90x160:rate=10:duration=60 "
                             "-pix_fmt yuv420p -c:v libx264 -preset ultrafast " + ShellQuoted(Path("clip.mp4"));
    ASSERT_EQ(Shell(clip), 0);
    ASSERT_EQ(mkfifo(Path("stalled.mp4").c_str(), 0600), 0);
    const struct {
        const char* stage;
        const char* input;
        const char* child;  // part of the child's command line
    } cases[] = {
        {"probing", "stalled.mp4", "ffprobe"},
        {"playing", "clip.mp4", "rawvideo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage);
        const std::string mark = NewRunMark();
        RunOptions options;
        options.program = kPreview;
        options.environment = {MarkEnvironment(mark)};
        StartedTool preview({"-i", Path(c.input), "--size", "160x90"}, options);
        auto atWork = [&] {
            for (const MarkedProcess& process : ProcessesMarked(mark)) {
                if (process.pid != preview.Pid() && Contains(process.command, c.child)) return true;
            }
            return false;
        };
        ASSERT_TRUE(WaitFor(kPatience, [&] { return !preview.Running() || atWork(); }) && preview.Running())
            << "the preview never got to its child";
        preview.Signal(SIGKILL);
        ASSERT_EQ(preview.Wait().signal, SIGKILL);
        ExpectNoProcessLeft(mark, std::chrono::seconds(1));
    }
}

// cmake --install puts the preview beside corvane-render, where it finds the plugin the same way.
TEST_F(PreviewTest, InstalledPreviewFindsItsPlugin) {
    const fs::path prefix = root / "prefix";
    const std::string install = ShellQuoted(CORVANE_CMAKE_COMMAND) + " --install " + ShellQuoted(CORVANE_BINARY_DIR) +
                                " --prefix " + ShellQuoted(prefix.string()) + " >/dev/null";
    ASSERT_EQ(Shell(install), 0) << install;
    const fs::path preview = prefix / "bin" / "corvane-preview";
    ASSERT_TRUE(fs::exists(preview));
    ASSERT_TRUE(fs::exists(prefix / "bin" / "corvane-render"));
    RunOptions options;
    options.program = preview.string();
    const ToolRun run = RunTool({"--size", "64x36", "--screenshot", Path("installed.png")}, options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Still("installed.png").width, 64);
}

// Failures: one line on standard error, exit status 2 for a command that is wrong and 1 for a
// run that cannot go on, and no screenshot written.
TEST_F(PreviewTest, FailuresSayOneLineAndWriteNothing) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> unset;
        int exitCode;
        const char* message;
        std::vector<std::string> environment = {};
    } cases[] = {
        {"an unknown option", {"--bogus"}, {}, 2, "unknown option --bogus"},
        {"not a renderer", {"--renderer", "vulkan"}, {}, 2, "--renderer vulkan is not a renderer: use auto, gl or cpu"},
        {"not a renderer, in the environment", {}, {}, 2, "CORVANE_RENDERER=fast is not a renderer",
         {"CORVANE_RENDERER=fast"}},
        {"a size that is no size", {"--size", "wide"}, {}, 2, "--size needs WIDTHxHEIGHT"},
        {"a screenshot that is no PNG", {"--screenshot", "view.jpg"}, {}, 2, "--screenshot writes a PNG"},
        {"an unknown parameter", {"--set", "BG Glow=3"}, {}, 2, "unknown parameter 'BG Glow'"},
        {"a missing input", {"-i", "missing.png"}, {}, 1, "cannot read missing.png"},
        {"no display to open a window on", {}, {"DISPLAY"}, 1, "cannot open a window"},
        {"a screenshot over its input, spelled otherwise",
         {"-i", Path("picture.png"), "--screenshot", Path("./picture.png")}, {}, 2,
         "the screenshot would replace its own input"},
        {"a preset over its input", {"-i", Path("picture.png"), "--save-preset", Path("./picture.png")}, {}, 2,
         "the preset would replace its own input"},
    };
    const std::string picture = ReadFile(Path("picture.png"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = c.arguments;
        if (std::find(arguments.begin(), arguments.end(), "--screenshot") == arguments.end()) {
            arguments.insert(arguments.end(), {"--screenshot", Path("view.png")});
        }
        const ToolRun run = Preview(arguments, c.unset, c.environment);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        const std::vector<std::string> lines = Lines(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_EQ(lines[0].rfind("corvane-preview: error: ", 0), 0u) << lines[0];
        EXPECT_TRUE(Contains(lines[0], c.message)) << lines[0];
        EXPECT_FALSE(fs::exists(Path("view.png")));
        EXPECT_EQ(ReadFile(Path("picture.png")), picture);
    }
}

}  // namespace
