// corvane-render as a task of a job array on a scheduler: shares of a folder that cover it once,
// a task killed half way and run again with --skip-existing, the report a scheduler's side reads,
// and exit statuses that tell a broken input (1) from a machine that cannot do the work (75).
// Every run is the built tool as a subprocess; every fault is a real one (a SIGKILL, a clip that
// is not one, EGL without a driver, a disk that is full).

#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TestContext.h"
#include "tools/ToolSupport.h"

namespace {

using namespace tooltest;

// How long a test waits for a run to reach a point it acts at, at most. Only a bound against a
// run that never gets there: the tests never depend on how fast a run goes.
constexpr auto kPatience = std::chrono::seconds(120);

// --- Material ----------------------------------------------------------------------------------


// The video frames ffprobe counts in a file, by decoding them; -1 when it cannot read it.
int CountFrames(const fs::path& path) {
    const std::string text = ShellOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                         "stream=nb_read_frames -of csv=p=0 " + ShellQuoted("file:" + path.string()) +
                                         " 2>/dev/null");
    try {
        return std::stoi(text);
    } catch (...) {
        return -1;
    }
}

// A report: one JSON object a line, every line whole.
std::vector<nlohmann::json> ReadReport(const fs::path& path) {
    const std::string text = ReadFile(path);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line of " << path << " is cut off";
    std::vector<nlohmann::json> lines;
    for (const std::string& line : Lines(text)) {
        try {
            lines.push_back(nlohmann::json::parse(line));
        } catch (const nlohmann::json::exception& e) {
            ADD_FAILURE() << "not JSON: " << line << " (" << e.what() << ")";
        }
    }
    return lines;
}

std::vector<std::string> Field(const std::vector<nlohmann::json>& lines, const char* name) {
    std::vector<std::string> values;
    for (const nlohmann::json& line : lines) values.push_back(line.at(name).is_null() ? "null" : line.at(name).get<std::string>());
    return values;
}

// A file's bytes and modification time (to the nanosecond).
struct FileState {
    std::string bytes;
    int64_t mtimeNs = -1;
    bool operator==(const FileState& other) const { return bytes == other.bytes && mtimeNs == other.mtimeNs; }
};

FileState StateOf(const fs::path& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return {};
    return {ReadFile(path), static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// The names in `folder` that start with `prefix` (hidden ones included).
std::vector<std::string> NamesStartingWith(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
}


// This machine's name as the tool's temporary names carry it.
std::string HostTag() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    std::string tag = std::string(name).substr(0, std::string(name).find('.'));
    for (char& c : tag) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '-';
    }
    return tag.substr(0, 32);
}

class BatchTest : public ToolTest {
protected:
    RunOptions InWork() const {
        RunOptions options;
        options.directory = work;
        return options;
    }
};

// --- Shares -----------------------------------------------------------------------------------------

// Three tasks of a job array convert a folder of seven inputs: each its own share, in the order of
// the paths' bytes (an upper-case letter before every lower-case one, a UTF-8 name last, unlike
// any locale's order), every input converted once, every output whole, and nothing else written.
TEST_F(BatchTest, ThreeSharesConvertSevenInputsExactlyOnce) {
    const fs::path in = work / "in";
    fs::create_directories(in);
    MakeTestPicture(in / "B.png", "64x36");
    MakeClip(in / "a.mp4", "64x64", 0.1);
    MakeTestPicture(in / "b.png", "64x36");
    MakeTestPicture(in / "c.jpg", "64x36");
    MakeTestPicture(in / "x.png", "64x36");
    MakeClip(in / "z.mp4", "64x64", 0.1);
    MakeTestPicture(in / "\xc3\xa9t\xc3\xa9.png", "64x36");  // "été"
    const std::vector<std::vector<std::string>> shares = {
        {"in/B.png", "in/c.jpg", "in/\xc3\xa9t\xc3\xa9.png"}, {"in/a.mp4", "in/x.png"}, {"in/b.png", "in/z.mp4"}};

    std::map<std::string, int> converted;  // output -> how many tasks wrote it
    for (int task = 0; task < 3; ++task) {
        SCOPED_TRACE("task " + std::to_string(task));
        const std::string report = "reports/task-" + std::to_string(task) + ".jsonl";
        const ToolRun run = RunTool({"-i", "in", "-o", "out/", "--shard", std::to_string(task) + "/3", "--report",
                                     report},
                                    InWork());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const size_t count = shares[task].size();
        EXPECT_TRUE(Contains(run.err, "shard " + std::to_string(task) + "/3: " + std::to_string(count) +
                                          " inputs of 7: " + std::to_string(count) + " rendered, 0 failed"))
            << run.err;
        const std::vector<nlohmann::json> lines = ReadReport(work / report);
        EXPECT_EQ(Field(lines, "input"), shares[task]);
        for (const nlohmann::json& line : lines) {
            EXPECT_EQ(line.at("status"), "converted") << line;
            converted[line.at("output").get<std::string>()]++;
        }
    }
    const std::map<std::string, int> once = {{"out/B.png", 1}, {"out/a.mp4", 1}, {"out/b.png", 1}, {"out/c.png", 1},
                                             {"out/x.png", 1}, {"out/z.mp4", 1}, {"out/\xc3\xa9t\xc3\xa9.png", 1}};
    EXPECT_EQ(converted, once);
    EXPECT_EQ(Listing(work / "out"), (std::set<std::string>{"B.png", "a.mp4", "b.png", "c.png", "x.png", "z.mp4",
                                                            "\xc3\xa9t\xc3\xa9.png"}));
    for (const char* clip : {"a.mp4", "z.mp4"}) EXPECT_EQ(CountFrames(work / "out" / clip), 3) << clip;
    for (const char* still : {"B.png", "b.png", "c.png", "x.png", "\xc3\xa9t\xc3\xa9.png"}) {
        const std::optional<host::Image> picture = ReadPng(work / "out" / still);
        ASSERT_TRUE(picture) << still;
        EXPECT_EQ(picture->width, 64) << still;
    }

    // The inputs named one by one in another order make the same shares.
    const ToolRun named = RunTool({"-i", "in/z.mp4", "-i", "in/x.png", "-i", "in/a.mp4", "-i", "in/B.png", "-i",
                                   "in/c.jpg", "-i", "in/b.png", "-i", "in/\xc3\xa9t\xc3\xa9.png", "-o", "again/",
                                   "--shard", "1/3"},
                                  InWork());
    ASSERT_EQ(named.exitCode, 0) << named.err;
    EXPECT_EQ(Listing(work / "again"), (std::set<std::string>{"a.mp4", "x.png"}));

    // A task whose share is empty does nothing, says so and succeeds; its report is there, empty.
    const ToolRun idle = RunTool({"-i", "in", "-o", "out/", "--shard", "9/10", "--report", "idle.jsonl"}, InWork());
    EXPECT_EQ(idle.exitCode, 0) << idle.err;
    EXPECT_EQ(Lines(idle.err), std::vector<std::string>{
                                   "corvane-render: shard 9/10: nothing to do: this share of the run's 7 inputs is empty"});
    EXPECT_TRUE(fs::exists(work / "idle.jsonl"));
    EXPECT_EQ(ReadFile(work / "idle.jsonl"), "");
    EXPECT_EQ(Listing(work / "out").size(), 7u);
}

// Two inputs that make the same output (x.jpg and x.png both make x.png) fall to different
// tasks: whichever task runs first, the file is the first input's, and the other one fails, also
// when run again with --skip-existing (the file there is not its output).
TEST_F(BatchTest, TasksAgreeOnTheOneInputThatWritesAnOutput) {
    MakeTestPicture(work / "twins" / "x.jpg", "320x240");
    MakeTestPicture(work / "twins" / "x.png", "64x36");
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--skip-existing"}}) {
        std::vector<std::string> arguments = {"-i", "twins", "-o", "out/", "--shard", "1/2"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const ToolRun second = RunTool(arguments, InWork());
        EXPECT_EQ(second.exitCode, 1) << second.err;
        EXPECT_TRUE(Contains(second.err, "not rendering twins/x.png: out/x.png is written from twins/x.jpg, which "
                                         "comes first"))
            << second.err;
        if (extra.empty()) {
            EXPECT_FALSE(fs::exists(work / "out" / "x.png"));
            const ToolRun first = RunTool({"-i", "twins", "-o", "out/", "--shard", "0/2"}, InWork());
            EXPECT_EQ(first.exitCode, 0) << first.err;
        }
    }
    const std::optional<host::Image> written = ReadPng(work / "out" / "x.png");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->width, 320) << "the photo's still, not the picture's";
}

// --- Resuming -----------------------------------------------------------------------------------------

// A run killed with SIGKILL while it converts its second input (its ffmpeg children die with it)
// and started again with --skip-existing: the first output keeps its bytes and its time, the one
// that was half written is made anew and whole, the rest are converted, and nothing the killed run
// left behind stays.
TEST_F(BatchTest, RunKilledHalfWayResumesWithSkipExisting) {
    const fs::path in = work / "in";
    fs::create_directories(in);
    MakeClip(in / "a.mp4", "64x64", 0.1);
    MakeClip(in / "b.mp4", "64x64", 30.0);  // long enough to be caught in the middle of
    MakeTestPicture(in / "c.png", "64x36");
    MakeClip(in / "d.mp4", "64x64", 0.1);
    const std::vector<std::string> arguments = {"-i", "in", "-o", "out/", "--skip-existing", "--report", "report.jsonl"};

    {
        StartedTool killed(arguments, InWork());
        ASSERT_TRUE(WaitFor(kPatience, [&] {
            return ReadReport(work / "report.jsonl").size() == 1 && !NamesStartingWith(work / "out", ".b.mp4.tmp-").empty();
        })) << "the run never got to its second input";
        // Held still, so that the kill finds it in the middle of its second input.
        kill(killed.Pid(), SIGSTOP);
        EXPECT_FALSE(fs::exists(work / "out" / "b.mp4")) << "the test came too late: b.mp4 is finished";
        kill(killed.Pid(), SIGKILL);
        const ToolRun run = killed.Wait();
        ASSERT_EQ(run.signal, SIGKILL) << run.err;
    }
    EXPECT_FALSE(NamesStartingWith(work / "out", ".b.mp4.tmp-").empty()) << "the killed run left nothing behind";
    const FileState first = StateOf(work / "out" / "a.mp4");
    ASSERT_FALSE(first.bytes.empty());

    const ToolRun resumed = RunTool(arguments, InWork());
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_TRUE(Contains(resumed.err, "4 inputs: 3 rendered, 1 skipped (there already), 0 failed")) << resumed.err;
    EXPECT_TRUE(StateOf(work / "out" / "a.mp4") == first) << "the finished output was touched";
    EXPECT_EQ(Listing(work / "out"), (std::set<std::string>{"a.mp4", "b.mp4", "c.png", "d.mp4"}));
    EXPECT_EQ(CountFrames(work / "out" / "a.mp4"), 3);
    EXPECT_EQ(CountFrames(work / "out" / "b.mp4"), 900);
    EXPECT_EQ(CountFrames(work / "out" / "d.mp4"), 3);
    EXPECT_TRUE(ReadPng(work / "out" / "c.png"));

    const std::vector<nlohmann::json> lines = ReadReport(work / "report.jsonl");
    EXPECT_EQ(Field(lines, "input"), (std::vector<std::string>{"in/a.mp4", "in/a.mp4", "in/b.mp4", "in/c.png",
                                                               "in/d.mp4"}));
    EXPECT_EQ(Field(lines, "status"), (std::vector<std::string>{"converted", "skipped", "converted", "converted",
                                                                "converted"}));
}

// Temporary files in an output folder, as runs of this and other machines leave them: only those
// whose run is over go (nobody holds their lock, and on this machine their process is gone);
// those of running runs and files of other names stay.
TEST_F(BatchTest, OnlyTheLeftoversOfRunsThatAreOverAreRemoved) {
    const fs::path out = work / "out";
    fs::create_directories(out);
    const std::string here = HostTag();
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string self = std::to_string(getpid()), dead = std::to_string(gone);

    const std::vector<std::string> removed = {".a.mp4.tmp-elsewhere-4242-0", ".b.png.tmp-" + here + "-" + dead + "-3",
                                              ".f-0000.png.tmp-elsewhere-4242-1"};
    const std::vector<std::string> kept = {".c.mp4.tmp-elsewhere-4242-2",  // locked: its run lives elsewhere
                                           ".d.mp4.tmp-" + here + "-" + self + "-0",  // its process lives here
                                           ".e.mp4.tmp-4242-0",            // not a name of the tool's
                                           "f.mp4.tmp-elsewhere-4242-0",   // not hidden: not the tool's
                                           ".g.mp4.tmp-else.where-4242-0"};  // a host part with a dot: not the tool's
    for (const std::string& name : removed) {
        if (name.rfind(".f-", 0) == 0) {
            WriteText(out / name / "f-0000.png", "half a frame");
            WriteText(out / name / ".lock", "");
        } else {
            WriteText(out / name, "half an output");
        }
    }
    for (const std::string& name : kept) WriteText(out / name, "someone's work");
    const int lock = open((out / ".c.mp4.tmp-elsewhere-4242-2").c_str(), O_RDWR);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);

    MakeTestPicture(work / "p.png", "64x36");
    const ToolRun run = RunTool({"-i", "p.png", "-o", "out/p.png"}, InWork());
    close(lock);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert("p.png");
    EXPECT_EQ(Listing(out), expected);
}

// A run that starts while another converts into the same folder leaves the other's temporary file
// alone: the other finishes whole.
TEST_F(BatchTest, ARunNeverRemovesARunningRunsFiles) {
    MakeClip(work / "long.mp4", "64x64", 10.0);
    MakeTestPicture(work / "p.png", "64x36");
    StartedTool running({"-i", "long.mp4", "-o", "out/long.mp4"}, InWork());
    ASSERT_TRUE(WaitFor(kPatience, [&] { return !NamesStartingWith(work / "out", ".long.mp4.tmp-").empty(); }));
    kill(running.Pid(), SIGSTOP);  // alive, in the middle of its output, while the other run goes
    const ToolRun other = RunTool({"-i", "p.png", "-o", "out/p.png", "--skip-existing"}, InWork());
    EXPECT_EQ(other.exitCode, 0) << other.err;
    EXPECT_EQ(NamesStartingWith(work / "out", ".long.mp4.tmp-").size(), 1u) << "the running run's file was removed";
    kill(running.Pid(), SIGCONT);
    const ToolRun first = running.Wait();
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(CountFrames(work / "out" / "long.mp4"), 300);
    EXPECT_EQ(Listing(work / "out"), (std::set<std::string>{"long.mp4", "p.png"}));
}

// A dead run's temporary file beside a single output is not a finished output: --skip-existing
// converts the input, and the leftover goes. Its run is gone (a process that has exited), on this
// machine or on another one that shares the folder.
TEST_F(BatchTest, ADeadRunsTemporaryFileIsNoFinishedOutput) {
    MakeClip(work / "clip.mp4", "64x64", 0.1);
    MakeTestPicture(work / "p.png", "64x36");
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    const struct {
        const char* name;
        const char* input;
        const char* output;
        std::string host;
    } cases[] = {
        {"a clip, a run of this machine", "clip.mp4", "out/clip.mp4", HostTag()},
        {"a still, a run of another machine", "p.png", "out/p.png", "farm-node-7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path output = work / c.output;
        const std::string leftover = "." + output.filename().string() + ".tmp-" + c.host + "-" +
                                     std::to_string(dead) + "-0";
        WriteText(output.parent_path() / leftover, "the first half of an output, never finished");
        const ToolRun run = RunTool({"-i", c.input, "-o", c.output, "--skip-existing"}, InWork());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_FALSE(Contains(run.err, "skipped")) << run.err;
        EXPECT_EQ(run.out, std::string(c.output) + "\n");
        EXPECT_FALSE(fs::exists(output.parent_path() / leftover)) << "the dead run's file stayed";
        if (output.extension() == ".mp4") {
            EXPECT_EQ(CountFrames(output), 3);
        } else {
            const std::optional<host::Image> still = ReadPng(output);
            ASSERT_TRUE(still);
            EXPECT_EQ(still->width, 64);
        }
        fs::remove_all(work / "out");
    }
}

// --- The report ---------------------------------------------------------------------------------------

// A folder with one clip that is no clip: the others are converted, the report says which one
// failed and why, and the exit status (1) says not to run it again.
TEST_F(BatchTest, ReportOfAFolderWithABrokenClipSaysWhichFailed) {
    const fs::path in = work / "in";
    MakeClip(in / "a.mp4", "64x64", 0.1);
    WriteText(in / "broken.mp4", "not a clip, whatever its name says");
    MakeTestPicture(in / "c.png", "64x36");
    const ToolRun run = RunTool({"-i", "in", "-o", "out/", "--report", "report.jsonl"}, InWork());
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, "3 inputs: 2 rendered, 1 failed (broken.mp4)")) << run.err;

    const std::vector<nlohmann::json> lines = ReadReport(work / "report.jsonl");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Field(lines, "input"), (std::vector<std::string>{"in/a.mp4", "in/broken.mp4", "in/c.png"}));
    EXPECT_EQ(Field(lines, "status"), (std::vector<std::string>{"converted", "failed", "converted"}));
    EXPECT_EQ(Field(lines, "output"), (std::vector<std::string>{"out/a.mp4", "null", "out/c.png"}));
    const std::string error = lines[1].at("error").get<std::string>();
    EXPECT_TRUE(Contains(error, "cannot read in/broken.mp4")) << error;
    EXPECT_TRUE(Contains(run.err, error)) << "the report's error is the line the tool printed";
    EXPECT_EQ(lines[0].at("frames"), 3);
    EXPECT_EQ(lines[2].at("frames"), 1);
    EXPECT_TRUE(lines[1].at("frames").is_null());
    for (size_t i : {0u, 2u}) {
        EXPECT_EQ(lines[i].at("renderer"), testsupport::Context()->Renderer()) << lines[i];
        EXPECT_TRUE(lines[i].at("error").is_null()) << lines[i];
        EXPECT_GT(lines[i].at("seconds").get<double>(), 0.0) << lines[i];
    }
    EXPECT_TRUE(lines[1].at("renderer").is_null());

    // A second run appends to the report.
    ASSERT_EQ(RunTool({"-i", "in/c.png", "-o", "out/c.png", "--skip-existing", "--report", "report.jsonl"}, InWork())
                  .exitCode,
              0);
    const std::vector<nlohmann::json> more = ReadReport(work / "report.jsonl");
    ASSERT_EQ(more.size(), 4u);
    EXPECT_EQ(more[3].at("status"), "skipped");
    EXPECT_EQ(more[3].at("output"), "out/c.png");
}

// --- The machine's failures ------------------------------------------------------------------------

// A small disk of its own, full after a few dozen KiB: a real ENOSPC.
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& folder) : folder(folder) {
        fs::create_directories(folder);
        mounted = mount("corvane-small-disk", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallDisk() {
        if (mounted) umount2(folder.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted; }

private:
    fs::path folder;
    bool mounted = false;
};

// Whatever the input, this machine cannot do the work: no GL context (EGL with no driver to
// load), no ffmpeg, a full disk. The tool says so in one line and exits 75, for the scheduler
// to run the task elsewhere; with several inputs it stops at the first, and leaves nothing.
TEST_F(BatchTest, AMachineThatCannotDoTheWorkExits75InOneLine) {
    const SmallDisk disk(work / "full");
    ASSERT_TRUE(disk.Mounted()) << "a small tmpfs for a full disk needs root (run the tests as root)";
    MakeClip(work / "in" / "a.mp4", "64x64", 0.1);
    MakeClip(work / "in" / "b.mp4", "64x64", 0.1);
    MakeClip(work / "big.mp4", "640x360", 1.0);
    MakeTestPicture(work / "p.jpg", "640x360");
    fs::create_directories(work / "no-programs");
    const std::string noGl = "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent";

    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        std::optional<std::string> path;
        const char* message;
    } cases[] = {
        {"no GL, a still", {"-i", "p.jpg", "-o", "still.png"}, {noGl}, std::nullopt, "no OpenGL 4.1 core context"},
        {"no GL, a folder", {"-i", "in", "-o", "out/", "--report", "report.jsonl"}, {noGl}, std::nullopt,
         "no OpenGL 4.1 core context"},
        {"no GL, a contact sheet", {"--contact-sheet", "sheet.png"}, {noGl}, std::nullopt, "no OpenGL 4.1 core context"},
        {"no ffmpeg", {"-i", "in", "-o", "out/"}, {}, (work / "no-programs").string(), "is not installed"},
        {"full disk, a still", {"-i", "p.jpg", "--size", "1280x720", "-o", "full/still.png"}, {}, std::nullopt,
         "cannot write full/still.png: No space left on device"},
        {"full disk, a video", {"-i", "big.mp4", "-o", "full/big.mp4"}, {}, std::nullopt,
         "cannot write full/big.mp4: No space left on device"},
        {"full disk, numbered PNGs", {"-i", "big.mp4", "-o", "full/seq/f-%03d.png"}, {}, std::nullopt,
         "No space left on device"},
        // The frames a GIF waits with fill the disk before the GIF is begun.
        {"full disk, a GIF", {"-i", "big.mp4", "-o", "full/big.gif"}, {}, std::nullopt,
         "cannot write full/big.gif: No space left on device"},
    };
    const std::set<std::string> before = Listing(work);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options = InWork();
        options.environment = c.environment;
        options.path = c.path;
        const ToolRun run = RunTool(c.arguments, options);
        EXPECT_EQ(run.exitCode, 75);
        ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.err.rfind("corvane-render: error: ", 0), 0u) << run.err;
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
        if (fs::exists(work / "report.jsonl")) {
            const std::vector<nlohmann::json> lines = ReadReport(work / "report.jsonl");
            ASSERT_EQ(lines.size(), 1u) << "the run went on after the machine failed";
            EXPECT_EQ(lines[0].at("input"), "in/a.mp4");
            EXPECT_EQ(lines[0].at("status"), "failed");
            fs::remove(work / "report.jsonl");
        }
        EXPECT_EQ(Listing(work), before);
    }
}

// --- The command line --------------------------------------------------------------------------------

TEST_F(BatchTest, ShardsAreCheckedBeforeAnyWork) {
    MakeTestPicture(work / "p.png", "64x36");
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"--shard", "3/3"}, "--shard 3/3: I counts from 0 to 2 (N-1)"},
        {{"--shard", "0/0"}, "--shard 0/0: N is out of range"},
        {{"--shard", "1"}, "--shard needs I/N"},
        {{"--shard", "-1/3"}, "--shard needs I/N"},
        {{"--shard", "1/x"}, "--shard needs I/N"},
        {{"--shard", "0/3", "--shard", "1/3"}, "--shard is given more than once"},
        {{"--shard", "0/2", "--contact-sheet", "sheet.png"}, "are for renders, not --contact-sheet"},
        {{"--report"}, "--report needs a value"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"-i", "p.png"};
        if (std::find(c.arguments.begin(), c.arguments.end(), "--contact-sheet") == c.arguments.end()) {
            arguments.insert(arguments.end(), {"-o", "out.png"});
        }
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(arguments.back());
        const ToolRun run = RunTool(arguments, InWork());
        EXPECT_EQ(run.exitCode, 2);
        ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
        EXPECT_EQ(Listing(work), std::set<std::string>{"p.png"});
    }
}

// The README's scripts for schedulers use the tool's flags as they are.
TEST_F(BatchTest, ReadmeSchedulerExamplesUseFlagsTheToolHas) {
    std::ifstream readme(std::string(CORVANE_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(readme);
    const ToolRun help = RunTool({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    bool inSection = false;
    int commands = 0;
    for (std::string line; std::getline(readme, line);) {
        while (!line.empty() && line.back() == '\\') {  // a shell line continued on the next
            std::string next;
            if (!std::getline(readme, next)) break;
            line.pop_back();
            line += next;
        }
        if (line.rfind("### ", 0) == 0 || line.rfind("## ", 0) == 0) inSection = line == "### Job arrays on a scheduler";
        const size_t tool = line.rfind("corvane-render ");  // the command, not a name before it
        if (!inSection || tool == std::string::npos) continue;
        ++commands;
        std::string word;
        std::istringstream words(line.substr(tool));
        while (words >> word) {
            if (word.rfind("--", 0) != 0 && word != "-i" && word != "-o") continue;
            word = word.substr(0, word.find_first_of("=\"',"));
            // As --help lists it: "  -i,--input TEXT", "  --skip-existing  ".
            bool listed = false;
            for (const char* before : {" ", ","}) {
                for (const char* after : {" ", ","}) listed = listed || Contains(help.out, before + word + after);
            }
            EXPECT_TRUE(listed) << word << " in: " << line;
        }
    }
    EXPECT_GE(commands, 4) << "the Slurm, Kubernetes, AWS Batch and GNU parallel examples";
}

}  // namespace
