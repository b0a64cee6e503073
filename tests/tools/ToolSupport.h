// Running corvane-render as a subprocess, the way people use it, and looking at what it wrote.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sys/types.h>
#include <string>
#include <vector>

#include "host/Frame.h"
#include "support/TestContext.h"

namespace tooltest {

namespace fs = std::filesystem;

constexpr const char* kTool = CORVANE_RENDER_TOOL;

struct ToolRun {
    int exitCode = -1;     // the exit status, or 128 + signal when a signal ended the tool
    int signal = 0;        // the signal that ended the tool, 0 when it exited
    std::string out;       // standard output
    std::string err;       // standard error
    double seconds = 0.0;  // wall time of the run
    double secondsAfterSignal = -1.0;  // from the signal to the end, when a signal was sent
};

struct RunOptions {
    std::optional<std::string> program;     // another program than corvane-render
    std::optional<std::string> path;        // replaces PATH
    std::vector<std::string> unset;         // variables left out of the environment (DISPLAY)
    std::optional<std::string> stdinData;   // fed to standard input (else /dev/null)
    std::optional<fs::path> directory;      // working directory
    // Sends `signal` once this holds for the tool's process: a sign that the work has begun (a
    // temporary file, a child at work), polled. A run that ends first, or never shows the sign,
    // fails the test.
    std::function<bool(pid_t tool)> signalWhen;
    int signal = 2;                         // SIGINT
    std::optional<long> fileSizeLimit;      // RLIMIT_FSIZE in bytes (a disk that fills up)
    std::optional<long> dataLimit;          // RLIMIT_DATA in bytes, for the tool and each of its children
    std::optional<std::string> temporaryFolder;  // TMPDIR
    std::vector<std::string> environment;   // NAME=VALUE entries set for the tool (replacing NAME)
};

// Runs the tool (or `options.program`) with `arguments`; its output streams go to files outside
// any work folder.
ToolRun RunTool(const std::vector<std::string>& arguments, const RunOptions& options = {});

// The tool started in the background, for a test that acts while it works (signalWhen is not
// used). Wait() ends with what RunTool returns; a run not waited for is killed.
class StartedTool {
public:
    StartedTool(const std::vector<std::string>& arguments, const RunOptions& options = {});
    ~StartedTool();
    StartedTool(const StartedTool&) = delete;
    StartedTool& operator=(const StartedTool&) = delete;

    pid_t Pid() const { return pid; }
    // Whether the tool has not ended yet (it may be a zombie not waited for).
    bool Running() const;
    // Sends `signal`; Wait() then tells how long the tool took after it.
    void Signal(int signal);
    ToolRun Wait();

private:
    pid_t pid = -1;
    std::optional<std::chrono::steady_clock::time_point> signalled;
    std::string streams;  // the folder of the captured output streams
    std::chrono::steady_clock::time_point start;
};

// `text` as one word for a POSIX shell, in single quotes.
std::string ShellQuoted(const std::string& text);
// A shell command's exit status (ffmpeg, ffprobe and the like, to make and check media).
int Shell(const std::string& command);
// A shell command's standard output.
std::string ShellOutput(const std::string& command);

// Straight-alpha RGBA, rows top-down, as in a file.
std::optional<host::Image> ReadPng(const fs::path& path);
bool WritePng(const fs::path& path, const host::Image& straightTopDown);

// A picture with transparent side bars, so that the backdrop shows, and a pattern, so that
// every setting changes some pixels. Straight alpha, rows top-down.
host::Image MakePicture(int width, int height);

// Largest difference of any channel; the images must have the same size.
int MaxDifference(const host::Image& a, const host::Image& b);

// Every file and folder under `root`, relative to it.
std::set<std::string> Listing(const fs::path& root);

std::string ReadFile(const fs::path& path);
// Writes `text` to `path`, making the folders it needs.
void WriteText(const fs::path& path, const std::string& text);
std::vector<std::string> Lines(const std::string& text);
bool Contains(const std::string& text, const std::string& part);
// Polls `ready` until it holds; false when `patience` ran out first.
bool WaitFor(std::chrono::seconds patience, const std::function<bool()>& ready);

// Signs that a run's work has begun, for a test that stops it meanwhile. A temporary entry is one
// the tool makes beside an output (".NAME.tmp-HOST-PID-N", a file or a folder of frames) anywhere
// under `folder`; it holds bytes once an encoder or the tool has written into it.
bool TemporaryEntryIn(const fs::path& folder);
bool TemporaryBytesIn(const fs::path& folder);

// The processes of one run, found by a mark in their environment, which children inherit and
// keep after the tool is gone. Give the run `MarkEnvironment(mark)`.
struct MarkedProcess {
    pid_t pid;
    std::string command;  // the command line, arguments separated by spaces
};
std::string NewRunMark();
std::string MarkEnvironment(const std::string& mark);
std::vector<MarkedProcess> ProcessesMarked(const std::string& mark);
// Fails the test for each process of the run still there after `grace`, and kills it.
void ExpectNoProcessLeft(const std::string& mark, std::chrono::milliseconds grace);
// The CPU time (user + system) a process has used so far, 0 when it is gone.
double CpuSecondsOf(pid_t pid);

// Every file under `root` with its size and modification time, and every folder: two listings
// differ when anything was made, removed or written.
std::map<std::string, std::string> ListingWithTimes(const fs::path& root);

// Media from ffmpeg's test source, with the folders they need: a clip of `seconds` at 30 frames
// per second (with a tone when asked), and a picture of the type its name says.
void MakeClip(const fs::path& path, const std::string& size, double seconds, bool sound = false);
void MakeTestPicture(const fs::path& path, const std::string& size);

// A fresh temporary folder for one test, removed afterwards. `work` is where inputs and outputs
// go; the captured output streams live beside it.
class ToolTest : public testsupport::GLTest {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string Path(const std::string& name) const { return (work / name).string(); }

    fs::path root;
    fs::path work;
};

// One frame through the plugin in this process: `canvas` (straight alpha, rows top-down) uploaded
// as the input texture (in the lower-left part of a larger one when a texture size is given) and
// rendered at its own size by a new instance that was sent the named settings ("BG Blur" = 40,
// ...) in order. Returns the frame as GL reads it back: premultiplied, rows bottom-up.
struct HostSetting {
    std::string name;
    float value;
};
host::Image RenderFrameInHost(const host::Image& canvas, const std::vector<HostSetting>& settings,
                              int textureWidth = 0, int textureHeight = 0);
// The same frame as a file holds it: straight alpha, rows top-down.
host::Image RenderInHost(const host::Image& canvas, const std::vector<HostSetting>& settings,
                         int textureWidth = 0, int textureHeight = 0);

}  // namespace tooltest
