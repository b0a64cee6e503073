/*
 * Starts a command-line program as a child process with its output streams captured in files, and
 * gives tests the means to check what the run did. RunTool is built on StartedTool: the
 * constructor forks and execs, Wait reaps the child and turns its status and stream files into a
 * ToolRun. Around that stand polling helpers that look for temporary files or marked processes
 * while a run is under way, and helpers that make and compare media. RenderFrameInHost draws the
 * same kind of frame through the plugin inside the test process, as a reference for the tool's
 * pictures.
 */
#include "tools/ToolSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/Plugin.h"
#include "support/PluginPaths.h"

extern char** environ;

namespace tooltest {

ToolRun RunTool(const std::vector<std::string>& arguments, const RunOptions& options) {
    StartedTool tool(arguments, options);
    if (options.signalWhen) {
        // An ended tool also stops the polling, so a run that is too short fails at once instead
        // of after 120 seconds.
        const bool shown = WaitFor(std::chrono::seconds(120), [&] { return !tool.Running() || options.signalWhen(tool.Pid()); });
        // WaitFor gives true both for the sign and for the end of the tool, so the state is asked
        // again here. A tool that ended just after showing the sign lands here too, as there is
        // nothing left to signal.
        if (!tool.Running()) {
            ADD_FAILURE() << "the run ended before the sign that its work had begun: give it longer work";
        } else if (!shown) {
            ADD_FAILURE() << "the run never showed that its work had begun";
            // Without the kill, Wait() below would block for as long as a stuck tool lives.
            tool.Signal(SIGKILL);
        } else {
            tool.Signal(options.signal);
        }
    }
    return tool.Wait();
}

// The argument and environment lists are complete before fork(), so the child only opens files,
// applies the options and calls execve.
StartedTool::StartedTool(const std::vector<std::string>& arguments, const RunOptions& options) {
    char folderTemplate[] = "/tmp/tool-streams-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array. If it
    // fails, the streams go straight into /tmp, which Wait() takes care not to remove.
    streams = mkdtemp(folderTemplate) ? folderTemplate : "/tmp";
    const std::string outFile = streams + "/stdout", errFile = streams + "/stderr", inFile = streams + "/stdin";
    // The unnamed stream closes at the end of the statement, so the file is fully written before
    // the child opens it.
    if (options.stdinData) std::ofstream(inFile, std::ios::binary) << *options.stdinData;

    const std::string program = options.program.value_or(kTool);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> argvPointers;
    // These pointers lead into the strings of `argv`, so they are taken only once that vector has
    // stopped growing. The null entry after them ends the list for execve.
    for (std::string& a : argv) argvPointers.push_back(a.data());
    argvPointers.push_back(nullptr);
    std::vector<std::string> set = options.environment;
    // The tool's frames are compared with the host's own GL rendering to one step, so it draws
    // through GL unless a test says otherwise; the CPU renderer is held to its own tolerance
    // (pipeline_tests, pixel_tests) and the choice of renderer is tried on its own.
    const bool rendererSaid =
        std::any_of(set.begin(), set.end(), [](const std::string& s) { return s.rfind("CORVANE_RENDERER=", 0) == 0; }) ||
        std::find(options.unset.begin(), options.unset.end(), "CORVANE_RENDERER") != options.unset.end();
    // Naming the variable in `unset` counts as a choice as well: the tool then runs without it,
    // not with this default.
    if (!rendererSaid) set.push_back("CORVANE_RENDERER=gl");
    if (options.path) set.push_back("PATH=" + *options.path);
    if (options.temporaryFolder) set.push_back("TMPDIR=" + *options.temporaryFolder);
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // An inherited entry is dropped when a set entry has the same name, compared up to and
        // including the '='. With "PATH=/x" set, "PATH=/bin" goes because the first five
        // characters agree, while "PATHS=1" stays.
        bool keep = std::none_of(set.begin(), set.end(), [&](const std::string& s) {
            return entry.compare(0, s.find('=') + 1, s, 0, s.find('=') + 1) == 0;
        });
        // Only inherited entries are filtered by `unset`; a name that is also in `set` still
        // reaches the tool, since those entries are appended afterwards.
        for (const std::string& name : options.unset) keep = keep && entry.rfind(name + "=", 0) != 0;
        if (keep) environment.push_back(entry);
    }
    environment.insert(environment.end(), set.begin(), set.end());
    std::vector<char*> environmentPointers;
    for (std::string& e : environment) environmentPointers.push_back(e.data());
    environmentPointers.push_back(nullptr);

    // Taken before the fork, so the measured wall time includes starting the process.
    start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        // /dev/null gives end of file at once, so a tool that reads its input cannot hang on the
        // terminal of the test run.
        const int in = options.stdinData ? open(inFile.c_str(), O_RDONLY) : open("/dev/null", O_RDONLY);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // _exit leaves without running the exit handlers or flushing the stdio buffers that fork
        // copied from the test process. Code 126 marks a folder that could not be entered, 127
        // below a program that could not be started.
        if (options.directory && chdir(options.directory->c_str()) != 0) _exit(126);
        if (options.fileSizeLimit) {
            const rlimit limit{static_cast<rlim_t>(*options.fileSizeLimit), static_cast<rlim_t>(*options.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
            // An ignored signal stays ignored across execve, as the limits stay in force, so both
            // reach the tool.
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG, as on a full disk
        }
        if (options.dataLimit) {
            // Heap and every other private writable mapping: what holding frames takes, unlike
            // the address space, which reservations the program never touches fill as well.
            const rlimit limit{static_cast<rlim_t>(*options.dataLimit), static_cast<rlim_t>(*options.dataLimit)};
            setrlimit(RLIMIT_DATA, &limit);
        }
        // execve does not search PATH, so `program` has to be a path, and it returns only when it
        // failed.
        execve(program.c_str(), argvPointers.data(), environmentPointers.data());
        _exit(127);
    }
    // A failed fork leaves `pid` at -1. Running() is then false, Signal() does nothing and Wait()
    // returns a default ToolRun with exit code -1.
    if (child < 0) ADD_FAILURE() << "cannot start " << program;
    pid = child;
}

// `pid` is still positive only when nobody called Wait(). Calling it after the kill reaps the
// zombie and removes the streams folder.
StartedTool::~StartedTool() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        Wait();
    }
}

// WNOWAIT leaves an ended child waitable, so that Wait() can still collect its status. With
// WNOHANG, waitid succeeds and leaves si_pid at 0 while the child is still at work.
bool StartedTool::Running() const {
    if (pid <= 0) return false;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
}

void StartedTool::Signal(int signal) {
    if (pid <= 0) return;
    // Stamped before the kill, so the tool's whole reaction is counted. After several signals the
    // time runs from the last one.
    signalled = std::chrono::steady_clock::now();
    kill(pid, signal);
}

// Blocks until the tool ends. A second call finds `pid` at -1 and returns a default record, as the
// status can be collected only once.
ToolRun StartedTool::Wait() {
    ToolRun run;
    if (pid <= 0) return run;
    const std::string outFile = streams + "/stdout", errFile = streams + "/stderr";
    int status = 0;
    waitpid(pid, &status, 0);
    // Once reaped, the number may be given to another process; clearing it keeps the destructor
    // and Signal() from hitting a stranger.
    pid = -1;
    const auto end = std::chrono::steady_clock::now();
    run.seconds = std::chrono::duration<double>(end - start).count();
    if (signalled) run.secondsAfterSignal = std::chrono::duration<double>(end - *signalled).count();
    if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
        // The convention of shells: a tool ended by SIGKILL (9) reports 137.
        run.exitCode = 128 + run.signal;
    } else {
        run.exitCode = WEXITSTATUS(status);
    }
    run.out = ReadFile(outFile);
    run.err = ReadFile(errFile);
    // The streams have been read into `run` by now. The fallback folder is the shared /tmp itself
    // and must stay.
    if (streams != "/tmp") fs::remove_all(streams);
    return run;
}

// Within single quotes only the quote itself is special. Each one closes the word, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'.
std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Gives -1 when the shell was ended by a signal or system() itself failed, so a comparison with 0
// catches those cases too.
int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An empty result can mean a command that printed nothing or one that could not be started; the
// exit status is not passed on. Standard error is not captured.
std::string ShellOutput(const std::string& command) {
    std::string text;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
    return text;
}

std::optional<host::Image> ReadPng(const fs::path& path) {
    int w = 0, h = 0, channels = 0;
    // Asking for 4 channels makes stb fill in an alpha of 255 where the file has none, so the copy
    // below can count on w * h * 4 bytes.
    stbi_uc* pixels = stbi_load(path.c_str(), &w, &h, &channels, 4);
    if (!pixels) return std::nullopt;
    host::Image image(w, h);
    std::copy(pixels, pixels + image.rgba.size(), image.rgba.begin());
    stbi_image_free(pixels);
    return image;
}

bool WritePng(const fs::path& path, const host::Image& picture) {
    // The last argument is the row stride in bytes: four per pixel, with no padding between rows.
    return stbi_write_png(path.c_str(), picture.width, picture.height, 4, picture.rgba.data(), picture.width * 4) == 1;
}

// At a width of 100 the columns 0 to 19 and 80 to 99 are transparent. Red grows to the right and
// green downwards, so a flipped or shifted result shows, and blue alternates between 30 and 220 in
// squares of 8 pixels. The transparent pixels keep their colours.
host::Image MakePicture(int width, int height) {
    host::Image picture(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = picture.Pixel(x, y);
            p[0] = static_cast<uint8_t>(x * 255 / width);
            p[1] = static_cast<uint8_t>(y * 255 / height);
            p[2] = ((x / 8 + y / 8) % 2) ? 220 : 30;
            p[3] = (x < width / 5 || x >= width - width / 5) ? 0 : 255;
        }
    }
    return picture;
}

// Values past the end of the shorter image are not compared, which is why the sizes must agree
// beforehand.
int MaxDifference(const host::Image& a, const host::Image& b) {
    int worst = 0;
    for (size_t i = 0; i < a.rgba.size() && i < b.rgba.size(); ++i) {
        worst = std::max(worst, std::abs(a.rgba[i] - b.rgba[i]));
    }
    return worst;
}

// This iterator throws when `root` is missing, whereas ListingWithTimes gives an empty map.
std::set<std::string> Listing(const fs::path& root) {
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) entries.insert(fs::relative(entry.path(), root));
    return entries;
}

// A file that cannot be opened gives an empty string, which the /proc readers below count on for
// processes that have ended. Reading to the end of the stream, not by file size, also suits /proc
// files, whose reported size is 0.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
    // A bare file name has no parent folder, so there is nothing to create.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The condition is tried before the clock, so one that already holds succeeds even with no
// patience at all. The wait can overrun by one sleep and one call of `ready`.
bool WaitFor(std::chrono::seconds patience, const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

namespace {

// ".clip.mp4.tmp-host-12-1" matches; "clip.tmp-1" does not, as it lacks the leading dot.
bool IsTemporaryName(const std::string& name) { return name.size() > 1 && name[0] == '.' && Contains(name, ".tmp-"); }

}  // namespace

bool TemporaryEntryIn(const fs::path& folder) {
    std::error_code error;
    // The tool may rename or delete entries during the walk, so errors are taken as codes, not
    // exceptions. An error ends the walk with false, and a polling caller simply looks again.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (IsTemporaryName(it->path().filename().string())) return true;
    }
    return false;
}

bool TemporaryBytesIn(const fs::path& folder) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        const fs::path& path = it->path();
        bool inTemporary = false;  // the entry or a folder it lies in is temporary
        // Climbs from the entry towards `folder`, so a frame with an ordinary name counts when the
        // folder around it is temporary. The relative-path test ends the climb at the file system
        // root, whose parent is itself.
        for (fs::path part = path; part != folder && part.has_relative_path(); part = part.parent_path()) {
            inTemporary = inTemporary || IsTemporaryName(part.filename().string());
        }
        // When the file has vanished in between, file_size returns the largest possible value,
        // which would pass as "more than 0"; checking `ignored` afterwards rules that out.
        if (inTemporary && fs::is_regular_file(path, ignored) && fs::file_size(path, ignored) > 0 && !ignored) return true;
    }
    return false;
}

// The process id keeps test programs that run side by side apart, the counter the runs within one:
// "4321-1", then "4321-2".
std::string NewRunMark() {
    static int count = 0;
    return std::to_string(getpid()) + "-" + std::to_string(++count);
}

std::string MarkEnvironment(const std::string& mark) { return "CORVANE_TEST_RUN=" + mark; }

std::vector<MarkedProcess> ProcessesMarked(const std::string& mark) {
    const std::string entry = MarkEnvironment(mark);
    std::vector<MarkedProcess> found;
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename().string();
        // Only the folders of /proc with purely numeric names are processes.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that ended (a zombie included) shows no environment.
        const std::string environment = ReadFile(process.path() / "environ");
        bool marked = false;
        // The entries are separated by NUL bytes and compared whole, so the mark "7-1" does not
        // match a process marked "7-12".
        for (size_t start = 0; start < environment.size() && !marked;) {
            size_t end = environment.find('\0', start);
            if (end == std::string::npos) end = environment.size();
            marked = environment.compare(start, end - start, entry) == 0;
            start = end + 1;
        }
        if (!marked) continue;
        std::string command = ReadFile(process.path() / "cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        found.push_back({static_cast<pid_t>(std::stol(pid)), command});
    }
    return found;
}

void ExpectNoProcessLeft(const std::string& mark, std::chrono::milliseconds grace) {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // One scan comes before the loop, so leftovers are found even with a grace of zero.
    std::vector<MarkedProcess> left = ProcessesMarked(mark);
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = ProcessesMarked(mark);
    }
    for (const MarkedProcess& process : left) {
        ADD_FAILURE() << "left running: " << process.command;
        // Killed after being reported, so that it does not run on into later tests.
        kill(process.pid, SIGKILL);
    }
}

// At 100 ticks per second, a utime of 150 and a stime of 50 give 2.0 seconds. The stat file of a
// process that is gone reads as empty, has no ')' and gives 0.
double CpuSecondsOf(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');  // the command name may hold spaces
    if (close == std::string::npos) return 0.0;
    // Skips the ") " after the command name, so the first field read is number 3 of the stat line.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0.0;
    for (int k = 3; k <= 15 && fields >> field; ++k) {
        if (k == 14 || k == 15) ticks += std::stod(field);  // utime, stime
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::map<std::string, std::string> ListingWithTimes(const fs::path& root) {
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        struct stat info {};
        // lstat describes a symbolic link itself, not its target. An entry that vanished since the
        // walk reached it is left out.
        if (lstat(it->path().c_str(), &info) != 0) continue;
        std::string state = "folder";
        if (!S_ISDIR(info.st_mode)) {
            // Seconds and nanoseconds are two plain numbers joined by a dot, meant for comparing
            // listings, not for arithmetic.
            state = std::to_string(info.st_size) + " bytes, modified " + std::to_string(info.st_mtim.tv_sec) + "." +
                    std::to_string(info.st_mtim.tv_nsec);
        }
        entries[fs::relative(it->path(), root).string()] = state;
    }
    return entries;
}

// `size` is WIDTHxHEIGHT with even numbers, which libx264 needs for yuv420p. The ASSERT leaves
// only this function, so the calling test goes on after a failure.
void MakeClip(const fs::path& path, const std::string& size, double seconds, bool sound) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ostringstream command;
    command << "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" << size << ":rate=30:duration=" << seconds;
    if (sound) command << " -f lavfi -i sine=frequency=440:duration=" << seconds << " -c:a aac -shortest";
    command << " -pix_fmt yuv420p -c:v libx264 -preset ultrafast " << ShellQuoted(path.string());
    ASSERT_EQ(Shell(command.str()), 0) << command.str();
}

void MakeTestPicture(const fs::path& path, const std::string& size) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    // The source has no end of its own, so "-frames:v 1" is what stops ffmpeg after one picture.
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size +
                                " -frames:v 1 " + ShellQuoted(path.string());
    ASSERT_EQ(Shell(command), 0) << command;
}

// A final newline adds no empty line: "a\nb\n" gives two lines, and empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

void ToolTest::SetUp() {
    GLTest::SetUp();
    char pattern[] = "/tmp/tool_tests-XXXXXX";
    // A failure here returns before `root` is set, and the test body is then skipped.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    work = root / "work";
    fs::create_directory(work);
}

void ToolTest::TearDown() { fs::remove_all(root); }

host::Image RenderFrameInHost(const host::Image& canvas, const std::vector<HostSetting>& settings, int textureWidth,
                              int textureHeight) {
    std::string error;
    std::unique_ptr<host::Plugin> plugin = host::Plugin::Load(testsupport::kPluginPath, error);
    if (!plugin) {
        ADD_FAILURE() << error;
        return {};
    }
    EXPECT_EQ(plugin->Initialise(), ffgl::kSuccess);
    const auto parameters = plugin->DescribeParameters();
    host::Image result;
    {
        // The canvas comes top-down with straight alpha, while the plugin gets what GL holds: rows
        // bottom-up, premultiplied. The inner block makes the instance, target and texture go away
        // before the plugin is deinitialised below.
        host::Texture texture(host::Premultiply(host::FlipRows(canvas)), textureWidth, textureHeight);
        host::RenderTarget target(canvas.width, canvas.height);
        // The viewport follows the canvas, not the texture, so a larger texture does not change
        // the size of the frame.
        const ffgl::FFGLViewportStruct viewport{0, 0, static_cast<uint32_t>(canvas.width),
                                                static_cast<uint32_t>(canvas.height)};
        std::unique_ptr<host::Instance> instance = plugin->Instantiate(viewport);
        if (!instance) {
            ADD_FAILURE() << "instantiation failed";
            return {};
        }
        for (const HostSetting& setting : settings) {
            // Settings are matched by exact parameter name, and an unknown name fails the test
            // instead of being passed over.
            const auto found = std::find_if(parameters.begin(), parameters.end(),
                                            [&](const auto& p) { return p.name == setting.name; });
            if (found == parameters.end()) {
                ADD_FAILURE() << "no parameter " << setting.name;
                return {};
            }
            EXPECT_EQ(instance->SetParameter(found->index, setting.value), ffgl::kSuccess);
        }
        const ffgl::FFGLTextureStruct input = texture.Describe();
        EXPECT_EQ(host::RenderFrame(*instance, &input, target), ffgl::kSuccess);
        result = target.Read();
    }
    plugin->Deinitialise();
    return result;
}

host::Image RenderInHost(const host::Image& canvas, const std::vector<HostSetting>& settings, int textureWidth,
                         int textureHeight) {
    // Undoes the two conversions made on input, in reverse order, so the result can be compared
    // directly with ReadPng's.
    return host::FlipRows(host::Unpremultiply(RenderFrameInHost(canvas, settings, textureWidth, textureHeight)));
}

}  // namespace tooltest
