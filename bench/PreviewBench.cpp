/*
 * Measures how fast the preview program plays a generated clip and what CPU time it and the X
 * server spend. RunPreview makes the clip with ffmpeg, starts a private Xvfb, points DISPLAY at it
 * and calls RunCase for each pair of size and renderer, several times over. RunCase starts the
 * preview, waits for its window, lets it play, quits it by key press and parses the statistics it
 * left in the error file. The results gather in a map by case, from which medians go to the table
 * and, when asked, to JSON. Failures on the way are thrown as runtime_error.
 */
#include "bench/PreviewBench.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bench/FfmpegPipeline.h"
#include "bench/Support.h"

// Handed to posix_spawnp, so a child sees this process's environment as it is at that moment,
// including a DISPLAY set earlier.
extern char** environ;

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClipRate = 30;
constexpr int kClipSeconds = 12;  // loops while the preview plays
constexpr const char* kClipSize = "720x1280";
constexpr const char* kScreen = "1280x800x24";  // the preview's window is 1280x760

// The preview's stages, in the order of its --stats line.
const char* const kStages[] = {"decode", "upload", "effect", "view", "controls", "present"};

// A child process started without a shell; killed and waited for when the object goes, unless it
// was waited for.
class Child {
public:
    // The argv entries point into the strings of `arguments`, which outlive the spawn call. The
    // program is looked up on PATH, and a null pointer ends the list as exec requires.
    Child(const std::vector<std::string>& arguments, const std::string& errorPath) {
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // O_TRUNC empties the file at each start, so a preview's statistics are never mixed with
        // those of the run before.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.empty() ? "/dev/null" : errorPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The error comes back as the return value, not through errno. When the constructor
        // throws, the destructor does not run, so nothing is signalled for a child that never
        // started.
        const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error("cannot start " + arguments[0]);
        started = Clock::now();
    }
    // A pid above zero means the child has not been reaped. SIGKILL cannot be caught, and the Wait
    // after it collects the exit status so that no zombie stays behind.
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            Wait(std::chrono::seconds(10));
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits up to `patience` for the child to end; false when it has not.
    bool Wait(std::chrono::seconds patience) {
        // Polls every 20 ms without blocking, so the limit on patience holds even for a child that
        // hangs. Once the child has been reaped, a further call skips the loop and returns true at
        // once.
        const auto until = Clock::now() + patience;
        while (pid > 0) {
            int status = 0;
            // wait4 is used because it also fills in the resource usage, which covers the child
            // and those of its own children that it waited for.
            const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
            if (ended == pid) {
                wallS = std::chrono::duration<double>(Clock::now() - started).count();
                exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
                // Forgetting the pid matters: the system may give the number to another process,
                // which the destructor would otherwise kill.
                pid = -1;
                return true;
            }
            // Zero means the child still runs and an interrupted call is tried again; another
            // error ends the wait as a failure.
            if (ended < 0 && errno != EINTR) return false;
            if (Clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    bool Running() const { return pid > 0; }
    pid_t Pid() const { return pid; }

    // This and the two fields below hold real values only after Wait has reaped the child.
    bool exitedCleanly = false;
    double wallS = 0;
    rusage usage{};

private:
    pid_t pid = -1;
    Clock::time_point started;
};

// Adds user and system time. With 3 s and 1 s in the seconds fields and 500000 and 250000 in the
// microseconds fields, the result is 4.75.
double CpuSeconds(const rusage& usage) {
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Reads the first number, the average over the last minute. If the file cannot be opened the
// result stays -1.
double LoadAverage() {
    std::ifstream file("/proc/loadavg");
    double load = -1;
    file >> load;
    return load;
}

std::string ReadAll(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// An X server of the benchmark's own, on the first free display, for as long as the object lives.
class XServer {
public:
    XServer() {
        // Xvfb writes the display's number into the pipe's end it inherits once it listens.
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("cannot make a pipe");
        // Only the write end may pass to the server, so the read end is closed on exec. The write
        // end keeps the default and is inherited under the number given to -displayfd.
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        const std::string fd = std::to_string(fds[1]);
        server = std::make_unique<Child>(
            std::vector<std::string>{"Xvfb", "-displayfd", fd, "-screen", "0", kScreen, "-nolisten", "tcp", "-noreset"},
            "");
        // Our copy of the write end has to go before the read loop. Otherwise a server that exits
        // without writing would leave the pipe open, and read would block for good instead of
        // reporting its end.
        close(fds[1]);
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        // An empty number means the pipe closed before a digit came. The throw still destroys the
        // `server` member, which kills and reaps the process if it is alive. A number of 99 gives
        // the display ":99".
        if (number.empty()) throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
        display = ":" + number;
    }
    const std::string& Display() const { return display; }
    // CPU seconds the server has used so far.
    double CpuSeconds() const {
        // The total since the server started, so a caller measures a span by subtracting two
        // readings. It is 0 when the stat file cannot be read.
        std::ifstream stat("/proc/" + std::to_string(server->Pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The second field is the command name in parentheses, which may itself contain spaces or
        // parentheses. Searching for the last ')' and skipping it and the space after it makes
        // splitting by blanks reliable from field 3 on.
        const size_t end = text.rfind(')');
        if (end == std::string::npos) return 0;
        std::istringstream fields(text.substr(end + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; fields >> field; ++i) {
            if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
            if (i == 15) break;
        }
        // The kernel counts in clock ticks: 250 ticks at 100 a second are 2.5 s.
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

private:
    std::unique_ptr<Child> server;
    std::string display;
};

// One combination to measure; its strings go to the preview's --size and --renderer as they are.
struct Case {
    std::string size;
    std::string renderer;
};

// One run of one case. The frame counts, stage times and renderer name come from the preview's own
// line, while the CPU, wall and load figures are measured from outside.
struct RunResult {
    double shownPerSecond = 0;
    double shownSeconds = 0;
    long long shown = 0;
    long long drawn = 0;
    std::map<std::string, double> stageMs;     // a frame drawn (the effect: a frame rendered)
    std::map<std::string, double> stageCpuMs;  // the preview's CPU meanwhile, all its threads
    double cpuS = 0;                          // the preview and the decoders it waited for
    double xCpuS = 0;                         // the X server meanwhile
    double wallS = 0;
    double loadAverage = 0;
    std::string rendererName;
};

// "shown 298 frames in 9.93 s, 29.9 a second (...); drawn 301 times, the effect rendered 298; a
// frame drawn: decode 1.02 ms (CPU 0.80 ms), upload 2.31 ms (CPU 2.30 ms), ...; a frame rendered:
// effect 14.20 ms (CPU 26.10 ms) on cpu (AVX2, 2 threads)"
void ParseStats(const std::string& text, RunResult& result) {
    // The match refers into `text`, which must therefore stay alive and unchanged while the groups
    // are read.
    std::smatch match;
    const std::regex shown(R"(shown ([0-9]+) frames in ([0-9.]+) s, ([0-9.]+) a second)");
    if (!std::regex_search(text, match, shown)) throw std::runtime_error("the preview printed no --stats line");
    result.shown = std::stoll(match[1]);
    result.shownSeconds = std::stod(match[2]);
    result.shownPerSecond = std::stod(match[3]);
    const std::regex drawn(R"(drawn ([0-9]+) times)");
    // The count of draws is optional and stays 0 when absent, unlike the shown frames and the
    // stage times, whose absence throws.
    if (std::regex_search(text, match, drawn)) result.drawn = std::stoll(match[1]);
    for (const char* stage : kStages) {
        // The pattern wants a number and "ms" right after the stage's name, so "the effect
        // rendered 298" is passed over and "effect 14.20 ms (CPU 26.10 ms)" gives 14.20 and 26.10.
        const std::regex item(std::string(stage) + R"( ([0-9.]+) ms \(CPU ([0-9.]+) ms\))");
        if (!std::regex_search(text, match, item)) throw std::runtime_error(std::string("no time for ") + stage);
        result.stageMs[stage] = std::stod(match[1]);
        result.stageCpuMs[stage] = std::stod(match[2]);
    }
    // A dot does not match a line end, so the name is the rest of that line, such as "cpu (AVX2, 2
    // threads)".
    const std::regex renderer(R"(effect [0-9.]+ ms \(CPU [0-9.]+ ms\) on (.*))");
    if (std::regex_search(text, match, renderer)) result.rendererName = match[1];
}

RunResult RunCase(const PreviewOptions& options, const Case& c, const std::string& clip, const std::string& errors,
                  const XServer& x) {
    RunResult result;
    // Read before the preview starts, so it tells how busy the machine already was, earlier runs
    // included, and not the load of this run.
    result.loadAverage = LoadAverage();
    const double xCpuBefore = x.CpuSeconds();
    // Any throw below destroys this object, which kills a preview that is still running.
    Child preview({options.preview, "-i", clip, "--size", c.size, "--renderer", c.renderer, "--stats"}, errors);
    // xdotool takes the name as a regular expression, and the caret ties it to the title's start:
    // "^portrait.mp4, 1920x1080".
    const std::string title = "^" + std::filesystem::path(clip).filename().string() + ", " + c.size;
    // The window is there once its first frame is drawn; the preview counts from that frame.
    const ProgramRun appeared =
        RunProgram({"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--name", title});
    if (!appeared.succeeded) throw std::runtime_error("no preview window appeared: " + LastLine(ReadAll(errors)));
    // The clip is shorter than a long measurement may be; it loops, so playing goes on for the
    // whole sleep.
    std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
    // Ctrl+Q, as a person quits.
    const ProgramRun quit = RunProgram({"timeout", "20", "xdotool", "search", "--onlyvisible", "--name", title,
                                        "windowfocus", "--sync", "key", "ctrl+q"});
    // Wait runs only if the key was sent. It must succeed before the lines below, because it fills
    // in the exit state, the usage and the wall time.
    if (!quit.succeeded || !preview.Wait(std::chrono::seconds(30)))
        throw std::runtime_error("the preview did not quit on Ctrl+Q: " + LastLine(ReadAll(errors)));
    if (!preview.exitedCleanly) throw std::runtime_error("the preview failed: " + LastLine(ReadAll(errors)));
    ParseStats(ReadAll(errors), result);
    result.cpuS = CpuSeconds(preview.usage);
    // Covers the server's work from before the preview's start until after its end, not only the
    // seconds of playing.
    result.xCpuS = x.CpuSeconds() - xCpuBefore;
    result.wallS = preview.wallS;
    return result;
}

// Cases with equal size and renderer share a key, such as "1920x1080_cpu", so a pair listed twice
// in the options pools its runs.
std::string Key(const Case& c) { return c.size + "_" + c.renderer; }

}  // namespace

// Works in four steps: make the clip, run the cases, print the table, write the JSON. Output comes
// only after the last run, so a run that throws leaves no table.
int RunPreview(const PreviewOptions& options, const PreviewMachine& machine) {
    if (options.preview.empty() || !std::filesystem::exists(options.preview))
        throw std::runtime_error("no corvane-preview to run (configure with -DCORVANE_BUILD_PREVIEW=ON, or --preview-tool)");
    const std::string ffmpeg = FindFfmpeg();
    if (ffmpeg.empty()) throw std::runtime_error("ffmpeg not found on PATH");
    const ScratchFolder scratch("corvane-preview-bench");
    // The error file serves ffmpeg first and then each preview in turn, so it has to be read
    // before the next run starts.
    const std::string clip = scratch.Path() + "/portrait.mp4", errors = scratch.Path() + "/stderr.txt";
    std::fprintf(stderr, "making a %d s %s clip at %d fps...\n", kClipSeconds, kClipSize, kClipRate);
    const ProgramRun made = RunProgram({ffmpeg, "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                        std::string("testsrc2=size=") + kClipSize + ":rate=" + std::to_string(kClipRate),
                                        "-t", std::to_string(kClipSeconds), "-c:v", "libx264", "-pix_fmt", "yuv420p", clip},
                                       errors);
    if (!made.succeeded) throw std::runtime_error("ffmpeg could not make the clip: " + LastLine(ReadAll(errors)));

    const XServer x;
    // Must come before the first RunCase, as the preview finds its display through the inherited
    // environment.
    setenv("DISPLAY", x.Display().c_str(), 1);

    std::vector<Case> cases;
    for (const std::string& size : options.sizes)
        for (const std::string& renderer : options.renderers) cases.push_back({size, renderer});
    std::map<std::string, std::vector<RunResult>> runs;
    // Runs are the outer loop, so a machine that warms up or slows down affects all cases alike
    // rather than the last one most. Two sizes, two renderers and three runs make 12 previews.
    for (int run = 0; run < options.runs; ++run) {
        for (const Case& c : cases) {
            std::fprintf(stderr, "run %d of %d: %s with --renderer %s, %d s...\n", run + 1, options.runs, c.size.c_str(),
                         c.renderer.c_str(), options.seconds);
            runs[Key(c)].push_back(RunCase(options, c, clip, errors, x));
        }
    }

    // Each column takes its own median over the case's runs, so one row can combine figures from
    // different runs.
    auto median = [&](const Case& c, auto field) {
        std::vector<double> values;
        for (const RunResult& r : runs[Key(c)]) values.push_back(field(r));
        return Median(values);
    };
    std::printf("corvane-bench --preview  %s\n%s, %u cores; Xvfb %s\n", machine.date.c_str(), machine.cpu.c_str(),
                machine.cores, kScreen);
    std::printf("a %s clip at %d fps played for %d s in the preview's window (1280x760), %d run(s) of each case, "
                "interleaved; medians. A stage's time is a frame's, the GL's work waited for at its end (the "
                "effect's a frame rendered, the others' a frame drawn); its CPU is the preview's, all its threads, "
                "meanwhile. CPU a frame shown: the preview with its decoder (its start included), and the X server\n",
                kClipSize, kClipRate, options.seconds, options.runs);
    std::printf("  %-10s %-4s %8s %5s %9s %9s %9s %9s %9s %9s %10s %8s %6s %6s\n", "output", "", "shown/s", "",
                "decode", "upload", "effect", "view", "controls", "present", "CPU/shown", "X/shown", "cores", "load");
    for (const Case& c : cases) {
        // at() throws for an unknown stage; ParseStats has stored each name in kStages, or failed
        // before this point.
        auto stage = [&](const char* name, bool cpu) {
            return median(c, [&](const RunResult& r) { return (cpu ? r.stageCpuMs : r.stageMs).at(name); });
        };
        // Two rows for each case: the wall times with the totals, then the CPU times under the
        // same stage columns.
        for (const bool cpu : {false, true}) {
            if (!cpu) {
                std::printf("  %-10s %-4s %8.1f %5s", c.size.c_str(), c.renderer.c_str(),
                            median(c, [](const RunResult& r) { return r.shownPerSecond; }), "wall");
            } else {
                std::printf("  %-10s %-4s %8s %5s", "", "", "", "CPU");
            }
            for (const char* name : {"decode", "upload", "effect", "view", "controls", "present"})
                std::printf(" %6.1f ms", stage(name, cpu));
            if (!cpu) {
                // Milliseconds of CPU for each frame shown: 6 s over 300 frames are 20 ms. Taking
                // at least 1 as the divisor avoids a division by zero when no frame was shown. The
                // cores column divides the same CPU time by the process's whole life, so 6 s in 12
                // s are 0.5.
                std::printf(" %7.1f ms %5.1f ms %6.2f %6.1f  %s\n",
                            median(c, [](const RunResult& r) { return 1e3 * r.cpuS / std::max<long long>(r.shown, 1); }),
                            median(c, [](const RunResult& r) { return 1e3 * r.xCpuS / std::max<long long>(r.shown, 1); }),
                            median(c, [](const RunResult& r) { return r.cpuS / r.wallS; }),
                            median(c, [](const RunResult& r) { return r.loadAverage; }),
                            runs[Key(c)].back().rendererName.c_str());
            } else {
                std::printf("\n");
            }
        }
    }
    // Stays unjudged when the options leave out 1920x1080 with the cpu renderer; then neither the
    // table nor the JSON mentions the goal.
    bool judged = false, met = false;
    double goalRate = 0;
    for (const Case& c : cases) {
        if (c.size != "1920x1080" || c.renderer != "cpu") continue;
        judged = true;
        goalRate = median(c, [](const RunResult& r) { return r.shownPerSecond; });
        // The limit is 0.97 * 30 = 29.1, so 29.9 a second meets it and 29.0 misses.
        met = goalRate >= 0.97 * kClipRate;  // a frame dropped in the 10 s window's rounding is no miss
        std::printf("  [%s] the clip's own rate (%d fps) at 1920x1080 with the CPU renderer: %.1f a second\n",
                    met ? "met" : "MISSED", kClipRate, goalRate);
    }

    if (!options.json.empty()) {
        // The whole text is built in memory first, so the output file is opened only once every
        // figure has been worked out.
        std::ostringstream j;
        j << "{\n  \"date\": " << Quote(machine.date) << ",\n  \"machine\": {\"cpu\": " << Quote(machine.cpu)
          << ", \"cores\": " << machine.cores << ", \"screen\": " << Quote(kScreen) << "},\n  \"clip\": {\"size\": "
          << Quote(kClipSize) << ", \"rate\": " << kClipRate << "},\n  \"seconds\": " << options.seconds
          << ", \"runs\": " << options.runs << ",\n  \"cases\": [\n";
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            j << "    {\"size\": " << Quote(c.size) << ", \"renderer\": " << Quote(c.renderer)
              << ", \"what_drew\": " << Quote(runs[Key(c)].back().rendererName) << ", \"shown_per_second\": "
              << Number(median(c, [](const RunResult& r) { return r.shownPerSecond; })) << ", \"stage_ms\": {";
            for (size_t k = 0; k < std::size(kStages); ++k) {
                const char* name = kStages[k];
                j << (k ? ", " : "") << Quote(name) << ": "
                  << Number(median(c, [&](const RunResult& r) { return r.stageMs.at(name); }));
            }
            j << "}, \"stage_cpu_ms\": {";
            for (size_t k = 0; k < std::size(kStages); ++k) {
                const char* name = kStages[k];
                j << (k ? ", " : "") << Quote(name) << ": "
                  << Number(median(c, [&](const RunResult& r) { return r.stageCpuMs.at(name); }));
            }
            j << "}, \"cpu_ms_per_frame_shown\": "
              << Number(median(c, [](const RunResult& r) { return 1e3 * r.cpuS / std::max<long long>(r.shown, 1); }))
              << ", \"x_server_cpu_ms_per_frame_shown\": "
              << Number(median(c, [](const RunResult& r) { return 1e3 * r.xCpuS / std::max<long long>(r.shown, 1); }))
              << ", \"busy_cores\": " << Number(median(c, [](const RunResult& r) { return r.cpuS / r.wallS; }))
              << ", \"runs\": [";
            const std::vector<RunResult>& list = runs[Key(c)];
            for (size_t k = 0; k < list.size(); ++k)
                j << (k ? ", " : "") << "{\"shown\": " << list[k].shown << ", \"seconds\": " << Number(list[k].shownSeconds)
                  << ", \"drawn\": " << list[k].drawn << ", \"load_average\": " << Number(list[k].loadAverage) << "}";
            // JSON allows no comma after the last element, so it is written only while another
            // case follows.
            j << "]}" << (i + 1 < cases.size() ? "," : "") << "\n";
        }
        j << "  ]";
        if (judged)
            j << ",\n  \"goal\": {\"at_least\": " << kClipRate << ", \"measured\": " << Number(goalRate)
              << ", \"met\": " << (met ? "true" : "false") << "}";
        j << "\n}\n";
        std::ofstream file(options.json);
        file << j.str();
        // A path that cannot be opened leaves the stream in a failed state, which is reported here
        // after the table has already been printed.
        if (!file) throw std::runtime_error("cannot write " + options.json);
    }
    // A missed goal does not change the result; it shows only in the table and the JSON.
    return 0;
}

}  // namespace bench
