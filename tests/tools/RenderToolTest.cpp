// corvane-render run as a subprocess, the way people use it. Its pictures are compared with what
// the headless host renders in this process from the same picture and settings; its failures
// must come as one line, with the documented exit code, and leave no file behind.

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "host/Frame.h"
#include "host/Plugin.h"
#include "support/PluginPaths.h"
#include "tools/ToolSupport.h"
#include "tools/common/sources/SamplePicture.h"

namespace {

using namespace tooltest;

// Drives the renderer's command line through a fixture that first puts a known PNG in the work
// directory, then checks exit codes, captured output and the files left behind. Most tests walk a
// table of cases: a row's arguments go to Run, and its result is compared with a picture rendered
// here, with a second run of the tool or with fixed text. Cases of one test share a directory, so
// they either overwrite the same output name, clear up after themselves or prove that nothing was
// added. Exit codes are asserted before outputs are read, so a failed run shows its error text
// instead of a missing picture.
constexpr int kMaxStep = 1;  // GL rounding may differ by one 8-bit step between two renderings

// 200x150 with transparent left columns, an opaque patterned middle and a half-transparent band
// on the right, so that detection, fitting and un-premultiplying all matter.
host::Image MakeTestPicture() {
    // Colour is written without regard to alpha, so the picture is straight RGBA: the columns left
    // of 40 keep their gradient and checks under alpha 0, and a rendering that let them through
    // would show. Integer division keeps the gradients below 255: at x = 199 red is 199 * 255 /
    // 200 = 253.
    host::Image picture(200, 150);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            uint8_t* p = picture.Pixel(x, y);
            p[0] = static_cast<uint8_t>(x * 255 / picture.width);
            p[1] = static_cast<uint8_t>(y * 255 / picture.height);
            // Checks of 10 pixels: at (45, 5) the cell sum 4 + 0 is even and gives 40, at (55, 5)
            // it is 5 and gives 230.
            p[2] = ((x / 10 + y / 10) % 2) ? 230 : 40;
            p[3] = x < 40 ? 0 : (x >= 170 ? 128 : 255);
        }
    }
    return picture;
}

class RenderToolTest : public ToolTest {
protected:
    // The base SetUp runs first because Path comes from the base class. A failed ASSERT here keeps
    // the test body from running, so no test starts without its input.
    void SetUp() override {
        ToolTest::SetUp();
        ASSERT_TRUE(WritePng(Path("input.png"), testPicture));
    }
    // With no `path` the option stays unset; the missing-ffmpeg case is the one that passes a PATH
    // of its own.
    ToolRun Run(const std::vector<std::string>& arguments, const std::optional<std::string>& path = std::nullopt) {
        RunOptions options;
        options.path = path;
        return RunTool(arguments, options);
    }
    // Built with the fixture, before SetUp writes it out. Googletest makes a new fixture for each
    // test, so the picture in memory and input.png have the same pixels.
    const host::Image testPicture = MakeTestPicture();
};

// --- Stills match the host's rendering --------------------------------------------------------

// Without --size the canvas is the picture itself, so the tool's still must equal one frame of
// the picture through the host library.
struct StillCase {
    const char* name;
    bool builtInSample;  // no --input
    int textureWidth, textureHeight;  // 0 for no --texture-size
    // Kept in step with `toolSettings` by hand: the host takes numbers where the tool may take
    // names, so 2.0f here pairs with "Contain" there. A change to one list alone makes the two
    // renderings differ.
    std::vector<HostSetting> settings;
    std::vector<std::string> toolSettings;  // the same settings as the tool takes them
};

TEST_F(RenderToolTest, StillMatchesHostRendering) {
    const StillCase cases[] = {
        {"built-in sample, defaults", true, 0, 0, {}, {}},
        {"test picture, defaults", false, 0, 0, {}, {}},
        {"contain without auto background", false, 0, 0,
         {{"BG Scale Mode", 2.0f}, {"Auto Background", 0.0f}},
         {"BG Scale Mode=Contain", "Auto Background=off"}},
        {"sharp moved backdrop in a larger texture", false, 256, 200,
         {{"BG Blur", 0.0f}, {"BG X", 40.0f}, {"BG Y", -25.0f}},
         {"BG Blur=0", "BG X=40", "BG Y=-25"}},
        {"stretched, zoomed, half opacity", false, 0, 0,
         {{"BG Scale Mode", 1.0f}, {"BG Scale", 150.0f}, {"BG Opacity", 50.0f}},
         {"BG Scale Mode=1", "BG Scale=150", "BG Opacity=50"}},
    };
    for (const StillCase& c : cases) {
        SCOPED_TRACE(c.name);
        const host::Image picture = c.builtInSample ? corvanecli::MakeSamplePicture() : testPicture;
        std::vector<std::string> arguments = {"-o", Path("still.png")};
        // Leaving out -i makes the tool use its own sample, which MakeSamplePicture rebuilds here
        // for the expected side.
        if (!c.builtInSample) arguments.insert(arguments.end(), {"-i", Path("input.png")});
        // The width alone decides whether the flag is passed; 256 and 200 become "256x200". The
        // host rendering below gets the same two numbers, zeros included.
        if (c.textureWidth) {
            arguments.insert(arguments.end(), {"--texture-size", std::to_string(c.textureWidth) + "x" +
                                                                     std::to_string(c.textureHeight)});
        }
        for (const std::string& s : c.toolSettings) arguments.insert(arguments.end(), {"--set", s});

        const ToolRun run = Run(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::optional<host::Image> written = ReadPng(Path("still.png"));
        ASSERT_TRUE(written);
        const host::Image expected = RenderInHost(picture, c.settings, c.textureWidth, c.textureHeight);
        // The still keeps the picture's size even with a larger texture: 200x150 out of a 256x200
        // one. Checking this first reports a wrong canvas as such, not as a pixel difference.
        ASSERT_EQ(written->width, picture.width);
        ASSERT_EQ(written->height, picture.height);
        EXPECT_LE(MaxDifference(*written, expected), kMaxStep);
    }
}

// --- Ways of naming a value -------------------------------------------------------------------

TEST_F(RenderToolTest, ValueByNameEqualsValueByNumber) {
    // The second row also covers lower case and spaces around the equals sign.
    const struct {
        const char* byName;
        const char* byNumber;
    } cases[] = {
        {"BG Scale Mode=Contain", "BG Scale Mode=2"},
        {"bg scale mode = stretch", "BG Scale Mode=1"},
        {"Auto Background=off", "Auto Background=0"},
        {"Auto Background=false", "Auto Background=0"},
    };
    // A baseline without settings. If the tool ignored both spellings, the two pictures would
    // still be equal, and only the comparison with this one would reveal it.
    ASSERT_EQ(Run({"-i", Path("input.png"), "-o", Path("default.png")}).exitCode, 0);
    const std::optional<host::Image> defaults = ReadPng(Path("default.png"));
    ASSERT_TRUE(defaults);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.byName);
        const ToolRun named = Run({"-i", Path("input.png"), "-o", Path("named.png"), "--set", c.byName});
        const ToolRun numbered = Run({"-i", Path("input.png"), "-o", Path("numbered.png"), "--set", c.byNumber});
        ASSERT_EQ(named.exitCode, 0) << named.err;
        ASSERT_EQ(numbered.exitCode, 0) << numbered.err;
        const std::optional<host::Image> a = ReadPng(Path("named.png")), b = ReadPng(Path("numbered.png"));
        ASSERT_TRUE(a && b);
        // Exact equality, without kMaxStep: both pictures come from the same tool with what should
        // be the same value.
        EXPECT_EQ(a->rgba, b->rgba);
        EXPECT_NE(a->rgba, defaults->rgba) << "the setting did not change the picture";
    }
}

// --- Failures ---------------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    std::vector<std::string> arguments;  // "@/" stands for the work directory, here and in `message`
    // In the table, 2 goes with arguments the tool rejects, 1 with a picture or plugin it cannot
    // use, and 75 with a missing program.
    int exitCode;
    const char* message;  // part of the one error line
    std::optional<std::string> path = std::nullopt;  // PATH for the tool
};

TEST_F(RenderToolTest, BadInputFailsInOneLineAndLeavesNoFile) {
    const std::string input = "@/input.png", output = "@/out.png";
    const FailureCase cases[] = {
        {"missing picture", {"-i", "@/missing.png", "-o", output}, 1, "cannot read @/missing.png"},
        {"unreadable picture", {"-i", "@/garbage.png", "-o", output}, 1, "cannot read @/garbage.png"},
        {"unknown parameter", {"-i", input, "-o", output, "--set", "BG Blurr=10"}, 2, "unknown parameter 'BG Blurr'"},
        {"unknown element", {"-i", input, "-o", output, "--set", "BG Scale Mode=Fill"}, 2, "unknown element 'Fill'"},
        {"value not a number", {"-i", input, "-o", output, "--set", "BG Blur=lots"}, 2, "not a number"},
        {"setting without a value", {"-i", input, "-o", output, "--set", "BG Blur"}, 2, "NAME=VALUE"},
        {"empty size", {"-i", input, "-o", output, "--size", "0x100"}, 2, "--size 0x100"},
        {"size beyond GL limits", {"-i", input, "-o", output, "--size", "60000x8"}, 2, "beyond the GL limit"},
        {"texture smaller than the output", {"-i", input, "-o", output, "--texture-size", "100x100"}, 2,
         "smaller than the output"},
        {"texture beyond GL limits", {"-i", input, "-o", output, "--texture-size", "60000x200"}, 2,
         "beyond the GL texture limit"},
        {"plugin that does not load", {"-i", input, "-o", output, "--plugin", "@/garbage.png"}, 1,
         "cannot load plugin"},
        {"plugin that refuses instantiation", {"-i", input, "-o", output, "--plugin", testsupport::kFaultyPluginPath},
         1, "refused to make an instance"},
        {"unknown flag", {"-o", output, "--blur", "3"}, 2, "--blur"},
        {"still not PNG", {"-i", input, "-o", "@/out.jpg"}, 2, "cannot tell what to write"},
        {"clip into a still", {"-i", input, "-o", output, "--frames", "2"}, 2, "numbered PNGs"},
        // The machine's failure: another machine may have it.
        {"ffmpeg missing", {"-i", input, "-o", "@/clip.mp4", "--frames", "2"}, 75, "ffmpeg", "@/no-programs"},
    };
    // Serves two cases: as a picture that does not decode and as a plugin that does not load.
    std::ofstream(Path("garbage.png")) << "not a picture";
    fs::create_directory(work / "d0");
    // Stays empty, so a PATH pointing here finds no ffmpeg even on a machine that has it.
    fs::create_directory(work / "no-programs");
    // Taken after the setup files exist and never refreshed, so a file left by one case also fails
    // the cases after it.
    const std::set<std::string> before = Listing(work);

    auto expand = [&](std::string text) {
        for (size_t at = text.find("@/"); at != std::string::npos; at = text.find("@/", at)) {
            // Replaces only the "@" and keeps the slash as separator: with a work directory of
            // /tmp/w, "@/out.png" becomes "/tmp/w/out.png".
            text.replace(at, 1, work.string());
        }
        return text;
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments;
        for (const std::string& a : c.arguments) arguments.push_back(expand(a));
        const ToolRun run = Run(arguments, c.path ? std::optional<std::string>(expand(*c.path)) : std::nullopt);
        EXPECT_EQ(run.exitCode, c.exitCode);
        const std::vector<std::string> lines = Lines(run.err);
        // Must stop the test on failure, since lines[0] is read next and would not exist for empty
        // error output.
        ASSERT_EQ(lines.size(), 1u) << run.err;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(lines[0].rfind("corvane-render: error: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(expand(c.message)), std::string::npos) << lines[0];
        // Compares the whole listing, not just out.png, so it also covers the .jpg and .mp4
        // outputs and stray files under other names.
        EXPECT_EQ(Listing(work), before);
    }
}

// --- Listing and animation outputs ------------------------------------------------------------

TEST_F(RenderToolTest, ListParamsShowsEveryParameterAUserSets) {
    std::string error;
    const std::unique_ptr<host::Plugin> plugin = host::Plugin::Load(testsupport::kPluginPath, error);
    ASSERT_TRUE(plugin) << error;
    const auto parameters = plugin->DescribeParameters();
    // Pins the count: adding or removing a plugin parameter means changing this number too.
    ASSERT_EQ(parameters.size(), 16u);

    const ToolRun run = Run({"--list-params"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const auto& p : parameters) {
        const bool hostOnly = p.name[0] == '.';
        // Checks both directions: names starting with a dot must be absent, the others present.
        // The leading newline ties a name to the start of a line, so a mention inside another line
        // does not count, nor would a name on the very first line of output.
        EXPECT_EQ(run.out.find("\n" + p.name + " ") != std::string::npos, !hostOnly) << p.name;
    }
    // The order follows the numeric values: Stretch is 1 and Contain 2, as the tests above use
    // them.
    EXPECT_NE(run.out.find("one of: Cover, Stretch, Contain"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("100 to 300 %"), std::string::npos) << run.out;
}

TEST_F(RenderToolTest, AnimationWritesEveryFrameAndNothingElse) {
    const struct {
        const char* output;
        std::vector<std::string> expectedFiles;
        bool needsFfmpeg;
    } cases[] = {
        {"frame-%03d.png", {"frame-000.png", "frame-001.png", "frame-002.png"}, false},
        {"clip.gif", {"clip.gif"}, true},
        {"clip.mp4", {"clip.mp4"}, true},
    };
    // The shell returns nonzero when ffmpeg is not found, so one call tells whether the GIF and
    // MP4 cases can run.
    const bool haveFfmpeg = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        if (c.needsFfmpeg && !haveFfmpeg) continue;
        // Made anew for each case and removed at its end, apart from input.png, so the listing
        // holds only what this run wrote.
        const fs::path directory = work / "animation";
        fs::create_directory(directory);
        const ToolRun run = Run({"-i", Path("input.png"), "--size", "64x36", "--frames", "3", "--fps", "60", "--set",
                                 "Animation=on", "--set", "Anim Type=Spin", "-o", (directory / c.output).string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // Three frames are numbered from 000 to 002. Comparing sets catches both a missing frame
        // and a leftover intermediate file.
        EXPECT_EQ(Listing(directory), std::set<std::string>(c.expectedFiles.begin(), c.expectedFiles.end()));
        for (const std::string& file : c.expectedFiles) {
            const std::string content = ReadFile(directory / file);
            // The length test comes first because size() is unsigned and the subtraction would
            // wrap for a name shorter than four characters.
            if (file.size() > 4 && file.substr(file.size() - 4) == ".mp4") {
                // An MP4 is not decoded, only recognised: its first four bytes are a box size and
                // the next four the box type.
                EXPECT_EQ(content.substr(4, 4), "ftyp");
                continue;
            }
            const std::optional<host::Image> frame = ReadPng(directory / file);  // stb reads a GIF's first frame
            ASSERT_TRUE(frame) << file;
            EXPECT_EQ(frame->width, 64);
            EXPECT_EQ(frame->height, 36);
        }
        fs::remove_all(directory);
    }
    // Comes after the loop so that the PNG case has already run; skipping earlier would lose that
    // check.
    if (!haveFfmpeg) GTEST_SKIP() << "ffmpeg not installed: only the PNG sequence was checked";
}

TEST_F(RenderToolTest, ContactSheetIsOneOpaquePictureOfLabelledTiles) {
    const ToolRun run = Run({"--contact-sheet", Path("sheet.png"), "--size", "160x90"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(Path("sheet.png")), std::string::npos);
    const std::optional<host::Image> sheet = ReadPng(Path("sheet.png"));
    ASSERT_TRUE(sheet);
    // With 160x90 tiles the sheet must exceed 480x270, more than a bare three by three grid. Only
    // lower bounds are set, so the exact layout may change.
    EXPECT_GT(sheet->width, 3 * 160);
    EXPECT_GT(sheet->height, 3 * 90);
    // Starts at 3 and steps by 4 to visit just the alpha bytes; ASSERT stops at the first bad one
    // instead of reporting thousands.
    for (size_t i = 3; i < sheet->rgba.size(); i += 4) ASSERT_EQ(sheet->rgba[i], 255);
}

}  // namespace
