#include "bench/MemoryBench.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bench/FfmpegPipeline.h"
#include "bench/Support.h"

extern char** environ;

namespace bench {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1920, kHeight = 1080, kRate = 30;
constexpr auto kSamplePeriod = std::chrono::milliseconds(10);
constexpr double kFlatWithin = 0.10;  // the long clip's peak within 10 % of the short one's

// Camera-like material: testsrc2's moving, many-coloured pattern with fresh grain in every frame,
// so that no two frames are alike (as with a sensor), and a tone.
const char* const kVideoSource = "testsrc2=size=1920x1080:rate=30,noise=alls=6:allf=t";
const char* const kAudioSource = "sine=frequency=440";

struct OutputKind {
    const char* key;
    const char* label;
    const char* target;  // the tool's -o, in the run's own folder; "-" for standard output
};

const OutputKind kOutputs[] = {
    {"mp4", ".mp4 (H.264)", "out.mp4"},
    {"mkv", ".mkv (H.264)", "out.mkv"},
    {"mov", ".mov (ProRes 4444)", "out.mov"},
    {"webm", ".webm (VP9)", "out.webm"},
    {"gif", ".gif", "out.gif"},
    {"png", "PNG sequence", "frames/f-%04d.png"},
    {"raw", "raw RGBA to a pipe", "-"},
};

double Mb(double kb) { return kb / 1024.0; }

double MemTotalKb() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    double kb = 0;
    while (meminfo >> key >> kb)
        if (key == "MemTotal:") return kb;
    return 0;
}

// A whole file, or empty. Plain reads: a file of /proc whose process has just ended fails its read
// (ESRCH), which a stream would throw for.
std::string ReadFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return n < 0 ? "" : text;
}

// The resident memory of the tool and every process below it, sampled from /proc. wait4's
// ru_maxrss cannot give this: it is the peak of the largest single process (the tool, or one of
// the children it waited for), not the peak of the processes' sum while they run at once, and
// the decoder, the tool and the encoder all hold frames at the same time. RSS counts pages
// shared between processes (ffmpeg's libraries in the decoder and the encoder) in each, so the
// sum is a little high, by the same amount for a short and a long clip.
class TreeWatch {
public:
    struct Process {
        std::string role;
        double peakKb = 0;
        bool named = false;  // its role read from a whole command line; until then read again
    };

    explicit TreeWatch(pid_t root) : root(root), rootExe(Exe(root)) {}

    // One sample: the sum of the tree's resident memory now, in kB.
    double Sample() {
        const auto now = std::chrono::steady_clock::now();
        if (samples > 0) maxGapMs = std::max(maxGapMs, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        ++samples;
        double sumKb = 0;
        for (const pid_t pid : Tree()) {
            auto known = processes.find(pid);
            if (known == processes.end() || !known->second.named) {
                bool named = false;
                const std::string role = RoleOf(pid, named);
                if (role.empty()) continue;
                known = processes.emplace(pid, Process{}).first;
                known->second.role = role;
                known->second.named = named;
            }
            const double kb = ResidentKb(pid);
            known->second.peakKb = std::max(known->second.peakKb, kb);
            sumKb += kb;
        }
        peakSumKb = std::max(peakSumKb, sumKb);
        return sumKb;
    }

    // Takes the tree down at once: the tool held still so that it starts nothing new, its
    // children killed, then the tool. The children come to this process, a subreaper, when the
    // tool dies: ReapKilled collects them once the tool has been waited for.
    void Kill() {
        kill(root, SIGSTOP);
        for (const pid_t pid : Tree())
            if (pid != root && kill(pid, SIGKILL) == 0) killed.push_back(pid);
        kill(root, SIGKILL);
    }
    void ReapKilled() const {
        for (const pid_t pid : killed)
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
    }

    double peakSumKb = 0;
    int samples = 0;
    double maxGapMs = 0;
    std::map<pid_t, Process> processes;

private:
    static std::string Exe(pid_t pid) {
        std::error_code error;
        return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
    }

    static double ResidentKb(pid_t pid) {
        const std::string statm = ReadFile("/proc/" + std::to_string(pid) + "/statm");
        double size = 0, resident = 0;
        if (std::sscanf(statm.c_str(), "%lf %lf", &size, &resident) != 2) return 0;  // gone since the scan
        return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
    }

    // The root and its descendants, by the parent of every process in /proc/PID/stat (this
    // kernel has no /proc/PID/task/TID/children).
    std::vector<pid_t> Tree() const {
        std::multimap<pid_t, pid_t> children;
        if (DIR* proc = opendir("/proc")) {
            while (const dirent* entry = readdir(proc)) {
                char* end = nullptr;
                const long pid = std::strtol(entry->d_name, &end, 10);
                if (*end != '\0' || pid <= 0) continue;
                const std::string stat = ReadFile(std::string("/proc/") + entry->d_name + "/stat");
                // "pid (comm) state ppid ...": the command name may hold spaces and parentheses.
                const size_t close = stat.rfind(')');
                if (close == std::string::npos) continue;
                char state = 0;
                long parent = 0;
                if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2)
                    children.emplace(static_cast<pid_t>(parent), static_cast<pid_t>(pid));
            }
            closedir(proc);
        }
        std::vector<pid_t> tree{root};
        for (size_t i = 0; i < tree.size(); ++i) {
            const auto [begin, end] = children.equal_range(tree[i]);
            for (auto it = begin; it != end; ++it) tree.push_back(it->second);
        }
        return tree;
    }

    // What a process is to the tool; empty for a child that has not yet run its own program
    // (it still shares the tool's memory, which would count twice). `named` is false while its
    // command line is still empty, as it is for a moment during exec.
    std::string RoleOf(pid_t pid, bool& named) const {
        named = true;
        if (pid == root) return "corvane-render";
        const std::string exe = Exe(pid);
        if (exe.empty() || exe == rootExe) return "";
        std::vector<std::string> arguments;
        const std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
        named = !cmdline.empty();
        for (size_t start = 0; start < cmdline.size();) {
            const size_t end = std::min(cmdline.find('\0', start), cmdline.size());
            arguments.push_back(cmdline.substr(start, end - start));
            start = end + 1;
        }
        const std::string program = fs::path(exe).filename().string();
        auto has = [&](const char* argument) {
            return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
        };
        if (program == "ffmpeg" && has("pipe:1")) return "ffmpeg decoder";
        if (program == "ffmpeg" && has("pipe:0")) return "ffmpeg encoder";
        return program;
    }

    pid_t root;
    std::string rootExe;
    std::vector<pid_t> killed;
    std::chrono::steady_clock::time_point last;
};

struct RolePeak {
    double peakMb = 0;  // the largest of the processes in this role
    int processes = 0;
};

struct MemoryRun {
    int seconds = 0;
    bool finished = false;  // exited with status 0
    bool stopped = false;   // killed at the limit
    std::string error;
    double peakSumMb = 0;
    double largestMaxRssMb = 0;  // wait4's ru_maxrss: the largest single process
    double wallS = 0;
    int samples = 0;
    double maxSampleGapMs = 0;
    double outputBytes = 0;
    std::map<std::string, RolePeak> roles;
};

double BytesUnder(const fs::path& folder) {
    double bytes = 0;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file(error)) bytes += static_cast<double>(entry.file_size(error));
    return bytes;
}

// One conversion, watched while it runs. Standard output is a pipe read to its end by a thread
// of its own for the raw frames, else /dev/null.
MemoryRun Convert(const std::string& tool, const std::string& clip, const OutputKind& output, const fs::path& folder,
                  double limitKb) {
    MemoryRun run;
    const bool toPipe = std::string(output.target) == "-";
    const std::string target = toPipe ? "-" : (folder / output.target).string();
    const std::string errorPath = (folder.parent_path() / "stderr.txt").string();  // not counted as output
    std::vector<std::string> arguments = {tool, "-i", clip, "-o", target};
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (toPipe && pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (toPipe)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (toPipe) close(pipeFds[1]);
    if (spawned != 0) {
        if (toPipe) close(pipeFds[0]);
        throw std::runtime_error("cannot start " + tool);
    }

    std::atomic<double> pipeBytes{0};
    std::thread drain;
    if (toPipe)
        drain = std::thread([&pipeBytes, fd = pipeFds[0]] {
            std::vector<char> buffer(1 << 20);
            double bytes = 0;
            for (;;) {
                const ssize_t n = read(fd, buffer.data(), buffer.size());
                if (n > 0) bytes += static_cast<double>(n);
                else if (n == 0 || errno != EINTR) break;
            }
            pipeBytes = bytes;
        });

    TreeWatch watch(child);
    int status = 0;
    rusage usage{};
    try {
        for (;;) {
            if (watch.Sample() > limitKb && !run.stopped) {
                watch.Kill();
                run.stopped = true;
            }
            const pid_t done = wait4(child, &status, WNOHANG, &usage);
            if (done == child || (done < 0 && errno != EINTR)) break;
            std::this_thread::sleep_for(kSamplePeriod);
        }
    } catch (...) {  // no tool left running behind the benchmark
        watch.Kill();
        waitpid(child, nullptr, 0);
        watch.ReapKilled();
        if (drain.joinable()) drain.join();
        if (toPipe) close(pipeFds[0]);
        throw;
    }
    watch.ReapKilled();
    if (drain.joinable()) drain.join();
    if (toPipe) close(pipeFds[0]);
    run.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    run.finished = !run.stopped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (run.stopped)
        run.error = "stopped: the sum passed the limit of " + Format("%.0f", Mb(limitKb)) + " MB";
    else if (!run.finished)
        run.error = "corvane-render failed: " + LastLine(ReadFile(errorPath));
    run.peakSumMb = Mb(watch.peakSumKb);
    run.largestMaxRssMb = Mb(static_cast<double>(usage.ru_maxrss));  // kB on Linux
    run.samples = watch.samples;
    run.maxSampleGapMs = watch.maxGapMs;
    for (const auto& [pid, process] : watch.processes) {
        RolePeak& role = run.roles[process.role];
        role.peakMb = std::max(role.peakMb, Mb(process.peakKb));
        ++role.processes;
    }
    run.outputBytes = toPipe ? pipeBytes.load() : BytesUnder(folder);
    return run;
}

struct OutputResult {
    const OutputKind* kind;
    std::vector<MemoryRun> runs;  // the short clip's, then the long one's

    bool Measured() const { return runs.size() == 2 && runs[0].finished && runs[1].finished; }
    double Ratio() const { return Measured() ? runs[1].peakSumMb / runs[0].peakSumMb : NAN; }
    bool Flat() const { return Measured() && std::fabs(Ratio() - 1.0) <= kFlatWithin; }
    std::string FlatText() const {
        if (!Measured()) return "-";
        if (Flat()) return "yes";
        return Ratio() > 1.0 ? "NO, grows" : "NO, shrinks";
    }
};

std::string ClipCommandText(const std::string& seconds) {
    return std::string("ffmpeg -f lavfi -i \"") + kVideoSource + "\" -f lavfi -i " + kAudioSource + " -t " + seconds +
           " -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest clip.mp4";
}

void MakeClip(const std::string& ffmpeg, int seconds, const std::string& path, const fs::path& directory) {
    std::fprintf(stderr, "making a %d s %dx%d %d fps clip with sound...\n", seconds, kWidth, kHeight, kRate);
    const std::string errorPath = (directory / "clip-stderr.txt").string();
    const ProgramRun made = RunProgram({ffmpeg, "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", kVideoSource, "-f",
                                        "lavfi", "-i", kAudioSource, "-t", std::to_string(seconds), "-c:v", "libx264",
                                        "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path},
                                       errorPath);
    if (!made.succeeded) throw std::runtime_error("ffmpeg could not make the clip: " + LastLine(ReadFile(errorPath)));
}

// A stopped run's sum is only known to have passed the limit; its children were not waited for.
std::string Cell(const MemoryRun& run, double MemoryRun::*field) {
    if (run.stopped) return field == &MemoryRun::peakSumMb ? Format(">%.0f MB", run.peakSumMb) : "stopped";
    if (!run.finished) return "failed";
    return Format("%.0f MB", run.*field);
}

void PrintTable(const std::vector<OutputResult>& results, const MemoryOptions& options, const MemoryMachine& machine,
                double limitKb) {
    const int shortS = options.seconds[0], longS = options.seconds[1];
    std::printf("corvane-bench --memory  %s\n%s, %u cores, %.1f GB of memory\n", machine.date.c_str(),
                machine.cpu.c_str(), machine.cores, MemTotalKb() / 1024.0 / 1024.0);
    std::printf("clips: %dx%d, %d fps, %d s and %d s, the same recipe: %s; each converted at its own size "
                "(corvane-render -i clip.mp4 -o OUTPUT)\n",
                kWidth, kHeight, kRate, shortS, longS, ClipCommandText("SECONDS").c_str());
    std::printf("peak: the largest sum of the resident memory of corvane-render and all its child processes, sampled "
                "every %d ms from /proc; largest process: wait4's ru_maxrss; flat: within %.0f %%; a run whose sum "
                "passes %.0f MB is stopped; MB = 2^20 bytes\n\n",
                static_cast<int>(kSamplePeriod.count()), 100 * kFlatWithin, Mb(limitKb));
    const std::string s = std::to_string(shortS) + " s", l = std::to_string(longS) + " s";
    std::printf("  %-20s %12s %12s %10s %-12s %14s %14s %10s %10s\n", "output", ("peak " + s).c_str(),
                ("peak " + l).c_str(), "ratio", "flat", ("largest " + s).c_str(), ("largest " + l).c_str(),
                ("wall " + s).c_str(), ("wall " + l).c_str());
    for (const OutputResult& r : results) {
        const MemoryRun& a = r.runs[0];
        const MemoryRun& b = r.runs[1];
        std::printf("%s %-20s %12s %12s %10s %-12s %14s %14s %10s %10s\n", r.Measured() && !r.Flat() ? "!" : " ",
                    r.kind->label, Cell(a, &MemoryRun::peakSumMb).c_str(), Cell(b, &MemoryRun::peakSumMb).c_str(),
                    r.Measured() ? Format("%.3f", r.Ratio()).c_str() : "-", r.FlatText().c_str(),
                    Cell(a, &MemoryRun::largestMaxRssMb).c_str(), Cell(b, &MemoryRun::largestMaxRssMb).c_str(),
                    Format("%.1f s", a.wallS).c_str(), Format("%.1f s", b.wallS).c_str());
    }
    std::printf("\npeak of each process (the largest of its kind), %s -> %s:\n", s.c_str(), l.c_str());
    for (const OutputResult& r : results) {
        std::string line;
        for (const auto& [role, peak] : r.runs[0].roles) {
            const auto later = r.runs[1].roles.find(role);
            line += (line.empty() ? "" : ", ") + role + " " + Format("%.0f", peak.peakMb) + " -> " +
                    (later == r.runs[1].roles.end() ? std::string("-") : Format("%.0f MB", later->second.peakMb));
        }
        std::printf("  %-20s %s\n", r.kind->label, line.c_str());
    }
    int samples = 0;
    double seconds = 0, maxGapMs = 0;
    for (const OutputResult& r : results)
        for (const MemoryRun& run : r.runs) {
            samples += run.samples;
            seconds += run.wallS;
            maxGapMs = std::max(maxGapMs, run.maxSampleGapMs);
            if (!run.finished) std::printf("%s, %d s: %s\n", r.kind->label, run.seconds, run.error.c_str());
        }
    std::printf("samples: one every %.1f ms on average, the longest gap %.0f ms (a busy machine delays the sampler)\n",
                samples > 0 ? 1000.0 * seconds / samples : 0.0, maxGapMs);
}

std::string RunJson(const MemoryRun& run) {
    std::ostringstream j;
    j << "{\"seconds\": " << run.seconds << ", \"finished\": " << (run.finished ? "true" : "false")
      << ", \"stopped_at_limit\": " << (run.stopped ? "true" : "false") << ", \"error\": " << Quote(run.error)
      << ", \"peak_sum_mb\": " << Number(run.peakSumMb) << ", \"largest_process_maxrss_mb\": "
      << Number(run.largestMaxRssMb) << ", \"wall_s\": " << Number(run.wallS) << ", \"samples\": " << run.samples
      << ", \"max_sample_gap_ms\": " << Number(run.maxSampleGapMs) << ", \"output_bytes\": " << Format("%.0f", run.outputBytes)
      << ", \"processes\": [";
    bool first = true;
    for (const auto& [role, peak] : run.roles) {
        j << (first ? "" : ", ") << "{\"role\": " << Quote(role) << ", \"count\": " << peak.processes
          << ", \"peak_mb\": " << Number(peak.peakMb) << "}";
        first = false;
    }
    j << "]}";
    return j.str();
}

void WriteJson(const std::vector<OutputResult>& results, const MemoryOptions& options, const MemoryMachine& machine,
               double limitKb) {
    std::ostringstream j;
    j << "{\n  \"date\": " << Quote(machine.date) << ",\n  \"machine\": {\"cpu\": " << Quote(machine.cpu)
      << ", \"cores\": " << machine.cores << ", \"memory_mb\": " << Number(Mb(MemTotalKb())) << "},\n";
    j << "  \"method\": " << Quote("peak_sum_mb: the largest sum of resident memory (statm) over corvane-render and all "
                                   "its descendant processes, sampled every " +
                                   std::to_string(kSamplePeriod.count()) +
                                   " ms; largest_process_maxrss_mb: wait4's ru_maxrss, the largest single process; "
                                   "flat: the long clip's peak within " +
                                   Format("%.0f", 100 * kFlatWithin) + " % of the short one's; MB = 2^20 bytes")
      << ",\n";
    j << "  \"clips\": {\"size\": " << Quote(std::to_string(kWidth) + "x" + std::to_string(kHeight)) << ", \"rate\": " << kRate
      << ", \"seconds\": [" << options.seconds[0] << ", " << options.seconds[1]
      << "], \"recipe\": " << Quote(ClipCommandText("SECONDS")) << "},\n";
    j << "  \"limit_mb\": " << Number(Mb(limitKb)) << ",\n  \"outputs\": [\n";
    for (size_t i = 0; i < results.size(); ++i) {
        const OutputResult& r = results[i];
        j << "    {\"key\": " << Quote(r.kind->key) << ", \"label\": " << Quote(r.kind->label) << ", \"target\": "
          << Quote(r.kind->target) << ", \"ratio\": " << Number(r.Ratio()) << ", \"flat\": "
          << (r.Measured() ? (r.Flat() ? "true" : "false") : "null") << ",\n     \"runs\": [" << RunJson(r.runs[0])
          << ",\n              " << RunJson(r.runs[1]) << "]}" << (i + 1 < results.size() ? "," : "") << "\n";
    }
    j << "  ]\n}\n";
    std::ofstream file(options.json);
    file << j.str();
    if (!file) throw std::runtime_error("cannot write " + options.json);
}

}  // namespace

std::vector<std::string> MemoryOutputNames() {
    std::vector<std::string> names;
    for (const OutputKind& kind : kOutputs) names.push_back(kind.key);
    return names;
}

int RunMemory(const MemoryOptions& options, const MemoryMachine& machine) {
    if (options.seconds.size() != 2 || options.seconds[0] >= options.seconds[1])
        throw std::runtime_error("--memory-seconds takes two lengths, the shorter first");
    const std::string ffmpeg = FindFfmpeg();
    if (ffmpeg.empty()) throw std::runtime_error("ffmpeg not found on PATH");
    const double limitKb = options.limitMb > 0 ? options.limitMb * 1024.0 : MemTotalKb() / 2;
    // Children of a tool stopped at the limit are then this process's to wait for, not init's.
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    const ScratchFolder scratch("corvane-memory-bench");
    const fs::path directory = scratch.Path();

    std::vector<std::string> clips;
    for (const int seconds : options.seconds) {
        clips.push_back((directory / ("clip-" + std::to_string(seconds) + "s.mp4")).string());
        MakeClip(ffmpeg, seconds, clips.back(), directory);
    }

    std::vector<OutputResult> results;
    for (const OutputKind& kind : kOutputs) {
        if (!options.outputs.empty() &&
            std::find(options.outputs.begin(), options.outputs.end(), kind.key) == options.outputs.end())
            continue;
        OutputResult result{&kind, {}};
        for (size_t i = 0; i < clips.size(); ++i) {
            std::fprintf(stderr, "%s, %d s clip...\n", kind.label, options.seconds[i]);
            // Each run in a folder of its own, removed with what the run wrote as soon as it ends.
            const fs::path folder = directory / "run";
            fs::create_directories(folder);
            MemoryRun run = Convert(options.tool, clips[i], kind, folder, limitKb);
            run.seconds = options.seconds[i];
            fs::remove_all(folder);
            result.runs.push_back(run);
        }
        results.push_back(result);
    }

    PrintTable(results, options, machine, limitKb);
    if (!options.json.empty()) WriteJson(results, options, machine, limitKb);
    for (const OutputResult& r : results)
        for (const MemoryRun& run : r.runs)
            if (!run.finished) return 1;
    return 0;
}

}  // namespace bench
