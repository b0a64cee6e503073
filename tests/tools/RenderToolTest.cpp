// corvane-render run as a subprocess, the way people use it. Its pictures are compared with what
// the headless host renders in this process from the same picture and settings; its failures
// must come as one line, with the documented exit code, and leave no file behind.

#include <fcntl.h>
#include <spawn.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/Frame.h"
#include "host/Plugin.h"
#include "support/PluginPaths.h"
#include "support/TestContext.h"
#include "tools/corvane-render/sources/SamplePicture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kTool = CORVANE_RENDER_TOOL;
constexpr int kMaxStep = 1;  // GL rounding may differ by one 8-bit step between two renderings

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// Straight-alpha RGBA, rows top-down, as in a file.
std::optional<host::Image> ReadPng(const fs::path& path) {
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = stbi_load(path.c_str(), &w, &h, &channels, 4);
    if (!pixels) return std::nullopt;
    host::Image image(w, h);
    std::copy(pixels, pixels + image.rgba.size(), image.rgba.begin());
    stbi_image_free(pixels);
    return image;
}

// 200x150 with transparent left columns, an opaque patterned middle and a half-transparent band
// on the right, so that detection, fitting and un-premultiplying all matter.
host::Image MakeTestPicture() {
    host::Image picture(200, 150);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            uint8_t* p = picture.Pixel(x, y);
            p[0] = static_cast<uint8_t>(x * 255 / picture.width);
            p[1] = static_cast<uint8_t>(y * 255 / picture.height);
            p[2] = ((x / 10 + y / 10) % 2) ? 230 : 40;
            p[3] = x < 40 ? 0 : (x >= 170 ? 128 : 255);
        }
    }
    return picture;
}

int MaxDifference(const host::Image& a, const host::Image& b) {
    int worst = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i) worst = std::max(worst, std::abs(a.rgba[i] - b.rgba[i]));
    return worst;
}

// Every file and directory under `root`, relative to it.
std::set<std::string> Listing(const fs::path& root) {
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) entries.insert(fs::relative(entry.path(), root));
    return entries;
}

struct HostSetting {
    std::string name;
    float value;
};

class ToolTest : public testsupport::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        char pattern[] = "/tmp/tool_tests-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        work = root / "work";
        fs::create_directory(work);
        ASSERT_EQ(stbi_write_png(Path("input.png").c_str(), testPicture.width, testPicture.height, 4,
                                 testPicture.rgba.data(), testPicture.width * 4),
                  1);
    }
    void TearDown() override { fs::remove_all(root); }

    std::string Path(const std::string& name) const { return (work / name).string(); }

    // Runs the tool with its output streams in files outside the work directory. `path`
    // replaces the PATH variable when given.
    ToolRun Run(const std::vector<std::string>& arguments, const std::optional<std::string>& path = std::nullopt) {
        const std::string outFile = (root / "stdout").string(), errFile = (root / "stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        std::vector<std::string> argv = {kTool};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> argvPointers;
        for (std::string& a : argv) argvPointers.push_back(a.data());
        argvPointers.push_back(nullptr);

        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            if (!path || std::string(*e).rfind("PATH=", 0) != 0) environment.push_back(*e);
        }
        if (path) environment.push_back("PATH=" + *path);
        std::vector<char*> environmentPointers;
        for (std::string& e : environment) environmentPointers.push_back(e.data());
        environmentPointers.push_back(nullptr);

        ToolRun run;
        pid_t child = -1;
        const int spawned =
            posix_spawn(&child, kTool, &actions, nullptr, argvPointers.data(), environmentPointers.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << kTool;
            return run;
        }
        int status = 0;
        waitpid(child, &status, 0);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = ReadFile(outFile);
        run.err = ReadFile(errFile);
        return run;
    }

    // The same frame through the host library in this process: upload premultiplied, render one
    // frame at the output size, read back and un-premultiply. Rows top-down, like the PNG.
    host::Image RenderInHost(const host::Image& straightTopDown, int width, int height, int textureWidth,
                             int textureHeight, const std::vector<HostSetting>& settings) {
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
            host::Texture texture(host::Premultiply(host::FlipRows(straightTopDown)), textureWidth, textureHeight);
            host::RenderTarget target(width, height);
            const ffgl::FFGLViewportStruct viewport{0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
            std::unique_ptr<host::Instance> instance = plugin->Instantiate(viewport);
            if (!instance) {
                ADD_FAILURE() << "instantiation failed";
                return {};
            }
            for (const HostSetting& setting : settings) {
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
            result = host::FlipRows(host::Unpremultiply(target.Read()));
        }
        plugin->Deinitialise();
        return result;
    }

    fs::path root;  // holds the work directory and the captured output streams
    fs::path work;  // the tool's input and output files
    const host::Image testPicture = MakeTestPicture();
};

// --- Stills match the host's rendering --------------------------------------------------------

struct StillCase {
    const char* name;
    bool builtInSample;  // no --input
    int width, height;   // output size; 0 for the picture's size (no --size)
    int textureWidth, textureHeight;  // 0 for no --texture-size
    std::vector<HostSetting> settings;
    std::vector<std::string> toolSettings;  // the same settings as the tool takes them
};

TEST_F(ToolTest, StillMatchesHostRendering) {
    const StillCase cases[] = {
        {"built-in sample, defaults", true, 0, 0, 0, 0, {}, {}},
        {"test picture, defaults", false, 0, 0, 0, 0, {}, {}},
        {"contain without auto background, other output size", false, 320, 200, 0, 0,
         {{"BG Scale Mode", 2.0f}, {"Auto Background", 0.0f}},
         {"BG Scale Mode=Contain", "Auto Background=off"}},
        {"sharp moved backdrop in a larger texture", false, 0, 0, 256, 200,
         {{"BG Blur", 0.0f}, {"BG X", 40.0f}, {"BG Y", -25.0f}},
         {"BG Blur=0", "BG X=40", "BG Y=-25"}},
        {"stretched, zoomed, half opacity", false, 240, 135, 0, 0,
         {{"BG Scale Mode", 1.0f}, {"BG Scale", 150.0f}, {"BG Opacity", 50.0f}},
         {"BG Scale Mode=1", "BG Scale=150", "BG Opacity=50"}},
    };
    for (const StillCase& c : cases) {
        SCOPED_TRACE(c.name);
        const host::Image picture = c.builtInSample ? corvanecli::MakeSamplePicture() : testPicture;
        std::vector<std::string> arguments = {"-o", Path("still.png")};
        if (!c.builtInSample) arguments.insert(arguments.end(), {"-i", Path("input.png")});
        if (c.width) {
            arguments.insert(arguments.end(), {"--size", std::to_string(c.width) + "x" + std::to_string(c.height)});
        }
        if (c.textureWidth) {
            arguments.insert(arguments.end(), {"--texture-size", std::to_string(c.textureWidth) + "x" +
                                                                     std::to_string(c.textureHeight)});
        }
        for (const std::string& s : c.toolSettings) arguments.insert(arguments.end(), {"--set", s});

        const ToolRun run = Run(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::optional<host::Image> written = ReadPng(Path("still.png"));
        ASSERT_TRUE(written);

        const int width = c.width ? c.width : picture.width, height = c.width ? c.height : picture.height;
        const host::Image expected = RenderInHost(picture, width, height, c.textureWidth, c.textureHeight, c.settings);
        ASSERT_EQ(written->width, width);
        ASSERT_EQ(written->height, height);
        EXPECT_LE(MaxDifference(*written, expected), kMaxStep);
    }
}

// --- Ways of naming a value -------------------------------------------------------------------

TEST_F(ToolTest, ValueByNameEqualsValueByNumber) {
    const struct {
        const char* byName;
        const char* byNumber;
    } cases[] = {
        {"BG Scale Mode=Contain", "BG Scale Mode=2"},
        {"bg scale mode = stretch", "BG Scale Mode=1"},
        {"Auto Background=off", "Auto Background=0"},
        {"Auto Background=false", "Auto Background=0"},
    };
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
        EXPECT_EQ(a->rgba, b->rgba);
        EXPECT_NE(a->rgba, defaults->rgba) << "the setting did not change the picture";
    }
}

// --- Failures ---------------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    std::vector<std::string> arguments;  // "@/" stands for the work directory, here and in `message`
    int exitCode;
    const char* message;  // part of the one error line
    std::optional<std::string> path = std::nullopt;  // PATH for the tool
};

TEST_F(ToolTest, BadInputFailsInOneLineAndLeavesNoFile) {
    const std::string input = "@/input.png", output = "@/out.png";
    const FailureCase cases[] = {
        {"missing picture", {"-i", "@/missing.png", "-o", output}, 1, "cannot read @/missing.png"},
        {"unreadable picture", {"-i", "@/garbage.png", "-o", output}, 1, "cannot read @/garbage.png"},
        {"unknown parameter", {"-i", input, "-o", output, "--set", "BG Blurr=10"}, 2, "unknown parameter 'BG Blurr'"},
        {"unknown element", {"-i", input, "-o", output, "--set", "BG Scale Mode=Fill"}, 2, "unknown element 'Fill'"},
        {"value not a number", {"-i", input, "-o", output, "--set", "BG Blur=lots"}, 2, "not a number"},
        {"setting without a value", {"-i", input, "-o", output, "--set", "BG Blur"}, 2, "NAME=VALUE"},
        {"empty size", {"-i", input, "-o", output, "--size", "0x100"}, 2, "--size 0x100"},
        {"size beyond GL limits", {"-i", input, "-o", output, "--size", "1000000x8"}, 2, "beyond the GL limit"},
        {"texture smaller than picture", {"-i", input, "-o", output, "--texture-size", "100x100"}, 2,
         "smaller than the picture"},
        {"texture beyond GL limits", {"-i", input, "-o", output, "--texture-size", "1000000x200"}, 2,
         "beyond the GL texture limit"},
        {"plugin that does not load", {"-i", input, "-o", output, "--plugin", "@/garbage.png"}, 1,
         "cannot load plugin"},
        {"plugin that refuses instantiation", {"-i", input, "-o", output, "--plugin", testsupport::kFaultyPluginPath},
         1, "refused to make an instance"},
        {"unknown flag", {"-o", output, "--blur", "3"}, 2, "--blur"},
        {"still not PNG", {"-i", input, "-o", "@/out.jpg"}, 2, "written as PNG"},
        {"sequence without a number", {"-i", input, "-o", output, "--frames", "2"}, 2, "numbered PNG pattern"},
        {"missing output directory", {"-i", input, "-o", "@/nowhere/out.png"}, 1, "cannot write"},
        {"ffmpeg missing", {"-i", input, "-o", "@/clip.mp4", "--frames", "2"}, 1, "ffmpeg", "@/no-programs"},
        // Frame 0 goes to d0/, frame 1 to the missing d1/: frame 0 must be removed again.
        {"later frame fails", {"-i", input, "-o", "@/d%d/frame.png", "--frames", "2", "--fps", "100"}, 1,
         "cannot write @/d1/frame.png"},
    };
    std::ofstream(Path("garbage.png")) << "not a picture";
    fs::create_directory(work / "d0");
    fs::create_directory(work / "no-programs");
    const std::set<std::string> before = Listing(work);

    auto expand = [&](std::string text) {
        for (size_t at = text.find("@/"); at != std::string::npos; at = text.find("@/", at)) {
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
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_EQ(lines[0].rfind("corvane-render: error: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(expand(c.message)), std::string::npos) << lines[0];
        EXPECT_EQ(Listing(work), before);
    }
}

// --- Listing and animation outputs ------------------------------------------------------------

TEST_F(ToolTest, ListParamsShowsEveryParameterAsTheHostSeesIt) {
    std::string error;
    const std::unique_ptr<host::Plugin> plugin = host::Plugin::Load(testsupport::kPluginPath, error);
    ASSERT_TRUE(plugin) << error;
    const auto parameters = plugin->DescribeParameters();
    ASSERT_EQ(parameters.size(), 16u);

    const ToolRun run = Run({"--list-params"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), parameters.size() + 1) << run.out;  // a header, then one line each
    for (const auto& p : parameters) {
        std::istringstream line(lines[p.index + 1]);
        uint32_t index = 0;
        line >> index;
        EXPECT_EQ(index, p.index);
        EXPECT_NE(lines[p.index + 1].find("  " + p.name + "  "), std::string::npos) << lines[p.index + 1];
    }
    EXPECT_NE(lines[8].find("Cover=0, Stretch=1, Contain=2"), std::string::npos) << lines[8];
    EXPECT_NE(lines[3].find("100 to 300"), std::string::npos) << lines[3];
}

TEST_F(ToolTest, AnimationWritesEveryFrameAndNothingElse) {
    const struct {
        const char* output;
        std::vector<std::string> expectedFiles;
        bool needsFfmpeg;
    } cases[] = {
        {"frame-%03d.png", {"frame-000.png", "frame-001.png", "frame-002.png"}, false},
        {"clip.gif", {"clip.gif"}, true},
        {"clip.mp4", {"clip.mp4"}, true},
    };
    const bool haveFfmpeg = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        if (c.needsFfmpeg && !haveFfmpeg) continue;
        const fs::path directory = work / "animation";
        fs::create_directory(directory);
        const ToolRun run = Run({"-i", Path("input.png"), "--size", "64x36", "--frames", "3", "--fps", "60", "--set",
                                 "Animation=on", "--set", "Anim Type=Spin", "-o", (directory / c.output).string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(Listing(directory), std::set<std::string>(c.expectedFiles.begin(), c.expectedFiles.end()));
        for (const std::string& file : c.expectedFiles) {
            const std::string content = ReadFile(directory / file);
            if (file.size() > 4 && file.substr(file.size() - 4) == ".mp4") {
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
    if (!haveFfmpeg) GTEST_SKIP() << "ffmpeg not installed: only the PNG sequence was checked";
}

TEST_F(ToolTest, ContactSheetIsOneOpaquePictureOfLabelledTiles) {
    const ToolRun run = Run({"--contact-sheet", Path("sheet.png"), "--size", "160x90"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(Path("sheet.png")), std::string::npos);
    const std::optional<host::Image> sheet = ReadPng(Path("sheet.png"));
    ASSERT_TRUE(sheet);
    EXPECT_GT(sheet->width, 3 * 160);
    EXPECT_GT(sheet->height, 3 * 90);
    for (size_t i = 3; i < sheet->rgba.size(); i += 4) ASSERT_EQ(sheet->rgba[i], 255);
}

}  // namespace
