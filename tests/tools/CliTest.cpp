// corvane-render's command line as people and scripts meet it: what each command exits with, what
// it says, and which files are there afterwards. Stop signals, outputs that appear only when they
// are finished, numbers and words checked before any work, messages in the user's terms, and the
// features people expect of such a tool (versions, parameter lists, several inputs, presets,
// pipes, the installed tool). The README's own examples are run word for word.

#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/Frame.h"
#include "host/Plugin.h"
#include "support/PluginPaths.h"
#include "tools/ToolSupport.h"
#include "tools/common/effect/Devices.h"
#include "tools/common/effect/ParameterSettings.h"
#include "tools/common/sinks/ContactSheet.h"
#include "tools/common/system/Files.h"

namespace {

using namespace tooltest;

constexpr double kStopSeconds = 3.0;  // from the signal to the end of the process, loosely
constexpr int kMaxStep = 1;           // two GL renderings of the same frame may differ by one step

// --- Inputs and the state of a folder ---------------------------------------------------------

// Every file under `root` with its content, and every folder (content "<folder>").
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        entries[name] = entry.is_directory() ? "<folder>" : ReadFile(entry.path());
    }
    return entries;
}

// Processes still running in `folder` (children of the tool that outlived it). A process killed
// a moment ago may take a little while to go.
std::vector<std::string> ProcessesWorkingIn(const fs::path& folder) {
    std::vector<std::string> found;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    do {
        found.clear();
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code ignored;
            const fs::path cwd = fs::read_symlink(entry.path() / "cwd", ignored);
            if (!ignored && cwd == folder) {
                std::string command = ReadFile(entry.path() / "cmdline");
                std::replace(command.begin(), command.end(), '\0', ' ');
                found.push_back(pid + ": " + command);
            }
        }
        if (found.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return found;
}


struct CliCase;

class CliTest : public ToolTest {
protected:
    // The inputs the cases name, in `inputs`: copied into each case's own folder.
    void MakeInputs() {
        inputs = root / "inputs";
        fs::create_directories(inputs / "album");
        fs::create_directories(inputs / "empty");
        ASSERT_TRUE(WritePng(inputs / "picture.png", MakePicture(160, 90)));
        MakeTestPicture(inputs / "photo.jpg", "320x240");
        WriteText(inputs / "garbage.png", "not a picture at all");
        ASSERT_TRUE(WritePng(inputs / "album" / "a.png", MakePicture(64, 36)));
        WriteText(inputs / "album" / "b.jpg", "not a picture either");
        MakeClip(inputs / "album" / "c.mp4", "64x36", 0.1);
        WriteText(inputs / "preset.json", "{\"BG Blur\": 0, \"BG Scale Mode\": \"Contain\"}\n");
        WriteText(inputs / "broken.json", "{\"BG Blur\": 0,\n");
        WriteText(inputs / "wrong.txt", "# a parameter that does not exist\nBG Blurr = 3\n");
        // A clip with sound, also under names that look like an option and like a protocol; a
        // numbered sequence; a GIF of one frame.
        MakeClip(inputs / "clip.mp4", "64x36", 0.1, true);
        fs::copy_file(inputs / "clip.mp4", inputs / "-x.mp4");
        fs::copy_file(inputs / "clip.mp4", inputs / "take:2.mp4");
        fs::create_directories(inputs / "seq");
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(WritePng(inputs / "seq" / ("f-000" + std::to_string(i) + ".png"), MakePicture(64, 36)));
        }
        fs::create_directories(inputs / "long");
        for (int i = 0; i < 2; ++i) {
            const std::string name = "f-00000000000" + std::to_string(i) + ".png";
            ASSERT_TRUE(WritePng(inputs / "long" / name, MakePicture(64, 36)));
        }
        MakeTestPicture(inputs / "one.gif", "64x36");
    }

    // A fresh folder holding copies of the inputs, and other names for some of them: link.mp4
    // and hard.mp4 (a symlink and a hard link to clip.mp4), albumlink (a symlink to album).
    fs::path CaseFolder(const std::string& name) {
        const fs::path folder = work / name;
        fs::create_directories(folder);
        if (!inputs.empty()) {
            fs::copy(inputs, folder, fs::copy_options::recursive);
            fs::create_symlink("clip.mp4", folder / "link.mp4");
            fs::create_hard_link(folder / "clip.mp4", folder / "hard.mp4");
            fs::create_directory_symlink("album", folder / "albumlink");
        }
        return folder;
    }

    void RunCases(const std::vector<CliCase>& cases);

    fs::path inputs;
};

// --- The table of command-line cases -----------------------------------------------------------

// Signs that a run's work has begun, so that a signal finds it at work.
enum class Begun {
    Temporary,  // a temporary output (file or folder of frames) was made
    Written,    // one holds bytes: an encoder or the tool writes into it
    Later,      // a temporary output was made, and the tool has done a few CPU seconds of work since
};

struct CliCase {
    const char* name;
    std::vector<std::string> arguments;  // run in a folder of its own that holds the inputs; "@/"
                                         // at the start stands for that folder's absolute path
    int exitCode;                        // 128 + the signal for a run ended by one
    std::vector<std::string> messages;   // each appears on standard error
    std::vector<std::string> created;    // the entries the run adds to its folder, exactly
    std::vector<std::string> existing = {};  // files there before the run (from an earlier run)
    std::vector<std::string> replaced = {};  // of those, the ones the run replaces
    std::vector<std::string> notSaid = {};   // words that must not appear on standard error
    std::optional<std::string> printed = std::nullopt;  // all of standard output
    int signal = 0;                                     // sent once the work has begun:
    Begun begun = Begun::Temporary;
    std::optional<long> fileSizeLimit = std::nullopt;  // a disk that fills up
};

// What no message of the tool ever shows: library names, temporary files, ffmpeg's pipes, and
// numbers hundreds of digits long.
void ExpectPlainMessages(const std::string& err) {
    for (const std::string& line : Lines(err)) {
        EXPECT_EQ(line.rfind("corvane-render: ", 0), 0u) << line;
        EXPECT_LE(line.size(), 240u) << line;
        for (const char* word : {"stb", "libexif", "CLI11", "nlohmann", ".tmp", "pipe:", "TEXT", "/tmp/"}) {
            EXPECT_FALSE(Contains(line, word)) << "'" << word << "' in: " << line;
        }
    }
    EXPECT_LE(Lines(err).size(), 3u) << "more than a few lines:\n" << err;
}

// Runs each case in a folder of its own that holds the inputs, and checks what it exits with,
// what it says and prints, and what it adds to or changes in its folder.
void CliTest::RunCases(const std::vector<CliCase>& cases) {
    int number = 0;
    for (const CliCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = CaseFolder("case-" + std::to_string(number++));
        for (const std::string& name : c.existing) WriteText(folder / name, "from an earlier run: " + name);
        const std::map<std::string, std::string> before = Snapshot(folder);

        RunOptions options;
        options.directory = folder;
        options.fileSizeLimit = c.fileSizeLimit;
        std::optional<double> cpuAtTemporary;  // the tool's CPU time when its temporary output appeared
        if (c.signal) {
            options.signal = c.signal;
            options.signalWhen = [&folder, &c, &cpuAtTemporary](pid_t tool) {
                switch (c.begun) {
                    case Begun::Temporary: return TemporaryEntryIn(folder);
                    case Begun::Written: return TemporaryBytesIn(folder);
                    case Begun::Later:
                        if (!cpuAtTemporary && TemporaryEntryIn(folder)) cpuAtTemporary = CpuSecondsOf(tool);
                        return cpuAtTemporary && CpuSecondsOf(tool) > *cpuAtTemporary + 2.0;
                }
                return false;
            };
        }
        std::vector<std::string> arguments;
        for (const std::string& argument : c.arguments) {
            arguments.push_back(argument.rfind("@/", 0) == 0 ? (folder / argument.substr(2)).string() : argument);
        }
        const ToolRun run = RunTool(arguments, options);

        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        for (const std::string& message : c.messages) EXPECT_TRUE(Contains(run.err, message)) << message << "\n" << run.err;
        for (const std::string& word : c.notSaid) EXPECT_FALSE(Contains(run.err, word)) << word << "\n" << run.err;
        if (c.printed) {
            EXPECT_EQ(run.out, *c.printed);
        }
        // A path the case named itself may show; no other path of the machine's.
        std::string said = run.err;
        for (size_t at; (at = said.find(folder.string() + "/")) != std::string::npos;) {
            said.erase(at, folder.string().size() + 1);
        }
        ExpectPlainMessages(said);
        if (c.exitCode != 0 && !c.signal) {
            EXPECT_EQ(Lines(run.err).size(), 1u) << "a failure is one line:\n" << run.err;
        }
        if (c.signal) {
            EXPECT_EQ(run.signal, c.signal) << "the tool must end by the signal it was sent";
            EXPECT_LE(run.secondsAfterSignal, kStopSeconds) << "took " << run.secondsAfterSignal << " s after it";
            const std::string stopLine = std::string("corvane-render: stopped by ") +
                                         (c.signal == SIGINT ? "Ctrl-C (SIGINT)" : "SIGTERM") +
                                         "; the unfinished output is removed";
            EXPECT_EQ(Lines(run.err), std::vector<std::string>{stopLine}) << "one line for a stop, nothing from ffmpeg";
            EXPECT_EQ(ProcessesWorkingIn(folder), std::vector<std::string>{}) << "children left running";
        }

        // Files: the existing ones untouched unless replaced, and exactly `created` added.
        const std::map<std::string, std::string> after = Snapshot(folder);
        std::vector<std::string> added;
        for (const auto& [name, content] : after) {
            if (!before.count(name)) added.push_back(name);
        }
        std::vector<std::string> created = c.created;
        std::sort(created.begin(), created.end());
        EXPECT_EQ(added, created);
        for (const auto& [name, content] : before) {
            const bool replace = std::find(c.replaced.begin(), c.replaced.end(), name) != c.replaced.end();
            ASSERT_TRUE(after.count(name)) << name << " was removed";
            if (replace) {
                EXPECT_TRUE(after.at(name) != content) << name << " was not replaced";
                EXPECT_FALSE(after.at(name).empty()) << name;
            } else {
                EXPECT_TRUE(after.at(name) == content) << name << " was changed";
            }
        }
    }
}

// Ctrl-C and SIGTERM in every kind of run: the tool ends within a moment, by the same signal,
// with one line that says so, no child left behind and nothing new on disk; what an earlier run
// made stays.
TEST_F(CliTest, StopSignalsEndEveryRunAtOnceAndLeaveNothing) {
    MakeInputs();
    const std::vector<CliCase> cases = {
        {"Ctrl-C while a large still renders", {"--size", "6000x6000", "-o", "still.png"}, 130, {}, {},
         {"still.png"}, {}, {}, {}, SIGINT, Begun::Temporary},
        {"SIGTERM later in a large still", {"--size", "6000x6000", "-o", "still.png"}, 143, {}, {}, {}, {}, {}, {},
         SIGTERM, Begun::Later},
        {"Ctrl-C in a contact sheet", {"--contact-sheet", "sheet.png", "--size", "3840x2160"}, 130, {}, {},
         {"sheet.png"}, {}, {}, {}, SIGINT, Begun::Temporary},
        {"SIGTERM in a contact sheet", {"--contact-sheet", "new/sheet.png", "--size", "3840x2160"}, 143, {}, {}, {},
         {}, {}, {}, SIGTERM, Begun::Temporary},
        {"Ctrl-C while ffmpeg encodes", {"--frames", "100000", "--size", "640x360", "-o", "out.mp4"}, 130, {}, {},
         {"out.mp4"}, {}, {}, {}, SIGINT, Begun::Written},
        {"Ctrl-C in a PNG sequence over an earlier run's frames",
         {"--frames", "100000", "--size", "640x360", "-o", "frames/frame-%04d.png"}, 130, {}, {},
         {"frames/frame-0000.png", "frames/frame-0001.png", "frames/frame-0002.png"}, {}, {}, {}, SIGINT,
         Begun::Written},
        {"SIGTERM in a PNG sequence into folders that did not exist",
         {"--frames", "100000", "--size", "640x360", "-o", "a/b/f-%d.png"}, 143, {}, {}, {}, {}, {}, {}, SIGTERM,
         Begun::Written},
    };
    RunCases(cases);
}

TEST_F(CliTest, CommandsExitSayAndWriteWhatTheyShould) {
    MakeInputs();
    const std::vector<std::string> noFiles;
    const std::vector<CliCase> cases = {
        // Outputs appear whole, replace only what they are named after, and nothing else.
        {"a finished still replaces an existing one and says where it went", {"-i", "picture.png", "-o", "still.png"},
         0, {}, {}, {"still.png"}, {"still.png"}, {}, "still.png\n"},
        {"a still that cannot be written leaves the existing one", {"-i", "picture.png", "--size", "640x360", "-o",
         "still.png"}, 1, {"cannot write still.png"}, {}, {"still.png"}, {}, {}, std::nullopt, 0, {}, 8192},
        {"a finished sequence replaces its own frames and no others",
         {"--frames", "3", "--size", "64x36", "-o", "frames/frame-%04d.png"}, 0, {}, {},
         {"frames/frame-0000.png", "frames/frame-0001.png", "frames/frame-0002.png", "frames/frame-0003.png",
          "frames/frame-0004.png"},
         {"frames/frame-0000.png", "frames/frame-0001.png", "frames/frame-0002.png"}, {}, "frames/frame-%04d.png\n"},
        {"a sequence that cannot be written leaves the earlier frames",
         {"--frames", "3", "--size", "320x180", "-o", "frames/frame-%04d.png"}, 1, {"cannot write frames/frame-0000.png"},
         {}, {"frames/frame-0000.png", "frames/frame-0001.png"}, {}, {}, std::nullopt, 0, {}, 8192},
        {"the README's numbered frames in a fresh folder", {"--frames", "3", "-o", "frames/frame-%04d.png"}, 0, {},
         {"frames", "frames/frame-0000.png", "frames/frame-0001.png", "frames/frame-0002.png"}},
        {"a video into folders that do not exist yet", {"--frames", "2", "--size", "64x36", "-o", "new/deeper/out.mp4"},
         0, {}, {"new", "new/deeper", "new/deeper/out.mp4"}},
        {"a failed run removes the folders it made", {"--size", "640x360", "-o", "new/deeper/still.png"}, 1,
         {"cannot write new/deeper/still.png"}, {}, {}, {}, {}, std::nullopt, 0, {}, 8192},
        {"--help says that missing folders are made", {"--help"}, 0, {}, {}},

        // Numbers: finite, in range, and said plainly.
        {"--fps nan", {"--fps", "nan", "--frames", "2", "-o", "out.mp4"}, 2, {"--fps: 'nan' is not a number"}, {}},
        {"--fps abc", {"--fps", "abc", "--frames", "2", "-o", "out.mp4"}, 2, {"--fps: 'abc' is not a number"}, {}},
        {"--fps inf", {"--fps", "inf", "--frames", "2", "-o", "out.mp4"}, 2, {"--fps inf is out of range"}, {}},
        {"--fps 0", {"--fps", "0", "--frames", "2", "-o", "out.mp4"}, 2, {"--fps 0 is out of range"}, {}},
        {"--fps 30/0", {"--fps", "30/0", "--frames", "2", "-o", "out.mp4"}, 2, {"is not a frame rate"}, {}},
        {"--frames 0", {"--frames", "0", "-o", "out.mp4"}, 2, {"--frames 0 is out of range: give 1 to 10000000"}, {}},
        {"--frames with a huge number", {"--frames", "99999999999999999999999", "-o", "out.mp4"}, 2,
         {"is out of range: give 1 to 10000000"}, {}},
        {"--frames with leading zeros", {"--frames", "00000000000002", "--size", "8x8", "-o", "f-%d.png"}, 0, {},
         {"f-0.png", "f-1.png"}},
        {"--frames 2.5", {"--frames", "2.5", "-o", "out.mp4"}, 2, {"--frames 2.5 is not a whole number"}, {}},
        {"--size too large", {"--size", "99999x10", "-o", "still.png"}, 2, {"--size 99999x10 is too large"}, {}},
        {"--time far away", {"--time", "1e9", "-o", "still.png"}, 2, {"give 0 to 1000000 seconds"}, {}},
        {"--crf beyond any encoder", {"--crf", "99", "--frames", "2", "-o", "out.mp4"}, 2, {"--crf 99 is out of range"},
         {}},
        {"a parameter value that is not a number", {"--set", "BG Blur=nan", "-o", "still.png"}, 2,
         {"'nan' is not a number (BG Blur)"}, {}},
        {"a parameter value beyond its range is limited, with a warning", {"--set", "BG Blur=150", "-i",
         "picture.png", "-o", "still.png"}, 0, {"warning: BG Blur=150 is outside 0 to 100; using 100"}, {"still.png"}},
        {"a huge parameter value is limited too", {"--set", "BG Blur=1e300", "-i", "picture.png", "-o", "still.png"},
         0, {"warning: BG Blur=1e300 is outside 0 to 100; using 100"}, {"still.png"}},

        // Motion that can never happen is pointed out; the switch alone is no mistake.
        {"a motion with the switch off", {"--set", "Anim Type=Spin", "-i", "picture.png", "-o", "still.png"}, 0,
         {"warning: Anim Type=Spin moves nothing while Animation is off"}, {"still.png"}},
        {"the switch alone", {"--set", "Animation=on", "-i", "picture.png", "-o", "still.png"}, 0, {}, {"still.png"},
         {}, {}, {"warning"}},

        // Messages in the user's terms.
        {"a file that is no picture", {"-i", "garbage.png", "-o", "still.png"}, 1,
         {"cannot read garbage.png: not a PNG or JPEG picture"}, {}},
        {"a folder as the input of a still", {"-i", "album", "-o", "still.png"}, 2, {"album is a folder"}, {}},
        {"a folder with nothing to render", {"-i", "empty", "-o", "out/"}, 1,
         {"empty is a folder with no pictures or clips in it"}, {}},
        {"a folder as the input of a contact sheet", {"-i", "album", "--contact-sheet", "sheet.png"}, 2,
         {"album is a folder"}, {}},
        {"a contact sheet named like a video", {"--contact-sheet", "x.mp4"}, 2,
         {"the contact sheet is a PNG picture: name it like sheet.png, not x.mp4"}, {}, {}, {}, {"--frames"}},
        {"a contact sheet with an output besides", {"--contact-sheet", "sheet.png", "-o", "still.png"}, 2,
         {"--contact-sheet"}, {}},
        {"an unknown option", {"--blur", "3", "-o", "still.png"}, 2, {"unknown option --blur"}, {}},
        {"an option without its value", {"-o", "still.png", "--size"}, 2, {"--size needs a value"}, {}},
        {"an option given twice", {"-o", "a.png", "-o", "b.png"}, 2, {"-o", "once"}, {}},
        {"an unknown encoder speed", {"--encoder-speed", "turbo", "--frames", "2", "-o", "out.mp4"}, 2,
         {"--encoder-speed turbo", "veryfast"}, {}},
        {"an unknown output type for a folder", {"-i", "album", "-o", "out/", "--format", "avi"}, 2,
         {"--format avi", "mp4"}, {}},
        {"a pattern that is not numbered", {"--frames", "2", "-o", "f-%s.png"}, 2, {"%d"}, {}},

        // Features: their error cases.
        {"--version with a plugin that does not load", {"--version", "--plugin", "garbage.png"}, 1,
         {"cannot load"}, {}},
        {"--list-params with a plugin that does not load", {"--list-params", "--plugin", "missing.so"}, 1,
         {"missing.so"}, {}},
        {"--json alone", {"--json"}, 2, {"--json goes with --list-params"}, {}},
        {"a folder as the plugin", {"--plugin", "album", "-o", "still.png"}, 1,
         {"cannot load plugin album: it is a folder"}, {}},
        {"a preset that is missing", {"--preset", "missing.json", "-o", "still.png"}, 1,
         {"cannot read the preset missing.json"}, {}},
        {"a preset that is not JSON", {"--preset", "broken.json", "-o", "still.png"}, 2,
         {"the preset broken.json is not valid JSON"}, {}},
        {"a preset with an unknown parameter", {"--preset", "wrong.txt", "-o", "still.png"}, 2,
         {"unknown parameter 'BG Blurr'", "wrong.txt"}, {}},
        {"a run that fails saves no preset", {"--save-preset", "saved.json", "-i", "missing.png", "-o", "still.png"}, 1,
         {"cannot read missing.png"}, {}},
        {"a run refused at once saves no preset", {"--save-preset", "saved.json", "-o", "still.jpg"}, 2,
         {"cannot tell what to write"}, {}},
        {"several inputs into one file", {"-i", "picture.png", "-i", "photo.jpg", "-o", "-"}, 2,
         {"several inputs need an output folder"}, {}},
        {"an empty standard input", {"-i", "-", "-o", "still.png"}, 1, {"cannot read standard input: it is empty"}, {}},

        // No output replaces an input, by whatever name either goes by: refused before anything
        // is made, and every input stays as it was (RunCases compares every file).
        {"an output that is the input", {"-i", "clip.mp4", "-o", "clip.mp4"}, 2,
         {"the output clip.mp4 would replace the input clip.mp4"}, {}},
        {"an output that is the input spelt otherwise", {"-i", "clip.mp4", "-o", "./clip.mp4"}, 2,
         {"the output ./clip.mp4 would replace the input clip.mp4"}, {}},
        {"an output that is the input by its absolute path", {"-i", "clip.mp4", "-o", "@/clip.mp4"}, 2,
         {"would replace the input clip.mp4"}, {}},
        {"an output that is a symlink to the input", {"-i", "clip.mp4", "-o", "link.mp4"}, 2,
         {"the output link.mp4 would replace the input clip.mp4"}, {}},
        {"an input named by a symlink", {"-i", "link.mp4", "-o", "clip.mp4"}, 2,
         {"the output clip.mp4 would replace the input link.mp4"}, {}},
        {"an output that is a hard link to the input", {"-i", "clip.mp4", "-o", "hard.mp4"}, 2,
         {"the output hard.mp4 would replace the input clip.mp4"}, {}},
        {"a still over its own picture", {"-i", "picture.png", "-o", "./picture.png"}, 2,
         {"the output ./picture.png would replace the input picture.png"}, {}},
        {"a folder into itself", {"-i", "album/", "-o", "./album/"}, 2,
         {"the output folder ./album/ is the input folder album/"}, {}},
        {"a folder into a folder inside it", {"-i", "album", "-o", "album/out/"}, 2,
         {"the output folder album/out/ lies inside the input folder album"}, {}},
        {"a folder into a folder inside it, through a symlink", {"-i", "album", "-o", "albumlink/new/deeper"}, 2,
         {"the output folder albumlink/new/deeper lies inside the input folder album"}, {}},
        {"an input among several in the output folder", {"-i", "clip.mp4", "-i", "album/c.mp4", "-o", "album/"}, 2,
         {"the output album/c.mp4 would replace the input album/c.mp4"}, {}},
        {"numbered frames over the input sequence", {"-i", "seq/f-%04d.png", "-o", "./seq/f-%04d.png"}, 2,
         {"the output ./seq/f-%04d.png would replace seq/f-0000.png of the input seq/f-%04d.png"}, {}},
        {"numbered frames over the picture they are made from",
         {"-i", "seq/f-0001.png", "--frames", "3", "-o", "seq/f-%04d.png"}, 2,
         {"the output seq/f-%04d.png would replace the input seq/f-0001.png"}, {}},
        {"numbered frames of twelve digits over the input sequence",
         {"-i", "long/f-%012d.png", "-o", "./long/f-%012d.png"}, 2,
         {"the output ./long/f-%012d.png would replace long/f-000000000000.png of the input long/f-%012d.png"}, {}},
        {"a file over one of the input sequence's", {"-i", "seq/f-%04d.png", "-o", "seq/f-0002.png"}, 2,
         {"would replace seq/f-0002.png of the input seq/f-%04d.png"}, {}},
        {"numbered frames beside the input sequence, under other names",
         {"-i", "seq/f-%04d.png", "-o", "seq/f-%d.png"}, 0, {},
         {"seq/f-0.png", "seq/f-1.png", "seq/f-2.png"}},
        {"a contact sheet over its own picture", {"-i", "picture.png", "--contact-sheet", "./picture.png"}, 2,
         {"the contact sheet ./picture.png would replace the input picture.png"}, {}},
        {"a preset saved over the picture", {"-i", "picture.png", "-o", "still.png", "--save-preset", "picture.png"},
         2, {"--save-preset picture.png would replace the input picture.png"}, {}},
        {"a preset saved over the preset it changes", {"--preset", "preset.json", "--set", "BG Blur=3",
         "--save-preset", "preset.json"}, 0, {}, {}, {}, {"preset.json"}, {}, "preset.json\n"},

        // Names are names: a leading dash or a colon is part of the file's name.
        {"a clip named like an option", {"-i", "-x.mp4", "-o", "x.mp4"}, 0, {}, {"x.mp4"}},
        {"an output named like an option", {"-i", "clip.mp4", "-o", "-y.mp4"}, 0, {}, {"-y.mp4"}},
        {"names with a colon, with sound and a search for bars", {"-i", "take:2.mp4", "--crop", "auto", "-o",
         "out:put.mp4"}, 0, {}, {"out:put.mp4"}},
        {"a numbered image sequence as the input", {"-i", "seq/f-%04d.png", "-o", "seq.mp4"}, 0, {}, {"seq.mp4"}},
        {"a GIF of one frame is a picture", {"-i", "one.gif", "-o", "still.png"}, 0, {}, {"still.png"}},

        // Quality, crop, switches and GIF transparency in the user's terms.
        {"--crf beyond H.264's range", {"--crf", "52", "--frames", "2", "-o", "out.mp4"}, 2,
         {"--crf 52 is out of range for H.264 (out.mp4): give 0 to 51"}, {}},
        {"--crf within VP9's range", {"--crf", "60", "--frames", "2", "--size", "64x36", "-o", "out.webm"}, 0, {},
         {"out.webm"}},
        {"--crf for ProRes", {"--crf", "20", "--frames", "2", "-o", "out.mov"}, 2, {"ProRes 4444 (out.mov) takes none"},
         {}},
        {"--crf for a GIF", {"--crf", "20", "--frames", "2", "-o", "out.gif"}, 2, {"GIF (out.gif) takes none"}, {}},
        {"--crf for a still", {"--crf", "20", "-o", "still.png"}, 2, {"still.png takes none"}, {}},
        {"--crf for a folder of clips made ProRes", {"-i", "album", "-o", "out/", "--format", "mov", "--crf", "20"}, 2,
         {"ProRes 4444 (--format mov) takes none"}, {}},
        {"a crop that reaches beyond the picture", {"-i", "picture.png", "--crop", "100:90:61:0", "-o", "still.png"},
         2, {"--crop 100:90:61:0 reaches beyond picture.png (160x90)"}, {}},
        {"a crop beyond what a number holds", {"-i", "picture.png", "--crop", "4294967297:90:0:0", "-o", "still.png"},
         2, {"--crop needs W:H:X:Y in pixels (such as 1440:1080:240:0) or auto, not '4294967297:90:0:0'"}, {}},
        {"a crop up to the picture's edge", {"-i", "picture.png", "--crop", "100:90:60:0", "-o", "still.png"}, 0, {},
         {"still.png"}},
        {"a switch set to a word it does not take", {"--set", "Animation=maybe", "-o", "still.png"}, 2,
         {"'maybe' does not switch Animation: use on/off, true/false, yes/no or 1/0"}, {}},
        {"a half-transparent backdrop into a GIF", {"--set", "BG Opacity=60", "--frames", "2", "--size", "64x36",
         "-o", "out.gif"}, 0, {"warning: GIF's single-bit transparency", "out.gif shows it flattened over black"},
         {"out.gif"}},
        {"an opaque render into a GIF", {"--frames", "2", "--size", "64x36", "-o", "out.gif"}, 0, {}, {"out.gif"}, {},
         {}, {"warning"}},
    };
    RunCases(cases);

    const ToolRun help = RunTool({"--help"});
    EXPECT_TRUE(Contains(help.out, "Missing folders are made")) << help.out;
    EXPECT_TRUE(Contains(help.out, "Exit status")) << help.out;
    // Options that take numbers show it; the picture formats that work are named.
    for (const char* shown : {"--fps NUMBER", "--frames N", "--size WxH", "--crf N", "--time SECONDS",
                              "--texture-size WxH", "WebP, TIFF, GIF", "picture or clip on standard input"}) {
        EXPECT_TRUE(Contains(help.out, shown)) << shown << "\n" << help.out;
    }
    EXPECT_FALSE(Contains(help.out, "TEXT")) << help.out;
}

// --- Animation as a host user sees it ----------------------------------------------------------

// A host user who switches Animation on sees the backdrop move (the effect picks a motion when
// the switch goes on after a frame): so does the tool, with the same switch alone.
TEST_F(CliTest, AnimationSwitchAloneMovesLikeInAHost) {
    ASSERT_TRUE(WritePng(Path("picture.png"), MakePicture(96, 54)));
    auto frames = [&](const std::string& folder, const std::vector<std::string>& settings) {
        std::vector<std::string> arguments = {"-i", Path("picture.png"), "--frames", "4", "--fps", "2", "-o",
                                              Path(folder + "/f-%d.png")};
        for (const std::string& s : settings) arguments.insert(arguments.end(), {"--set", s});
        const ToolRun run = RunTool(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_FALSE(Contains(run.err, "warning")) << run.err;
        std::vector<host::Image> pictures;
        for (int i = 0; i < 4; ++i) {
            const std::optional<host::Image> frame = ReadPng(work / folder / ("f-" + std::to_string(i) + ".png"));
            if (!frame) {
                ADD_FAILURE() << "frame " << i << " of " << folder;
                return pictures;
            }
            pictures.push_back(*frame);
        }
        return pictures;
    };
    const std::vector<host::Image> switched = frames("switched", {"Animation=on"});
    const std::vector<host::Image> picked = frames("picked", {"Animation=on", "Anim Type=Zoom Pulse"});
    const std::vector<host::Image> off = frames("off", {});
    ASSERT_EQ(switched.size(), 4u);
    ASSERT_EQ(picked.size(), 4u);
    ASSERT_EQ(off.size(), 4u);
    for (size_t i = 1; i < switched.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_GT(MaxDifference(switched[i], switched[i - 1]), kMaxStep) << "the backdrop does not move";
        EXPECT_LE(MaxDifference(switched[i], picked[i]), kMaxStep) << "not the motion a host shows";
        EXPECT_EQ(off[i].rgba, off[0].rgba) << "moves with the switch off";
    }
}

// --- Contact sheet labels ------------------------------------------------------------------------

// "NAME=VALUE" texts read as the tool reads them, as settings of the plugin's own parameters.
std::vector<HostSetting> Resolved(const std::vector<std::string>& assignments) {
    std::string error;
    const std::unique_ptr<host::Plugin> plugin = host::Plugin::Load(testsupport::kPluginPath, error);
    if (!plugin) {
        ADD_FAILURE() << error;
        return {};
    }
    const std::vector<host::ParameterDescription> parameters = plugin->DescribeParameters();
    std::vector<HostSetting> settings;
    for (const std::string& assignment : assignments) {
        const corvanecli::ResolveResult resolved = corvanecli::ResolveSetting(assignment, parameters);
        if (!resolved.setting) {
            ADD_FAILURE() << resolved.error;
            continue;
        }
        settings.push_back({resolved.setting->name, resolved.setting->value});
    }
    return settings;
}

// The "NAME=VALUE" items of a label or caption ("All tiles: BG Blur=0, BG Scale=150, ...",
// "BG Opacity=0: picture alone"); words around them are left out. A motion named on a tile is a
// motion switched on.
std::vector<std::string> Assignments(const std::string& text) {
    std::vector<std::string> items;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(", ", start);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(start, end - start);
        const size_t colon = item.find(": ");
        if (colon != std::string::npos) {
            const std::string before = item.substr(0, colon), after = item.substr(colon + 2);
            item = Contains(before, "=") ? before : after;
        }
        if (Contains(item, "=")) {
            if (item.rfind("Anim Type=", 0) == 0 && item != "Anim Type=Off") items.push_back("Animation=on");
            items.push_back(item);
        }
        start = end + 2;
    }
    return items;
}

// Each tile shows what its label says: the sheet equals one composed here from frames rendered
// with exactly the caption's and the label's values, also where --set changes what a tile shows.
TEST_F(CliTest, ContactSheetLabelsStateTheValuesRendered) {
    const host::Image picture = MakePicture(160, 90);
    ASSERT_TRUE(WritePng(Path("picture.png"), picture));
    const ToolRun run = RunTool({"-i", Path("picture.png"), "--size", "160x90", "--set", "BG Blur=0", "--set",
                                 "BG Scale=150", "--set", "Anim Speed=80", "--contact-sheet", Path("sheet.png")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, Path("sheet.png") + "\n");

    const std::string caption = "All tiles: BG Blur=0, BG Scale=150, Anim Speed=80, unless their label says otherwise";
    const std::vector<std::string> labels = {
        "BG Opacity=0: picture alone",
        "BG Scale Mode=Cover, BG Blur=0",
        "BG Scale Mode=Stretch",
        "BG Scale Mode=Contain",
        "Auto Background=off",
        "BG Blur=0",
        "BG Blur=100",
        "BG X=50",
        "BG Y=-60",
        "BG Scale=200",
        "Anim Type=Sway, Anim Speed=0, Anim Amount=100, BG Blur=30",
        "BG Opacity=50",
    };
    std::vector<corvanecli::SheetTile> tiles;
    for (const std::string& label : labels) {
        std::vector<std::string> settings = Assignments(caption);
        for (const std::string& s : Assignments(label)) settings.push_back(s);
        tiles.push_back({label, RenderFrameInHost(picture, Resolved(settings))});
        ASSERT_EQ(tiles.back().frame.width, 160) << label;
    }
    const host::Image expected = corvanecli::ComposeContactSheet(tiles, 3, caption);
    const std::optional<host::Image> sheet = ReadPng(Path("sheet.png"));
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->width, expected.width);
    ASSERT_EQ(sheet->height, expected.height);
    EXPECT_LE(MaxDifference(*sheet, expected), kMaxStep + 1);
}

// A label longer than its tile is wide goes on more lines; none of its letters are cut off.
TEST_F(CliTest, ContactSheetLabelsAreNeverCutOff) {
    const std::string label = "Anim Type=Sway, Anim Speed=0, Anim Amount=100, BG Blur=30";
    auto textPixels = [&](int tileWidth) {
        host::Image black(tileWidth, 40);
        for (size_t i = 3; i < black.rgba.size(); i += 4) black.rgba[i] = 255;
        const host::Image sheet = corvanecli::ComposeContactSheet({{label, black}}, 1);
        int count = 0;
        for (size_t i = 0; i < sheet.rgba.size(); i += 4) {
            count += sheet.rgba[i] == 235 && sheet.rgba[i + 1] == 235 && sheet.rgba[i + 2] == 235;
        }
        return count;
    };
    const int whole = textPixels(2000);
    EXPECT_GT(whole, 0);
    for (int width : {480, 240, 160}) EXPECT_EQ(textPixels(width), whole) << "tile width " << width;
}

// --- Features ------------------------------------------------------------------------------------

TEST_F(CliTest, VersionNamesToolPluginAndRenderer) {
    const ToolRun run = RunTool({"--version"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[0], std::string("corvane-render ") + CORVANE_PROJECT_VERSION);

    std::string error;
    const std::unique_ptr<host::Plugin> plugin = host::Plugin::Load(testsupport::kPluginPath, error);
    ASSERT_TRUE(plugin) << error;
    const auto extended = plugin->ExtendedInfo();
    ASSERT_TRUE(extended);
    const std::string pluginVersion =
        std::to_string(extended->majorVersion) + "." + std::to_string(extended->minorVersion);
    EXPECT_EQ(lines[1].rfind("plugin: Corvane Backdrop " + pluginVersion, 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("GL: ", 0), 0u) << lines[2];
    EXPECT_TRUE(Contains(lines[2], testsupport::Context()->Renderer())) << lines[2];
    EXPECT_TRUE(Contains(lines[2], ", on device ")) << "the device is not named: " << lines[2];
    EXPECT_EQ(lines[3], "renderer: " + testsupport::Context()->Renderer()) << "what draws is not named";
}

// --- Devices ---------------------------------------------------------------------------------------

// The devices listed, one a line; every way of picking the one that draws here (by number, by the
// environment, the surfaceless platform when device enumeration is off) draws the very same still
// as the default; the summary, --stats and --version name the renderer; a device that does not
// exist is refused before any work, naming how many there are.
TEST_F(CliTest, DevicesAreListedPickedAndNamed) {
    const std::string renderer = testsupport::Context()->Renderer();
    const ToolRun list = RunTool({"--list-devices"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.err, "");
    const std::vector<std::string> lines = Lines(list.out);
    ASSERT_FALSE(lines.empty());
    bool softwareListed = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::istringstream words(lines[i]);
        std::string index, node, kind, name;
        words >> index >> node >> kind;
        std::getline(words >> std::ws, name);
        EXPECT_EQ(index, std::to_string(i)) << lines[i];
        EXPECT_TRUE(node == "-" || node.rfind("/dev/dri/renderD", 0) == 0) << lines[i];
        EXPECT_TRUE(kind == "hardware" || kind == "software") << lines[i];
        EXPECT_FALSE(name.empty()) << lines[i];
        softwareListed = softwareListed || (kind == "software" && name == renderer);
    }
    EXPECT_TRUE(softwareListed) << "Mesa's software device (" << renderer << ") is not listed:\n" << list.out;
    const std::string count = lines.size() == 1 ? "there is 1 device, numbered 0"
                                                : "there are " + std::to_string(lines.size()) +
                                                      " devices, numbered 0 to " + std::to_string(lines.size() - 1);

    ASSERT_TRUE(WritePng(Path("picture.png"), MakePicture(96, 54)));
    const ToolRun byDefault = RunTool({"-i", Path("picture.png"), "-o", Path("default.png")});
    ASSERT_EQ(byDefault.exitCode, 0) << byDefault.err;
    EXPECT_TRUE(Contains(byDefault.err, " fps) on " + renderer + ": "))
        << "the summary does not name the renderer:\n" << byDefault.err;
    EXPECT_FALSE(Contains(byDefault.err, "warning")) << byDefault.err;
    const std::string still = ReadFile(Path("default.png"));
    ASSERT_FALSE(still.empty());

    struct Pick {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
    };
    const std::vector<Pick> picks = {
        {"--device 0", {"--device", "0"}, {}},
        {"CORVANE_DEVICE=0", {}, {"CORVANE_DEVICE=0"}},
        {"the option wins over the environment", {"--device", "0"}, {"CORVANE_DEVICE=7"}},
        {"an empty CORVANE_DEVICE is none", {}, {"CORVANE_DEVICE="}},
        {"device enumeration off: the surfaceless platform", {}, {"CORVANE_EGL_DEVICES=off"}},
        {"device enumeration off, device 0", {"--device", "0"}, {"CORVANE_EGL_DEVICES=off"}},
    };
    for (const Pick& pick : picks) {
        SCOPED_TRACE(pick.name);
        RunOptions options;
        options.environment = pick.environment;
        std::vector<std::string> arguments = {"-i", Path("picture.png"), "-o", Path("picked.png")};
        arguments.insert(arguments.end(), pick.arguments.begin(), pick.arguments.end());
        const ToolRun run = RunTool(arguments, options);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(Contains(run.err, " on " + renderer + ": ")) << run.err;
        EXPECT_TRUE(ReadFile(Path("picked.png")) == still) << "not the default's still, byte for byte";
    }

    RunOptions off;
    off.environment = {"CORVANE_EGL_DEVICES=off"};
    const ToolRun version = RunTool({"--version"}, off);
    ASSERT_EQ(version.exitCode, 0) << version.err;
    EXPECT_TRUE(Contains(version.out, "GL: " + renderer + ", OpenGL ")) << version.out;
    EXPECT_TRUE(Contains(version.out, "on the surfaceless platform (software)")) << version.out;
    const ToolRun stats = RunTool({"-i", Path("picture.png"), "--frames", "2", "--size", "32x18", "--stats", "-o",
                                   Path("clip.mp4")});
    ASSERT_EQ(stats.exitCode, 0) << stats.err;
    EXPECT_TRUE(Contains(stats.err, "stages: ") && Contains(stats.err, " s) on llvmpipe, read-back ")) << stats.err;

    struct Missing {
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        std::string message;
    };
    const std::vector<Missing> missing = {
        {{"--device", "7"}, {}, "--device 7 does not exist: " + count},
        {{"--device", "99999999999999999999"}, {}, "--device 99999999999999999999 does not exist: " + count},
        {{"--device", "/dev/dri/renderD199"}, {},
         "--device /dev/dri/renderD199 is not the render node of any device: " + count},
        {{}, {"CORVANE_DEVICE=7"}, "CORVANE_DEVICE=7 does not exist: " + count},
        {{}, {"CORVANE_DEVICE=/dev/dri/renderD199"}, "CORVANE_DEVICE=/dev/dri/renderD199 is not the render node"},
        {{"--device", "7"}, {"CORVANE_DEVICE=0"}, "--device 7 does not exist"},
        {{"--device", "7"}, {"CORVANE_EGL_DEVICES=off"}, "--device 7 does not exist: there is 1 device, numbered 0"},
        {{"--device", "gpu"}, {}, "--device gpu is not a device: give its number or its render node"},
    };
    for (const Missing& m : missing) {
        SCOPED_TRACE(m.message);
        RunOptions options;
        options.environment = m.environment;
        std::vector<std::string> arguments = {"-i", Path("picture.png"), "-o", Path("missing.png")};
        arguments.insert(arguments.end(), m.arguments.begin(), m.arguments.end());
        const ToolRun run = RunTool(arguments, options);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(Contains(run.err, m.message)) << run.err;
        EXPECT_FALSE(fs::exists(Path("missing.png")));
    }
}

// What draws: auto picks the CPU renderer on this machine, whose only GL is Mesa's software one,
// and where there is no EGL at all; the GL when asked for by the option or the environment (the
// option winning), which without EGL is the machine's failure (75). The closing line, --stats,
// --version and the report name it; a word that is no renderer is refused.
TEST_F(CliTest, TheRendererIsChosenAndNamed) {
    const std::string gl = testsupport::Context()->Renderer();
    ASSERT_TRUE(WritePng(Path("picture.png"), MakePicture(96, 54)));
    const std::string noEgl = "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent";
    struct Pick {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        int exitCode;
        std::string says;
    };
    const std::string cpu = "cpu (";
    const std::vector<Pick> picks = {
        {"auto on this machine's software device", {}, {}, 0, " on " + cpu},
        {"--renderer auto", {"--renderer", "auto"}, {"CORVANE_RENDERER=gl"}, 0, " on " + cpu},
        {"CORVANE_RENDERER=auto", {}, {"CORVANE_RENDERER=auto"}, 0, " on " + cpu},
        {"the GL forced by the environment", {}, {"CORVANE_RENDERER=gl"}, 0, " on " + gl + ": "},
        {"the GL forced by the option", {"--renderer", "gl"}, {"CORVANE_RENDERER=cpu"}, 0, " on " + gl + ": "},
        {"a device named: the GL", {"--device", "0"}, {}, 0, " on " + gl + ": "},
        {"the CPU asked for", {"--renderer", "cpu"}, {"CORVANE_RENDERER=gl"}, 0, " on " + cpu},
        {"no EGL, the CPU asked for", {"--renderer", "cpu"}, {noEgl}, 0, " on " + cpu},
        {"no EGL, auto", {}, {noEgl}, 0, " on " + cpu},
        {"no EGL, the GL asked for", {"--renderer", "gl"}, {noEgl}, 75, "no OpenGL 4.1 core context"},
        {"no EGL, the GL asked for in the environment", {}, {noEgl, "CORVANE_RENDERER=gl"}, 75,
         "no OpenGL 4.1 core context"},
        {"not a renderer", {"--renderer", "vulkan"}, {}, 2, "--renderer vulkan is not a renderer: use auto, gl or cpu"},
        {"not a renderer, in the environment", {}, {"CORVANE_RENDERER=fast"}, 2,
         "CORVANE_RENDERER=fast is not a renderer"},
    };
    for (const Pick& pick : picks) {
        SCOPED_TRACE(pick.name);
        RunOptions options;
        options.environment = pick.environment;
        const bool saysRenderer = std::any_of(pick.environment.begin(), pick.environment.end(), [](const std::string& e) {
            return e.rfind("CORVANE_RENDERER=", 0) == 0;
        });
        if (!saysRenderer) options.unset = {"CORVANE_RENDERER"};
        fs::remove(Path("picked.png"));
        std::vector<std::string> arguments = {"-i", Path("picture.png"), "-o", Path("picked.png")};
        arguments.insert(arguments.end(), pick.arguments.begin(), pick.arguments.end());
        const ToolRun run = RunTool(arguments, options);
        EXPECT_EQ(run.exitCode, pick.exitCode) << run.err;
        EXPECT_TRUE(Contains(run.err, pick.says)) << run.err;
        EXPECT_EQ(fs::exists(Path("picked.png")), pick.exitCode == 0);
        if (pick.exitCode != 0) {
            EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        }
    }

    // Named by --stats, --version and the report, without any EGL.
    RunOptions cpuOnly;
    cpuOnly.environment = {noEgl, "CORVANE_RENDERER=cpu"};
    const ToolRun stats =
        RunTool({"-i", Path("picture.png"), "--frames", "2", "--size", "32x18", "--stats", "-o", Path("clip.mp4")}, cpuOnly);
    ASSERT_EQ(stats.exitCode, 0) << stats.err;
    EXPECT_TRUE(Contains(stats.err, " s) on cpu, read-back ")) << stats.err;
    const ToolRun version = RunTool({"--version"}, cpuOnly);
    ASSERT_EQ(version.exitCode, 0) << version.err;
    EXPECT_TRUE(Contains(version.out, "\nrenderer: cpu (")) << version.out;
    fs::create_directories(Path("in"));
    ASSERT_TRUE(WritePng(Path("in/a.png"), MakePicture(48, 27)));
    const ToolRun batch = RunTool({"-i", Path("in"), "-o", Path("out/"), "--report", Path("report.jsonl")}, cpuOnly);
    ASSERT_EQ(batch.exitCode, 0) << batch.err;
    std::ifstream report(Path("report.jsonl"));
    std::string line;
    ASSERT_TRUE(std::getline(report, line));
    const std::string renderer = nlohmann::json::parse(line).at("renderer").get<std::string>();
    EXPECT_EQ(renderer.rfind(cpu, 0), 0u) << line;
}

// Software drawing beside a listed hardware device is said once, in words that fit how the
// device was chosen.
TEST(DeviceWarningTest, SaysSoftwareBesideHardwareOnly) {
    host::Device software, gpu, surfaceless;
    software.software = true;
    gpu.index = 1;
    gpu.renderNode = "/dev/dri/renderD128";
    surfaceless.software = true;
    surfaceless.listed = false;
    const std::string renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
    struct Case {
        const char* name;
        host::Device drawing;
        std::vector<host::Device> listed;
        bool chosen;
        std::optional<std::string> warning;
    };
    const std::string beside = "rendering in software on " + renderer + " while device 1 (/dev/dri/renderD128, "
                               "hardware) is listed";
    const Case cases[] = {
        {"the default fell to software", software, {software, gpu}, false,
         beside + ": it gives no OpenGL 4.1 core context (see --list-devices)"},
        {"software picked by the user", software, {software, gpu}, true, beside + ": pick it with --device 1"},
        {"drawing on the GPU", gpu, {software, gpu}, false, std::nullopt},
        {"no hardware listed", software, {software}, false, std::nullopt},
        {"the surfaceless platform", surfaceless, {surfaceless}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(corvanecli::SoftwareWarning(c.drawing, renderer, c.listed, c.chosen), c.warning) << c.name;
    }
}

// For scripts: every parameter a user sets, with its kind, range, default and choices as the
// plugin describes them to a host; the host-only rows left out.
TEST_F(CliTest, ListParamsJsonDescribesWhatAUserSets) {
    const ToolRun run = RunTool({"--list-params", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json list = nlohmann::json::parse(run.out);
    ASSERT_TRUE(list.is_array());

    std::string error;
    const std::unique_ptr<host::Plugin> plugin = host::Plugin::Load(testsupport::kPluginPath, error);
    ASSERT_TRUE(plugin) << error;
    std::vector<host::ParameterDescription> userRows;
    for (const auto& p : plugin->DescribeParameters()) {
        if (p.name[0] != '.') userRows.push_back(p);
    }
    ASSERT_EQ(list.size(), userRows.size());
    for (size_t i = 0; i < userRows.size(); ++i) {
        const host::ParameterDescription& p = userRows[i];
        const nlohmann::json& entry = list[i];
        SCOPED_TRACE(p.name);
        EXPECT_EQ(entry.at("name"), p.name);
        if (p.type == ffgl::kTypeBoolean) {
            EXPECT_EQ(entry.at("kind"), "switch");
            EXPECT_EQ(entry.at("default"), p.defaultValue >= 0.5f);
        } else if (p.type == ffgl::kTypeOption) {
            EXPECT_EQ(entry.at("kind"), "choice");
            std::vector<std::string> names;
            std::string defaultName;
            for (const auto& element : p.elements) {
                names.push_back(element.name);
                if (element.value == p.defaultValue) defaultName = element.name;
            }
            EXPECT_EQ(entry.at("choices").get<std::vector<std::string>>(), names);
            EXPECT_EQ(entry.at("default"), defaultName);
        } else {
            ASSERT_TRUE(p.range);
            EXPECT_EQ(entry.at("kind"), "number");
            EXPECT_FLOAT_EQ(entry.at("min").get<float>(), p.range->min);
            EXPECT_FLOAT_EQ(entry.at("max").get<float>(), p.range->max);
            EXPECT_FLOAT_EQ(entry.at("default").get<float>(), p.defaultValue);
            EXPECT_EQ(entry.at("unit"), "%");
        }
    }
}

// A folder of inputs, each into its own file in the output folder: one that cannot be read does
// not stop the others, the summary says which, and the exit status says that something failed.
TEST_F(CliTest, FolderOfInputsRendersEveryOneItCan) {
    MakeInputs();
    const fs::path folder = CaseFolder("run");
    RunOptions options;
    options.directory = folder;
    const ToolRun run = RunTool({"-i", "album", "-o", "converted/", "--size", "64x36"}, options);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, "cannot read album/b.jpg")) << run.err;
    EXPECT_TRUE(Contains(run.err, "3 inputs: 2 rendered, 1 failed (b.jpg)")) << run.err;
    EXPECT_EQ(Listing(folder / "converted"), (std::set<std::string>{"a.png", "c.mp4"}));
    EXPECT_EQ(run.out, "converted/a.png\nconverted/c.mp4\n");
    const std::optional<host::Image> still = ReadPng(folder / "converted" / "a.png");
    ASSERT_TRUE(still);
    EXPECT_EQ(still->width, 64);

    // Inputs named one by one, into a folder named without a slash: all rendered.
    const ToolRun named = RunTool({"-i", "picture.png", "-i", "album/a.png", "-o", "named"}, options);
    EXPECT_EQ(named.exitCode, 0) << named.err;
    EXPECT_TRUE(Contains(named.err, "2 inputs: 2 rendered, 0 failed")) << named.err;
    EXPECT_EQ(Listing(folder / "named"), (std::set<std::string>{"picture.png", "a.png"}));
    const ToolRun album = RunTool({"-i", "album/", "-o", "album-out", "--size", "64x36"}, options);
    EXPECT_EQ(album.exitCode, 1) << album.err;
    EXPECT_EQ(Listing(folder / "album-out"), (std::set<std::string>{"a.png", "c.mp4"}));

    // Two inputs that would write the same file: the second is not rendered over the first.
    fs::create_directories(folder / "twins");
    ASSERT_TRUE(WritePng(folder / "twins" / "x.png", MakePicture(64, 36)));
    fs::copy_file(folder / "photo.jpg", folder / "twins" / "x.jpg");
    const ToolRun twins = RunTool({"-i", "twins", "-o", "twins-out"}, options);
    EXPECT_EQ(twins.exitCode, 1) << twins.err;
    EXPECT_TRUE(Contains(twins.err, "not rendering twins/x.png: twins-out/x.png was just written from twins/x.jpg"))
        << twins.err;
    EXPECT_TRUE(Contains(twins.err, "2 inputs: 1 rendered, 1 failed (x.png)")) << twins.err;
    const std::optional<host::Image> first = ReadPng(folder / "twins-out" / "x.png");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 320) << "the photo's still, not the picture's";
}

// Presets: JSON or NAME=VALUE lines, in command-line order with --set; a saved preset gives back
// the same picture.
TEST_F(CliTest, PresetsLoadSaveAndGiveWayToLaterSettings) {
    ASSERT_TRUE(WritePng(Path("picture.png"), MakePicture(96, 54)));
    WriteText(work / "look.json", "{\"BG Blur\": 10, \"BG Scale Mode\": \"Stretch\", \"Auto Background\": false}\n");
    WriteText(work / "look.txt", "# the same look\nBG Blur = 10\nBG Scale Mode=Stretch\n\nAuto Background=off\n");
    auto render = [&](const std::string& name, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"-i", Path("picture.png"), "-o", Path(name)});
        const ToolRun run = RunTool(arguments);
        EXPECT_EQ(run.exitCode, 0) << name << ": " << run.err;
        return ReadPng(Path(name)).value_or(host::Image());
    };
    const host::Image bySet = render("set.png", {"--set", "BG Blur=10", "--set", "BG Scale Mode=Stretch", "--set",
                                                 "Auto Background=off"});
    const host::Image byJson = render("json.png", {"--preset", Path("look.json")});
    const host::Image byLines = render("lines.png", {"--preset", Path("look.txt")});
    EXPECT_EQ(byJson.rgba, bySet.rgba);
    EXPECT_EQ(byLines.rgba, bySet.rgba);
    EXPECT_NE(bySet.rgba, render("defaults.png", {}).rgba);

    // --set after a preset wins; a preset after --set wins.
    const host::Image sharp = render("sharp.png", {"--set", "BG Blur=0", "--set", "BG Scale Mode=Stretch", "--set",
                                                   "Auto Background=off"});
    EXPECT_EQ(render("after.png", {"--preset", Path("look.json"), "--set", "BG Blur=0"}).rgba, sharp.rgba);
    EXPECT_EQ(render("before.png", {"--set", "BG Blur=0", "--preset", Path("look.json")}).rgba, bySet.rgba);

    // Saved without rendering (prints where), then loaded: the same picture.
    const ToolRun save = RunTool({"--preset", Path("look.txt"), "--set", "BG X=30", "--set", "Animation=on", "--set",
                                  "Anim Type=Spin", "--save-preset", Path("saved.json")});
    ASSERT_EQ(save.exitCode, 0) << save.err;
    EXPECT_EQ(save.out, Path("saved.json") + "\n");
    const nlohmann::json saved = nlohmann::json::parse(ReadFile(Path("saved.json")));
    EXPECT_EQ(saved.at("BG Scale Mode"), "Stretch");
    EXPECT_EQ(saved.at("Auto Background"), false);
    EXPECT_EQ(saved.at("Anim Type"), "Spin");
    const host::Image direct = render("direct.png", {"--preset", Path("look.txt"), "--set", "BG X=30", "--set",
                                                     "Animation=on", "--set", "Anim Type=Spin", "--time", "1.5"});
    EXPECT_EQ(render("loaded.png", {"--preset", Path("saved.json"), "--time", "1.5"}).rgba, direct.rgba);

    // Saved along with a render: both appear.
    ASSERT_EQ(RunTool({"-i", Path("picture.png"), "--set", "BG Blur=20", "--save-preset", Path("with.json"), "-o",
                       Path("with.png")}).exitCode, 0);
    EXPECT_TRUE(fs::exists(Path("with.json")));
    EXPECT_TRUE(fs::exists(Path("with.png")));
}

// Pipes: a picture or a clip on standard input, a PNG or raw frames on standard output.
TEST_F(CliTest, StandardInputAndOutputFitIntoPipes) {
    const host::Image picture = MakePicture(96, 54);
    ASSERT_TRUE(WritePng(Path("picture.png"), picture));
    ASSERT_EQ(RunTool({"-i", Path("picture.png"), "-o", Path("file.png")}).exitCode, 0);
    const std::optional<host::Image> byFile = ReadPng(Path("file.png"));
    ASSERT_TRUE(byFile);

    RunOptions piped;
    piped.stdinData = ReadFile(Path("picture.png"));
    const ToolRun png = RunTool({"-i", "-", "-o", "-"}, piped);
    ASSERT_EQ(png.exitCode, 0) << png.err;
    EXPECT_EQ(png.out.substr(0, 8), "\x89PNG\r\n\x1a\n");
    WriteText(work / "piped.png", png.out);
    const std::optional<host::Image> byPipe = ReadPng(Path("piped.png"));
    ASSERT_TRUE(byPipe);
    EXPECT_EQ(byPipe->rgba, byFile->rgba);

    const ToolRun raw = RunTool({"-i", "-", "-o", "-", "--frames", "3", "--size", "64x36"}, piped);
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    ASSERT_EQ(raw.out.size(), 3u * 64 * 36 * 4);
    ASSERT_EQ(RunTool({"-i", Path("picture.png"), "--size", "64x36", "-o", Path("small.png")}).exitCode, 0);
    const std::optional<host::Image> small = ReadPng(Path("small.png"));
    ASSERT_TRUE(small);
    const std::string firstFrame = raw.out.substr(0, small->rgba.size());
    EXPECT_TRUE(std::equal(firstFrame.begin(), firstFrame.end(), small->rgba.begin(),
                           [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
        << "raw frames are straight RGBA, rows top-down, as in the PNG";

    // A clip on standard input: kept in a temporary file while it renders, and rendered as the
    // same clip from its file is, sound and all; nothing is left in the temporary folder.
    const fs::path temporary = root / "tmp";
    fs::create_directories(temporary);
    MakeClip(work / "clip.mp4", "64x36", 0.2, true);
    RunOptions clipPiped;
    clipPiped.stdinData = ReadFile(work / "clip.mp4");
    clipPiped.temporaryFolder = temporary.string();
    const ToolRun clip = RunTool({"-i", "-", "-o", Path("piped/f-%d.png")}, clipPiped);
    ASSERT_EQ(clip.exitCode, 0) << clip.err;
    ASSERT_EQ(RunTool({"-i", Path("clip.mp4"), "-o", Path("file/f-%d.png")}).exitCode, 0);
    EXPECT_EQ(Listing(work / "piped"), Listing(work / "file"));
    EXPECT_EQ(Listing(work / "piped").size(), 6u);
    for (const std::string& name : Listing(work / "file")) {
        EXPECT_TRUE(ReadFile(work / "piped" / name) == ReadFile(work / "file" / name)) << name;
    }
    const ToolRun withSound = RunTool({"-i", "-", "-o", Path("piped.mp4")}, clipPiped);
    ASSERT_EQ(withSound.exitCode, 0) << withSound.err;
    EXPECT_EQ(ShellOutput("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " +
                          ShellQuoted(Path("piped.mp4"))), "video\naudio\n");
    EXPECT_TRUE(fs::is_empty(temporary));

    // Neither a stop nor a failure leaves anything there, and the messages say "standard input".
    MakeClip(work / "long.mp4", "640x360", 4.0);
    RunOptions stopped = clipPiped;
    stopped.stdinData = ReadFile(work / "long.mp4");
    stopped.signalWhen = [&](pid_t) { return TemporaryBytesIn(work); };
    const ToolRun stop = RunTool({"-i", "-", "--size", "1280x720", "-o", Path("stopped.mp4")}, stopped);
    EXPECT_EQ(stop.signal, SIGINT) << stop.err;
    EXPECT_FALSE(fs::exists(Path("stopped.mp4")));
    RunOptions garbage = clipPiped;
    garbage.stdinData = std::string(5000, 'x');
    const ToolRun damaged = RunTool({"-i", "-", "-o", Path("damaged.png")}, garbage);
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_EQ(Lines(damaged.err).size(), 1u) << damaged.err;
    EXPECT_TRUE(Contains(damaged.err, "cannot read standard input: ")) << damaged.err;
    EXPECT_FALSE(Contains(damaged.err, "/proc/")) << damaged.err;
    EXPECT_TRUE(fs::is_empty(temporary));
}

// cmake --install puts the tool and the plugin where the installed tool finds it.
TEST_F(CliTest, InstalledToolFindsItsPlugin) {
    const fs::path prefix = root / "prefix";
    const std::string install = ShellQuoted(CORVANE_CMAKE_COMMAND) + " --install " + ShellQuoted(CORVANE_BINARY_DIR) +
                                " --prefix " + ShellQuoted(prefix.string()) + " >/dev/null";
    ASSERT_EQ(Shell(install), 0) << install;
    const fs::path tool = prefix / "bin" / "corvane-render";
    ASSERT_TRUE(fs::exists(tool));
    ASSERT_TRUE(fs::exists(prefix / "lib" / "corvane-backdrop" / "CorvaneBackdrop.so"));

    const std::string run = "cd " + ShellQuoted(work.string()) + " && " + ShellQuoted(tool.string()) +
                            " --size 64x36 -o installed.png 2>/dev/null && " + ShellQuoted(tool.string()) + " --version";
    const std::string version = ShellOutput(run);
    EXPECT_TRUE(fs::exists(work / "installed.png")) << version;
    EXPECT_TRUE(Contains(version, (prefix / "lib" / "corvane-backdrop").string())) << version;
}

// --- The README's examples -------------------------------------------------------------------------

// Shell words of one command line (quotes, backslashes), up to a comment; redirections and pipes
// come out as words of their own.
std::vector<std::string> ShellWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote) {
            if (c == quote) {
                quote = 0;
            } else if (c == '\\' && quote == '"' && i + 1 < line.size()) {
                word += line[++i];
            } else {
                word += c;
            }
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            inWord = true;
        } else if (c == '#' && !inWord) {
            break;
        } else if (c == ' ' || c == '\t' || c == '|' || c == '<' || c == '>') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
            if (c != ' ' && c != '\t') words.push_back(std::string(1, c));
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// The commands of the fenced sh block under the tool's heading, continuation lines joined.
std::vector<std::string> ReadmeCommands(std::string& problem) {
    std::ifstream readme(std::string(CORVANE_SOURCE_DIR) + "/README.md");
    if (!readme) {
        problem = "no README.md";
        return {};
    }
    std::vector<std::string> commands;
    enum { Before, Heading, Block } state = Before;
    std::string pending;
    for (std::string line; std::getline(readme, line);) {
        if (state == Before) {
            if (line == "## Command-line renderer") state = Heading;
        } else if (state == Heading) {
            if (line.rfind("## ", 0) == 0) break;
            if (line == "```sh") state = Block;
        } else {
            if (line.rfind("```", 0) == 0) return commands;
            pending += line;
            if (!pending.empty() && pending.back() == '\\') {
                pending.pop_back();
                continue;
            }
            if (pending.find_first_not_of(" \t") != std::string::npos) commands.push_back(pending);
            pending.clear();
        }
    }
    problem = "no ```sh block under \"## Command-line renderer\" in README.md";
    return {};
}

// The inputs an example names, made before it runs: pictures and clips from ffmpeg's test
// sources (a name with "portrait" in it stands up; clips of three frames, with sound), numbered
// image sequences, folders of media, presets.
void MakeExampleInput(const fs::path& folder, const std::string& name, bool isPreset) {
    if (name == "-") return;
    const fs::path path = folder / name;
    const std::string extension = corvanecli::ExtensionOf(name);
    const bool portrait = Contains(name, "portrait");
    fs::create_directories(path.parent_path());
    if (isPreset) {
        WriteText(path, extension == "json" ? "{\"BG Blur\": 40, \"BG Scale Mode\": \"Contain\"}\n"
                                            : "BG Blur=40\nBG Scale Mode=Contain\n");
    } else if (corvanecli::IsFramePattern(name)) {
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(WritePng(corvanecli::FrameFileName(path.string(), i), MakePicture(160, 90)));
    } else if (extension == "png" || extension == "bmp" || extension == "tga") {
        ASSERT_TRUE(WritePng(path, MakePicture(portrait ? 360 : 640, portrait ? 640 : 360)));
    } else if (extension == "jpg" || extension == "jpeg") {
        MakeTestPicture(path, portrait ? "360x640" : "640x480");
    } else if (extension.empty() || name.back() == '/') {
        fs::create_directories(path);
        ASSERT_TRUE(WritePng(path / "still.png", MakePicture(320, 180)));
        MakeClip(path / "moving.mp4", "320x180", 0.1);
    } else {
        MakeClip(path, portrait ? "360x640" : "640x360", 0.1, true);
    }
}

// Every command of the README's block, as printed, in an empty folder of its own that holds only
// the inputs it names: it must succeed and write what it names.
TEST_F(CliTest, ReadmeExamplesRunWordForWord) {
    std::string problem;
    const std::vector<std::string> commands = ReadmeCommands(problem);
    ASSERT_FALSE(commands.empty()) << problem;

    // `corvane-render` on PATH is the built tool.
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    fs::create_symlink(kTool, bin / "corvane-render");
    const fs::path standardInput = root / "stdin.png";
    ASSERT_TRUE(WritePng(standardInput, MakePicture(320, 180)));

    int number = 0;
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const std::vector<std::string> words = ShellWords(command);
        ASSERT_FALSE(words.empty());
        ASSERT_EQ(words[0], "corvane-render") << "every line of the block is a corvane-render command";

        const fs::path folder = work / ("example-" + std::to_string(number++));
        fs::create_directories(folder);
        std::vector<std::string> outputs;
        bool toStandardOutput = false;
        for (size_t i = 1; i + 1 < words.size(); ++i) {
            const std::string& flag = words[i];
            const std::string& value = words[i + 1];
            if (flag == "-i" || flag == "--input" || flag == "<") MakeExampleInput(folder, value, false);
            if (flag == "--preset") MakeExampleInput(folder, value, true);
            if (flag == "-o" || flag == "--output" || flag == "--contact-sheet" || flag == "--save-preset" ||
                flag == ">") {
                if (value == "-") {
                    toStandardOutput = true;
                } else {
                    outputs.push_back(value);
                }
            }
        }
        const fs::path script = root / ("example-" + std::to_string(number) + ".sh");
        const fs::path out = root / "example.out", err = root / "example.err";
        WriteText(script, command + "\n");
        const int status = Shell("cd " + ShellQuoted(folder.string()) + " && PATH=" + ShellQuoted(bin.string()) +
                                 ":\"$PATH\" bash " + ShellQuoted(script.string()) + " <" + ShellQuoted(standardInput.string()) +
                                 " >" + ShellQuoted(out.string()) + " 2>" + ShellQuoted(err.string()));
        EXPECT_EQ(status, 0) << ReadFile(err);
        if (std::find(words.begin(), words.end(), ">") != words.end()) toStandardOutput = false;  // went to a file
        if (toStandardOutput) {
            EXPECT_FALSE(ReadFile(out).empty());
        }
        for (const std::string& output : outputs) {
            const fs::path path = folder / output;
            if (corvanecli::IsFramePattern(output)) {
                EXPECT_TRUE(fs::exists(corvanecli::FrameFileName(path.string(), 0))) << output;
            } else if (output.back() == '/' || fs::is_directory(path)) {
                EXPECT_TRUE(fs::is_directory(path) && !fs::is_empty(path)) << output;
            } else {
                EXPECT_TRUE(fs::is_regular_file(path) && fs::file_size(path) > 0) << output;
            }
        }
    }
}

}  // namespace
