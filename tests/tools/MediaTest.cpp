// corvane-render on real media, run as a subprocess: placement against an independent model of
// the placed canvas, clips against ffmpeg's own conversion and ffprobe's description, effect time
// that does not depend on the machine, alpha through the containers that keep it, EXIF
// orientation, burned-in bars, and bad media and stop signals that must leave nothing behind.
//
// Every piece of material is made here by ffmpeg's lavfi sources or in memory, a few frames at a
// few dozen pixels, so that the whole program stays quick.

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/Frame.h"
#include "tools/MediaSupport.h"
#include "tools/ToolSupport.h"

namespace {

using namespace tooltest;
using Json = nlohmann::json;

constexpr int kMaxStep = 1;         // two renderings of the same canvas through GL
constexpr int kConversionStep = 2;  // the tool's YUV to RGB against ffmpeg's own: 2/255 at most

// --- Helpers -------------------------------------------------------------------------------------

// Deterministic noise, so that a pixel moved by one place or a point sample where an average
// belongs shows at once.
class Noise {
public:
    explicit Noise(uint32_t seed) : state(seed) {}
    uint8_t Next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<uint8_t>(state >> 24);
    }

private:
    uint32_t state;
};

class MediaTest : public ToolTest {
protected:
    ToolRun Run(const std::vector<std::string>& arguments, RunOptions options = {}) {
        return RunTool(arguments, options);
    }
    // Runs the tool; success when it succeeded.
    ::testing::AssertionResult RunOk(const std::vector<std::string>& arguments) {
        const ToolRun run = Run(arguments);
        if (run.exitCode == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "exit status " << run.exitCode << ": " << run.err;
    }
    host::Image Png(const std::string& name) {
        std::optional<host::Image> picture = ReadPng(Path(name));
        EXPECT_TRUE(picture) << name;
        return picture ? *picture : host::Image();
    }
};

// --- 1. Placement by each fit against a model of the placed canvas ------------------------------
//
// The model works in premultiplied doubles and rounds half up once at the end, as exact
// integer arithmetic does. The scales are exact (halving, doubling or none), so the model is a
// 2x2 box average when halving and bilinear between pixel centres when doubling (the edge pixel
// repeated beyond the border), and every weight is a power of two: the model is exact, and a
// resampler with 14-bit weights gives the same canvas bit for bit. The host then renders that
// canvas; the only tolerance left is the one step two GL renderings of one canvas may differ by.

struct Premultiplied {
    int width = 0, height = 0;
    std::vector<std::array<double, 4>> pixels;
    Premultiplied(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, {0, 0, 0, 0}) {}
    std::array<double, 4>& At(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
    const std::array<double, 4>& At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Premultiplied PremultiplyExactly(const host::Image& straight) {
    Premultiplied out(straight.width, straight.height);
    for (int y = 0; y < straight.height; ++y) {
        for (int x = 0; x < straight.width; ++x) {
            const uint8_t* p = straight.Pixel(x, y);
            for (int c = 0; c < 3; ++c) out.At(x, y)[c] = std::lround(p[c] * p[3] / 255.0);
            out.At(x, y)[3] = p[3];
        }
    }
    return out;
}

// One axis scaled by 2, 1/2 or 1. `horizontal` picks the axis.
Premultiplied ScaleAxis(const Premultiplied& in, bool horizontal, int size) {
    const int inSize = horizontal ? in.width : in.height;
    Premultiplied out(horizontal ? size : in.width, horizontal ? in.height : size);
    const int lines = horizontal ? in.height : in.width;
    for (int line = 0; line < lines; ++line) {
        auto source = [&](int i) -> const std::array<double, 4>& {
            i = std::clamp(i, 0, inSize - 1);
            return horizontal ? in.At(i, line) : in.At(line, i);
        };
        for (int i = 0; i < size; ++i) {
            std::array<double, 4>& target = horizontal ? out.At(i, line) : out.At(line, i);
            for (int c = 0; c < 4; ++c) {
                if (size == inSize) {
                    target[c] = source(i)[c];
                } else if (size * 2 == inSize) {
                    target[c] = (source(2 * i)[c] + source(2 * i + 1)[c]) / 2.0;
                } else {
                    // Doubling: pixel i's centre lies at (i + 0.5) / 2 - 0.5 in the source.
                    const double at = (i + 0.5) / 2.0 - 0.5;
                    const int left = static_cast<int>(std::floor(at));
                    const double f = at - left;
                    target[c] = (1.0 - f) * source(left)[c] + f * source(left + 1)[c];
                }
            }
        }
    }
    return out;
}

// The canvas a host layer makes: the picture scaled to `placedWidth` x `placedHeight`, centred
// on a transparent canvas; straight alpha, rows top-down, ready for RenderInHost.
host::Image ModelCanvas(const host::Image& picture, int placedWidth, int placedHeight, int canvasWidth,
                        int canvasHeight) {
    const Premultiplied placed =
        ScaleAxis(ScaleAxis(PremultiplyExactly(picture), true, placedWidth), false, placedHeight);
    EXPECT_EQ((canvasWidth - placedWidth) % 2, 0) << "choose sizes that centre without a spare pixel";
    EXPECT_EQ((canvasHeight - placedHeight) % 2, 0) << "choose sizes that centre without a spare pixel";
    const int left = (canvasWidth - placedWidth) / 2, top = (canvasHeight - placedHeight) / 2;
    host::Image canvas(canvasWidth, canvasHeight);
    for (int y = 0; y < canvasHeight; ++y) {
        for (int x = 0; x < canvasWidth; ++x) {
            const int sx = x - left, sy = y - top;
            if (sx < 0 || sy < 0 || sx >= placedWidth || sy >= placedHeight) continue;
            for (int c = 0; c < 4; ++c) {
                canvas.Pixel(x, y)[c] = static_cast<uint8_t>(std::floor(placed.At(sx, sy)[c] + 0.5));
            }
        }
    }
    // Premultiplied to straight and back (in RenderInHost) is exact: the error of the first
    // rounding, scaled by alpha / 255, stays under half a step.
    return host::Unpremultiply(canvas);
}

TEST_F(MediaTest, PortraitPictureByEachFitEqualsHostRenderingOfTheModelCanvas) {
    // 64x128, noisy colours; the top rows partly transparent, so that colours must be mixed
    // premultiplied.
    host::Image portrait(64, 128);
    Noise noise(7);
    for (int y = 0; y < portrait.height; ++y) {
        for (int x = 0; x < portrait.width; ++x) {
            uint8_t* p = portrait.Pixel(x, y);
            p[0] = noise.Next();
            p[1] = noise.Next();
            p[2] = noise.Next();
            p[3] = y < 24 ? static_cast<uint8_t>((x * 37 + y * 11) % 256) : 255;
        }
    }
    ASSERT_TRUE(WritePng(Path("portrait.png"), portrait));

    // On a 128x64 canvas: contain halves it (32x64), cover doubles it (128x256, cut), stretch
    // doubles the width and halves the height, none keeps 64x128 (cut above and below).
    const struct {
        const char* fit;
        int placedWidth, placedHeight;
    } cases[] = {{"contain", 32, 64}, {"cover", 128, 256}, {"stretch", 128, 64}, {"none", 64, 128}};
    std::vector<std::vector<uint8_t>> outputs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fit);
        const ToolRun run =
            Run({"-i", Path("portrait.png"), "--size", "128x64", "--fit", c.fit, "-o", Path(std::string(c.fit) + ".png")});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const host::Image written = Png(std::string(c.fit) + ".png");
        ASSERT_EQ(written.width, 128);
        ASSERT_EQ(written.height, 64);
        const host::Image canvas = ModelCanvas(portrait, c.placedWidth, c.placedHeight, 128, 64);
        const host::Image expected = RenderInHost(canvas, {});
        EXPECT_LE(MaxDifference(written, expected), kMaxStep);
        outputs.push_back(written.rgba);
    }
    // Four different placements, not one picture four times.
    for (size_t a = 0; a < outputs.size(); ++a) {
        for (size_t b = a + 1; b < outputs.size(); ++b) EXPECT_NE(outputs[a], outputs[b]) << cases[a].fit << " " << cases[b].fit;
    }
}

// --- 2. A clip's picture area against ffmpeg's own conversion ---------------------------------
//
// A 96x128 portrait clip on a 192x128 canvas: contain places it at its own scale in the middle
// (x 48 to 143), so the picture area of the output holds the decoded frame itself. The frames go
// out as PNGs, so nothing lossy stands between the tool's conversion and the comparison.

TEST_F(MediaTest, ClipPictureAreaEqualsFfmpegConversion) {
    const struct {
        const char* name;
        const char* encode;  // how the clip is made from RGB
        const char* wrong;   // a conversion with another matrix or range: must differ
    } cases[] = {
        {"BT.709, limited range, tagged",
         "-vf scale=out_color_matrix=bt709:out_range=tv,format=yuv420p -colorspace bt709 -color_primaries bt709 "
         "-color_trc bt709 -color_range tv",
         "scale=in_color_matrix=bt601:in_range=tv"},
        {"untagged (BT.601 by default)", "-pix_fmt yuv420p", "scale=in_color_matrix=bt709:in_range=tv"},
        {"BT.709, full range, tagged",
         "-vf scale=out_color_matrix=bt709:out_range=full,format=yuv420p -colorspace bt709 -color_primaries bt709 "
         "-color_trc bt709 -color_range pc",
         "scale=in_color_matrix=bt709:in_range=tv"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = "clip" + std::to_string(index++);
        fs::create_directory(work / folder);
        const std::string clip = Path(folder + "/clip.mp4");
        ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=96x128:rate=10 -frames:v 9 " + std::string(c.encode) +
                           " -c:v libx264 -crf 16 " + ShellQuoted(clip)));
        const ToolRun run = Run({"-i", clip, "--size", "192x128", "-o", Path(folder + "/out-%d.png")});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ASSERT_TRUE(fs::exists(work / folder / "out-8.png")) << "all 9 frames";
        const host::Image output = Png(folder + "/out-4.png");  // the middle one of 9
        ASSERT_EQ(output.width, 192);
        ASSERT_EQ(output.height, 128);
        const host::Image area = Cut(output, 48, 0, 96, 128);

        // ffmpeg's own conversion of frames 4 and 5 to PNG, and of frame 4 with the other matrix
        // or range, in one run.
        ASSERT_TRUE(Ffmpeg("-i " + ShellQuoted(clip) + " -filter_complex " +
                           ShellQuoted("[0:v]select=between(n\\,4\\,5),split[own][other];[other]" + std::string(c.wrong) +
                                 "[wrong]") +
                           " -map '[own]' -fps_mode passthrough -pix_fmt rgba " + ShellQuoted(Path(folder + "/ffmpeg-%d.png")) +
                           " -map '[wrong]' -pix_fmt rgba -frames:v 1 " + ShellQuoted(Path(folder + "/wrong-%d.png"))));
        const host::Image reference = Png(folder + "/ffmpeg-1.png"), next = Png(folder + "/ffmpeg-2.png");
        const host::Image wrong = Png(folder + "/wrong-1.png");
        ASSERT_EQ(reference.width, 96);
        EXPECT_LE(MaxDifference(area, reference), kConversionStep);
        // The case has teeth: the other matrix or range would be far off, and the neighbouring
        // frame differs, so the tool's frame 4 is ffmpeg's frame 4.
        EXPECT_GT(MaxDifference(wrong, reference), 3 * kConversionStep);
        EXPECT_GT(MaxDifference(area, next), 3 * kConversionStep);
    }
}

// A numbered image sequence, in a folder whose name ffmpeg would take for a protocol and under
// names that start like an option: each picture, in order, renders as it does as a still. The
// sequence starts at 1, as ffmpeg finds it.
TEST_F(MediaTest, ImageSequenceRendersEachPictureInOrder) {
    fs::create_directory(work / "take:1");
    Noise noise(5);
    for (int k = 1; k <= 3; ++k) {
        host::Image picture(48, 54);
        for (size_t i = 0; i < picture.rgba.size(); ++i) picture.rgba[i] = i % 4 == 3 ? 255 : noise.Next();
        ASSERT_TRUE(WritePng(work / "take:1" / ("-p-000" + std::to_string(k) + ".png"), picture));
    }
    ASSERT_TRUE(RunOk({"-i", Path("take:1/-p-%04d.png"), "--size", "96x54", "-o", Path("out/f-%d.png")}));
    EXPECT_EQ(Listing(work / "out"), (std::set<std::string>{"f-0.png", "f-1.png", "f-2.png"}));
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const std::string still = "still-" + std::to_string(k) + ".png";
        ASSERT_TRUE(RunOk({"-i", Path("take:1/-p-000" + std::to_string(k + 1) + ".png"), "--size", "96x54", "-o",
                           Path(still)}));
        const host::Image frame = Png("out/f-" + std::to_string(k) + ".png");
        ASSERT_EQ(frame.width, 96);
        EXPECT_LE(MaxDifference(frame, Png(still)), kMaxStep);
        if (k > 0) {
            EXPECT_GT(MaxDifference(frame, Png("out/f-" + std::to_string(k - 1) + ".png")), 16);
        }
    }
}

// --- 3. Frames, rate, duration, audio and colour tags of video outputs --------------------------

// The hash of every audio packet's data, in order: equal lists mean the audio was copied
// unchanged. A framemd5 line is "stream, dts, pts, duration, size, hash[, side data...]".
std::vector<std::string> AudioPacketHashes(const std::string& path) {
    std::vector<std::string> hashes;
    for (const std::string& line :
         Lines(ShellOutput("ffmpeg -nostdin -v error -i " + ShellQuoted(path) + " -map 0:a:0 -c copy -f framemd5 -"))) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream stream(line);
        for (std::string field; std::getline(stream, field, ',');) fields.push_back(field);
        if (fields.size() < 6) continue;
        hashes.push_back(fields[5].substr(fields[5].find_first_not_of(' ')));
    }
    return hashes;
}

TEST_F(MediaTest, VideoOutputKeepsFramesRateDurationAndAudio) {
    // 9 frames at 29.97 fps and 0.3 s of AAC.
    const std::string input = Path("input.mp4");
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=72x128:rate=30000/1001 -f lavfi -i sine=sample_rate=48000 -t 0.3 "
                       "-c:v libx264 -pix_fmt yuv420p -c:a aac " + ShellQuoted(input)));
    const Json in = Probe(input);
    const Json& inVideo = Stream(in, "video");
    const Json& inAudio = Stream(in, "audio");
    const std::string frames = Field(inVideo, "nb_read_frames");
    ASSERT_EQ(frames, "9");
    ASSERT_EQ(Field(inVideo, "r_frame_rate"), "30000/1001");
    ASSERT_EQ(Field(inAudio, "codec_name"), "aac");
    const std::vector<std::string> inHashes = AudioPacketHashes(input);
    ASSERT_GT(inHashes.size(), 5u);

    const struct {
        const char* output;
        const char* size;
        const char* audioCodec;  // what the container holds
        bool copied;             // the same packets
        const char* colourSpace;  // the tag for this size
    } cases[] = {
        {"hd.mp4", "1280x720", "aac", true, "bt709"},
        {"small.mov", "128x72", "aac", true, "smpte170m"},
        {"small.webm", "128x72", "opus", false, "smpte170m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const ToolRun run = Run({"-i", input, "--size", c.size, "--encoder-speed", "ultrafast", "-o", Path(c.output)});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Json out = Probe(Path(c.output));
        const Json& video = Stream(out, "video");
        const Json& audio = Stream(out, "audio");
        EXPECT_EQ(Field(video, "nb_read_frames"), frames);
        EXPECT_EQ(Field(video, "avg_frame_rate"), Field(inVideo, "avg_frame_rate"));
        EXPECT_EQ(Field(video, "r_frame_rate"), Field(inVideo, "r_frame_rate"));
        EXPECT_EQ(std::to_string(video.value("width", 0)) + "x" + std::to_string(video.value("height", 0)), c.size);
        // Matroska and WebM give no stream durations; the file's covers both streams.
        EXPECT_NEAR(Seconds(out["format"], "duration"), Seconds(in["format"], "duration"), 0.03);
        if (video.contains("duration")) {
            EXPECT_NEAR(Seconds(video, "duration"), Seconds(inVideo, "duration"), 0.001);
        }
        EXPECT_EQ(Field(audio, "codec_name"), c.audioCodec);
        EXPECT_EQ(Field(audio, "sample_rate"), Field(inAudio, "sample_rate"));
        EXPECT_EQ(Field(audio, "channels"), Field(inAudio, "channels"));
        if (c.copied) {
            EXPECT_EQ(AudioPacketHashes(Path(c.output)), inHashes);
            if (audio.contains("duration")) {
                EXPECT_NEAR(Seconds(audio, "duration"), Seconds(inAudio, "duration"), 0.001);
            }
        }
        EXPECT_EQ(Field(video, "color_space"), c.colourSpace);
        EXPECT_EQ(Field(video, "color_primaries"), c.colourSpace);
        EXPECT_EQ(Field(video, "color_transfer"), c.colourSpace);
        EXPECT_EQ(Field(video, "color_range"), "tv");
    }
}

// --- GIF: one palette for the whole clip, in memory that does not grow with it -----------------

// ffmpeg's own way to one palette for a whole clip: every frame waits in the graph for it.
constexpr const char* kOnePaletteGraph =
    "split[a][b];[a]palettegen=stats_mode=full[p];[b][p]paletteuse=dither=bayer:bayer_scale=4";

// The number of colours in a GIF's global colour table (0 when it has none).
int GlobalPaletteColours(const std::string& path) {
    const std::string bytes = ReadFile(path);
    if (bytes.size() < 13 || bytes.compare(0, 6, "GIF89a") != 0) return 0;
    const auto flags = static_cast<uint8_t>(bytes[10]);
    return (flags & 0x80) ? 2 << (flags & 7) : 0;
}

// Every frame of a video as ffmpeg decodes it, RGB, one after another.
std::string DecodedFrames(const std::string& path) {
    return ShellOutput("ffmpeg -nostdin -v error -i " + ShellQuoted(path) + " -f rawvideo -pix_fmt rgb24 -");
}

TEST_F(MediaTest, GifIsTheOnePaletteGifOfTheRenderedFrames) {
    // The tool's GIF against ffmpeg's one-graph GIF of the very frames the tool renders: the
    // same palette and dither give the same pixels (tolerance 0) and the same timing.
    const std::string input = Path("clip.mp4");
    MakeClip(input, "160x90", 1.0);
    const ToolRun raw = Run({"-i", input, "-o", "-"});
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    ASSERT_EQ(raw.out.size(), 30u * 160 * 90 * 4);
    std::ofstream(Path("frames.rgba"), std::ios::binary) << raw.out;
    ASSERT_TRUE(Ffmpeg("-f rawvideo -pix_fmt rgba -s 160x90 -framerate 30 -i " + ShellQuoted(Path("frames.rgba")) +
                       " -vf " + ShellQuoted(kOnePaletteGraph) + " -loop 0 " + ShellQuoted(Path("reference.gif"))));

    ASSERT_TRUE(RunOk({"-i", input, "-o", Path("out.gif")}));
    const std::string frames = DecodedFrames(Path("out.gif"));
    EXPECT_EQ(frames.size(), 30u * 160 * 90 * 3);
    EXPECT_TRUE(frames == DecodedFrames(Path("reference.gif"))) << "the GIF's pixels differ from the one-graph GIF's";
    EXPECT_EQ(GlobalPaletteColours(Path("out.gif")), GlobalPaletteColours(Path("reference.gif")));
    const Json out = Probe(Path("out.gif")), reference = Probe(Path("reference.gif"));
    EXPECT_EQ(Field(Stream(out, "video"), "nb_read_frames"), "30");
    EXPECT_EQ(Field(out["format"], "duration"), Field(reference["format"], "duration"));
    EXPECT_EQ(Listing(work), (std::set<std::string>{"clip.mp4", "frames.rgba", "reference.gif", "out.gif"}));
}

TEST_F(MediaTest, GifOfAClipLongerThanMemoryHoldsIsWhole) {
#ifdef CORVANE_SANITIZED_TOOL
    GTEST_SKIP() << "the sanitizer's shadow memory is data to RLIMIT_DATA; the plain build runs this";
#endif
    // 420 frames of 640x360 are 387 MB as the palette filters hold them; the tool and each of
    // its children may have 320 MB of data. ffmpeg's one graph fails under that limit (which
    // shows the limit bites); the tool writes the whole GIF.
    constexpr long kLimit = 320L << 20;
    const std::string input = Path("long.mp4");
    MakeClip(input, "640x360", 14.0);
    EXPECT_NE(Shell("ulimit -d " + std::to_string(kLimit >> 10) + " && ffmpeg -nostdin -v quiet -y -i " +
                    ShellQuoted(input) + " -vf " + ShellQuoted(kOnePaletteGraph) + " " + ShellQuoted(Path("one-graph.gif"))),
              0)
        << "the limit does not stop a graph that holds every frame";
    fs::remove(Path("one-graph.gif"));

    RunOptions limited;
    limited.dataLimit = kLimit;
    const ToolRun run = Run({"-i", input, "-o", Path("long.gif")}, limited);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Listing(work), (std::set<std::string>{"long.mp4", "long.gif"}));
    EXPECT_EQ(Field(Stream(Probe(Path("long.gif")), "video"), "nb_read_frames"), "420");
    EXPECT_EQ(GlobalPaletteColours(Path("long.gif")), 256);
    // The last frame is the clip's last, within what 256 colours and the dither change (a mean
    // of 6 levels a channel), and plainly closer to it than to the clip's frame a second earlier
    // (testsrc2 moves).
    const std::optional<host::Image> last = FfmpegFrame(Path("long.gif"), 419, work / "last.png");
    const std::optional<host::Image> source = FfmpegFrame(input, 419, work / "source.png");
    const std::optional<host::Image> earlier = FfmpegFrame(input, 389, work / "earlier.png");
    ASSERT_TRUE(last && source && earlier);
    const auto meanDifference = [](const host::Image& a, const host::Image& b) {
        double sum = 0.0;
        for (int y = 0; y < a.height; ++y) {
            for (int x = 0; x < a.width; ++x) {
                for (int c = 0; c < 3; ++c) sum += std::abs(a.Pixel(x, y)[c] - b.Pixel(x, y)[c]);
            }
        }
        return sum / (3.0 * a.width * a.height);
    };
    const double toSource = meanDifference(*last, *source), toEarlier = meanDifference(*last, *earlier);
    EXPECT_LT(toSource, 6.0);
    EXPECT_LT(toSource * 2, toEarlier) << toSource << " against " << toEarlier;
}

// --- 4. Effect time: repeatable, --time, and slow frame rates ----------------------------------

class AnimationTest : public MediaTest {
protected:
    void SetUp() override {
        MediaTest::SetUp();
        host::Image portrait(48, 96);
        Noise noise(11);
        for (int y = 0; y < portrait.height; ++y) {
            for (int x = 0; x < portrait.width; ++x) {
                uint8_t* p = portrait.Pixel(x, y);
                // Broad bands and some noise: the turning backdrop shows them clearly.
                p[0] = static_cast<uint8_t>(y < 48 ? 230 : 30);
                p[1] = static_cast<uint8_t>(x < 24 ? 200 : 40);
                p[2] = noise.Next();
                p[3] = 255;
            }
        }
        ASSERT_TRUE(WritePng(Path("portrait.png"), portrait));
    }
    std::vector<std::string> Arguments(const std::vector<std::string>& more) const {
        std::vector<std::string> arguments = {"-i", Path("portrait.png"), "--size", "128x72", "--set", "Animation=on",
                                              "--set", "Anim Type=Spin", "--set", "Anim Speed=100", "--set",
                                              "BG Blur=20"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }
};

TEST_F(AnimationTest, AnimatedClipRenderedTwiceGivesIdenticalFrames) {
    ASSERT_TRUE(RunOk(Arguments({"--frames", "10", "--fps", "30", "-o", Path("first/f-%02d.png")})));
    ASSERT_TRUE(RunOk(Arguments({"--frames", "10", "--fps", "30", "-o", Path("second/f-%02d.png")})));
    for (int k = 0; k < 10; ++k) {
        SCOPED_TRACE(k);
        char name[32];
        std::snprintf(name, sizeof name, "f-%02d.png", k);
        const host::Image a = Png(std::string("first/") + name), b = Png(std::string("second/") + name);
        ASSERT_EQ(a.width, 128);
        EXPECT_EQ(a.rgba, b.rgba);
    }
    // It does move.
    EXPECT_GT(MaxDifference(Png("first/f-00.png"), Png("first/f-09.png")), 16);
}

TEST_F(AnimationTest, TimeOnAStillEqualsTheMatchingFrameOfAClip) {
    // Frame 9 at 30 fps is 0.3 s; frame 3 at 4 fps is 0.75 s, each step longer than the 0.1 s
    // the effect takes per frame.
    ASSERT_TRUE(RunOk(Arguments({"--frames", "10", "--fps", "30", "-o", Path("fast/f-%02d.png")})));
    ASSERT_TRUE(RunOk(Arguments({"--frames", "4", "--fps", "4", "-o", Path("slow/f-%02d.png")})));
    ASSERT_TRUE(RunOk(Arguments({"--time", "0.3", "-o", Path("at-0.3.png")})));
    ASSERT_TRUE(RunOk(Arguments({"--time", "0.75", "-o", Path("at-0.75.png")})));
    ASSERT_TRUE(RunOk(Arguments({"-o", Path("at-0.png")})));

    const host::Image fast9 = Png("fast/f-09.png"), slow3 = Png("slow/f-03.png"), slow2 = Png("slow/f-02.png");
    const host::Image at03 = Png("at-0.3.png"), at075 = Png("at-0.75.png"), at0 = Png("at-0.png");
    ASSERT_EQ(at03.width, 128);
    EXPECT_LE(MaxDifference(at03, fast9), kMaxStep);
    EXPECT_LE(MaxDifference(at075, slow3), kMaxStep);
    // A tool that ignored --time, or that advanced a slow clip by less than its steps, fails here.
    EXPECT_LE(MaxDifference(at0, Png("fast/f-00.png")), kMaxStep);
    EXPECT_GT(MaxDifference(at03, at0), 16);
    EXPECT_GT(MaxDifference(at075, at03), 16);
    EXPECT_GT(MaxDifference(slow3, slow2), 16);
}

// --- 5. Alpha through .mov (ProRes 4444) and .webm (VP9) ----------------------------------------

TEST_F(MediaTest, AlphaSurvivesMovAndWebmRoundTrips) {
    // 64x48: the left half transparent, the right half opaque.
    const std::string alpha =
        "-f lavfi -i testsrc2=size=64x48:rate=10 -frames:v 3 -vf "
        "\"format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,32),0,255)'\" ";
    ASSERT_TRUE(Ffmpeg(alpha + "-c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le " + ShellQuoted(Path("in.mov"))));
    ASSERT_TRUE(Ffmpeg(alpha + "-c:v libvpx-vp9 -pix_fmt yuva420p -crf 20 -b:v 0 " + ShellQuoted(Path("in.webm"))));
    // The frame as the input holds it.
    const std::optional<host::Image> source = FfmpegFrame(Path("in.mov"), 1, work / "source.png");
    ASSERT_TRUE(source);

    const struct {
        const char* input;
        const char* output;
        bool opacityZero;  // BG Opacity=0: the backdrop adds nothing, the output's alpha is the input's
    } cases[] = {
        {"in.mov", "out.webm", true},
        {"in.webm", "out.mov", true},
        {"in.mov", "filled.mov", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " to " + c.output);
        std::vector<std::string> arguments = {"-i", Path(c.input), "-o", Path(c.output)};
        if (c.opacityZero) arguments.insert(arguments.end(), {"--set", "BG Opacity=0"});
        const ToolRun run = Run(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const bool webm = std::string(c.output).find(".webm") != std::string::npos;
        const std::optional<host::Image> frame =
            FfmpegFrame(Path(c.output), 1, work / "decoded.png", webm ? "-c:v libvpx-vp9" : "");
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->width, 64);
        // Away from the edge between the halves, where 4:2:0 and the codec's blocks mix them.
        const double transparent = Mean(*frame, 2, 2, 24, 44, 3);
        const double opaque = Mean(*frame, 40, 2, 22, 44, 3);
        EXPECT_GE(opaque, 250.0);
        if (c.opacityZero) {
            EXPECT_LE(transparent, 3.0);
            // The colours of the opaque half came through too.
            for (int channel = 0; channel < 3; ++channel) {
                EXPECT_NEAR(Mean(*frame, 40, 2, 22, 44, channel), Mean(*source, 40, 2, 22, 44, channel), 6.0);
            }
        } else {
            EXPECT_GE(transparent, 250.0) << "the backdrop fills the transparent half";
        }
    }
}

// --- 6. EXIF orientation -----------------------------------------------------------------------

// A JPEG's bytes with an EXIF block that holds only the orientation, right after the start.
std::vector<uint8_t> WithOrientation(std::vector<uint8_t> jpeg, int orientation) {
    const std::vector<uint8_t> app1 = {
        0xFF, 0xE1, 0x00, 34,                                   // APP1, 34 bytes with the length
        'E', 'x', 'i', 'f', 0, 0,                               // EXIF header
        'M', 'M', 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,           // big-endian TIFF, IFD0 at 8
        0x00, 0x01,                                             // one entry
        0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01,         // Orientation, SHORT, 1 value
        0x00, static_cast<uint8_t>(orientation), 0x00, 0x00,    // the value
        0x00, 0x00, 0x00, 0x00};                                // no next IFD
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

// The picture a camera stores for `upright` when it writes EXIF orientation `orientation`: the
// orientation says how to turn the stored picture to show it upright, so this is the inverse.
host::Image StoredFor(const host::Image& upright, int orientation) {
    const int w = upright.width, h = upright.height;
    const bool swap = orientation >= 5;
    host::Image stored(swap ? h : w, swap ? w : h);
    for (int y = 0; y < stored.height; ++y) {
        for (int x = 0; x < stored.width; ++x) {
            int ux = x, uy = y;
            switch (orientation) {
                case 2: ux = w - 1 - x; break;                  // shown mirrored left to right
                case 3: ux = w - 1 - x; uy = h - 1 - y; break;  // shown turned half round
                case 4: uy = h - 1 - y; break;                  // shown mirrored top to bottom
                case 5: ux = y; uy = x; break;                  // transposed
                case 6: ux = w - 1 - y; uy = x; break;          // stored turned left; shown turned right
                case 7: ux = w - 1 - y; uy = h - 1 - x; break;  // transposed the other way
                case 8: ux = y; uy = h - 1 - x; break;          // stored turned right; shown turned left
            }
            std::memcpy(stored.Pixel(x, y), upright.Pixel(ux, uy), 4);
        }
    }
    return stored;
}

TEST_F(MediaTest, ExifOrientationStandsThePictureUpright) {
    // 32x64 upright, four colours in its quadrants, each 16x32 (whole JPEG blocks).
    const uint8_t colours[4][3] = {{230, 20, 20}, {20, 220, 20}, {20, 20, 230}, {240, 240, 240}};
    host::Image upright(32, 64);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 32; ++x) {
            const int quadrant = (y >= 32 ? 2 : 0) + (x >= 16 ? 1 : 0);
            std::memcpy(upright.Pixel(x, y), colours[quadrant], 3);
            upright.Pixel(x, y)[3] = 255;
        }
    }
    for (int orientation : {1, 3, 6, 8}) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const std::string name = "o" + std::to_string(orientation);
        // JPEG by ffmpeg at its best quality without chroma subsampling (stb's JPEG writer
        // shifts negative numbers, which the sanitizer build refuses).
        ASSERT_TRUE(WritePng(Path(name + "-stored.png"), StoredFor(upright, orientation)));
        ASSERT_TRUE(Ffmpeg("-i " + ShellQuoted(Path(name + "-stored.png")) + " -pix_fmt yuvj444p -q:v 1 " +
                           ShellQuoted(Path(name + "-plain.jpg"))));
        const std::string plain = ReadFile(Path(name + "-plain.jpg"));
        const std::vector<uint8_t> tagged = WithOrientation(std::vector<uint8_t>(plain.begin(), plain.end()), orientation);
        std::ofstream(Path(name + ".jpg"), std::ios::binary)
            .write(reinterpret_cast<const char*>(tagged.data()), static_cast<std::streamsize>(tagged.size()));

        const ToolRun run = Run({"-i", Path(name + ".jpg"), "--fit", "none", "-o", Path(name + ".png")});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const host::Image shown = Png(name + ".png");
        ASSERT_EQ(shown.width, 32);
        ASSERT_EQ(shown.height, 64);
        for (int quadrant = 0; quadrant < 4; ++quadrant) {
            const int x0 = (quadrant % 2) * 16 + 3, y0 = (quadrant / 2) * 32 + 3;
            for (int channel = 0; channel < 3; ++channel) {
                EXPECT_NEAR(Mean(shown, x0, y0, 10, 26, channel), colours[quadrant][channel], 12.0)
                    << "quadrant " << quadrant << ", channel " << channel;
            }
        }
    }
}

// --- 7. --crop auto ------------------------------------------------------------------------------

TEST_F(MediaTest, CropAutoFindsThePictureInsideBurnedInBars) {
    // A 160x120 picture with 40-pixel black bars left and right, lossless so the bars stay black.
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=160x120:rate=10 -frames:v 6 -vf pad=240:120:40:0:black "
                       "-c:v libx264 -qp 0 -pix_fmt yuv420p " + ShellQuoted(Path("letterboxed.mp4"))));
    ASSERT_TRUE(RunOk({"-i", Path("letterboxed.mp4"), "--crop", "auto", "-o", Path("auto/f-%d.png")}));
    ASSERT_TRUE(RunOk({"-i", Path("letterboxed.mp4"), "--crop", "160:120:40:0", "-o", Path("hand/f-%d.png")}));
    // The clip's own frame 3, bars and all, as ffmpeg converts it.
    const std::optional<host::Image> source = FfmpegFrame(Path("letterboxed.mp4"), 3, work / "source.png");
    ASSERT_TRUE(source);
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        const std::string name = "/f-" + std::to_string(k) + ".png";
        const host::Image automatic = Png("auto" + name), byHand = Png("hand" + name);
        ASSERT_EQ(automatic.width, 240);
        ASSERT_EQ(automatic.height, 120);
        EXPECT_LE(MaxDifference(automatic, byHand), kMaxStep);
        if (k != 3) continue;
        // The bars are black in the clip and hold the backdrop now; the picture between them
        // is the clip's own, at its own place.
        for (int x0 : {0, 204}) {
            auto brightness = [&](const host::Image& picture) {
                return (Mean(picture, x0, 0, 36, 120, 0) + Mean(picture, x0, 0, 36, 120, 1) +
                        Mean(picture, x0, 0, 36, 120, 2)) / 3;
            };
            EXPECT_LE(brightness(*source), 2.0);
            EXPECT_GE(brightness(automatic), 30.0);
        }
        EXPECT_LE(MaxDifference(Cut(automatic, 40, 0, 160, 120), Cut(*source, 40, 0, 160, 120)), kConversionStep);
    }
}

TEST_F(MediaTest, CropAutoCutsOnlyBarsThatHoldOverTheWholeClip) {
    // Each input rendered with --crop auto and with the cut it must make given by hand (or none),
    // 240x120 frames into PNGs. The last "@" in `make` stands for the input's path.
    const struct {
        const char* name;
        const char* make;     // ffmpeg arguments that make the input
        const char* input;
        const char* crop;     // the cut --crop auto must make, or "" for none
        const char* said;     // the line that says so
    } cases[] = {
        // A night scene without bars: ffmpeg's cropdetect took its dark-red left column for a bar.
        {"dark clip without bars",
         "-f lavfi -i testsrc2=size=240x120:rate=4 -t 3 -vf lutrgb=r=val/9:g=val/9:b=val/9 -c:v libx264 -qp 0 "
         "-pix_fmt yuv420p @",
         "dark.mp4", "", "--crop auto found no bars"},
        // The same dark picture between black bars: cut to the bars' edge, not into the picture.
        {"dark clip between bars",
         "-f lavfi -i testsrc2=size=240x80:rate=4 -t 3 -vf lutrgb=r=val/9:g=val/9:b=val/9,pad=240:120:0:20:black "
         "-c:v libx264 -qp 0 -pix_fmt yuv420p @",
         "dark-bars.mp4", "240:80:0:20", "--crop auto cut 20 px top and bottom"},
        // A title letterboxed for its first 3.5 s (longer than ffmpeg's cropdetect looked), then full frame.
        {"clip letterboxed only at its start",
         "-f lavfi -i testsrc2=size=240x120:rate=4 -t 5 -filter_complex "
         "\"split[full][title];[title]scale=160:120,pad=240:120:40:0:black[boxed];"
         "[full][boxed]overlay=enable='lt(t,3.5)'\" -c:v libx264 -qp 0 -pix_fmt yuv420p @",
         "title.mp4", "", "--crop auto found no bars"},
        // The same over 75 minutes, one frame each 5 minutes: long enough to be sampled by seeks.
        {"long clip letterboxed only at its start",
         "-f lavfi -i testsrc2=size=240x120:rate=1/300 -t 4500 -filter_complex "
         "\"split[full][title];[title]scale=160:120,pad=240:120:40:0:black[boxed];"
         "[full][boxed]overlay=enable='lt(t,3400)'\" -c:v libx264 -qp 0 -pix_fmt yuv420p @",
         "long-title.mp4", "", "--crop auto found no bars"},
        // A picture with transparent bars (red, but transparent) beside it.
        {"picture with transparent side bars",
         "-f lavfi -i testsrc2=size=160x120 -frames:v 1 -vf format=rgba,pad=240:120:40:0:red@0 @",
         "transparent-bars.png", "160:120:40:0", "--crop auto cut 40 px left and right"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string make = c.make;
        make.replace(make.rfind('@'), 1, ShellQuoted(Path(c.input)));
        ASSERT_TRUE(Ffmpeg(make));
        const bool picture = fs::path(c.input).extension() == ".png";
        const std::string output = std::string("/") + c.input + (picture ? "" : "-%d.png");
        const ToolRun run = Run({"-i", Path(c.input), "--crop", "auto", "-o", Path("auto" + output)});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // What it cut, in the closing line.
        EXPECT_NE(run.err.find("(" + std::string(c.said) + ")"), std::string::npos) << run.err;
        std::vector<std::string> byHand = {"-i", Path(c.input), "-o", Path("hand" + output)};
        if (*c.crop) byHand.insert(byHand.end(), {"--crop", c.crop});
        ASSERT_TRUE(RunOk(byHand));
        const std::set<std::string> frames = Listing(work / "hand");
        ASSERT_EQ(Listing(work / "auto"), frames);
        for (const std::string& frame : frames) {
            SCOPED_TRACE(frame);
            const host::Image automatic = Png("auto/" + frame), expected = Png("hand/" + frame);
            ASSERT_EQ(automatic.width, 240);
            ASSERT_EQ(automatic.height, 120);
            EXPECT_LE(MaxDifference(automatic, expected), kMaxStep);
        }
        fs::remove_all(work / "auto");
        fs::remove_all(work / "hand");
    }
}

// --- 8. Bad media, a full disk and stop signals --------------------------------------------------

struct BadCase {
    const char* name;
    std::vector<std::string> arguments;  // "@/" stands for the work folder, here and in `message`
    const char* message;                 // part of the one error line
    std::optional<long> fileSizeLimit = std::nullopt;
};

class BadMediaTest : public MediaTest {
protected:
    void SetUp() override {
        MediaTest::SetUp();
        // Media ffmpeg cannot open, audio alone, and a clip cut off in the middle of its frames
        // (its index at the front, so that it is known to have 100).
        std::ofstream(Path("garbage.mp4")) << std::string(4000, 'x') << "not a clip";
        ASSERT_TRUE(Ffmpeg("-f lavfi -i sine -t 1 -c:a aac " + ShellQuoted(Path("audio.m4a"))));
        ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=160x90:rate=10 -frames:v 100 -c:v libx264 -pix_fmt yuv420p "
                           "-movflags +faststart " + ShellQuoted(Path("whole.mp4"))));
        const std::string whole = ReadFile(Path("whole.mp4"));
        std::ofstream(Path("cut.mp4"), std::ios::binary) << whole.substr(0, whole.size() / 3);
        // Matroska stores no frame count, only the duration in its header.
        ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=160x90:rate=10 -frames:v 100 -c:v libx264 -pix_fmt yuv420p " +
                           ShellQuoted(Path("whole.mkv"))));
        const std::string wholeMkv = ReadFile(Path("whole.mkv"));
        std::ofstream(Path("cut.mkv"), std::ios::binary) << wholeMkv.substr(0, wholeMkv.size() / 2);
        ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=160x90 -frames:v 1 " + ShellQuoted(Path("picture.png"))));
        // Outputs from an earlier run that a failed run must not touch.
        std::ofstream(Path("out.mp4")) << "an earlier output";
        fs::create_directory(work / "seq");
        std::ofstream(Path("seq/f-000.png")) << "an earlier frame";
    }
    std::string Expand(std::string text) const {
        for (size_t at = text.find("@/"); at != std::string::npos; at = text.find("@/", at)) {
            text.replace(at, 1, work.string());
        }
        return text;
    }
    void ExpectNothingTouched(const std::set<std::string>& before) {
        EXPECT_EQ(Listing(work), before);
        EXPECT_TRUE(ReadFile(Path("out.mp4")) == "an earlier output") << "out.mp4 was replaced";
        EXPECT_TRUE(ReadFile(Path("seq/f-000.png")) == "an earlier frame") << "seq/f-000.png was replaced";
    }
};

TEST_F(BadMediaTest, FailsInOneLineAndTouchesNothing) {
    const BadCase cases[] = {
        {"not a clip ffmpeg can open", {"-i", "@/garbage.mp4", "-o", "@/out.mp4"}, "cannot read @/garbage.mp4"},
        {"no video stream", {"-i", "@/audio.m4a", "-o", "@/out.mp4"}, "has no video"},
        {"clip that ends half way", {"-i", "@/cut.mp4", "-o", "@/out.mp4"}, "cannot read @/cut.mp4"},
        {"clip that ends half way, into PNGs", {"-i", "@/cut.mp4", "-o", "@/seq/f-%03d.png"}, "cannot read @/cut.mp4"},
        {"Matroska clip that ends half way", {"-i", "@/cut.mkv", "-o", "@/out.mp4"}, "it ends after"},
        // The disk fills up after 4 KiB of output.
        {"full disk, video", {"-i", "@/whole.mp4", "--frames", "10", "-o", "@/out.mp4"}, "cannot write @/out.mp4", 4096},
        {"full disk, numbered PNGs", {"-i", "@/whole.mp4", "-o", "@/seq/f-%03d.png"}, "cannot write", 4096},
        {"full disk, still", {"-i", "@/picture.png", "--size", "640x360", "-o", "@/seq/f-000.png"}, "cannot write",
         4096},
    };
    const std::set<std::string> before = Listing(work);
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments;
        for (const std::string& a : c.arguments) arguments.push_back(Expand(a));
        RunOptions options;
        options.fileSizeLimit = c.fileSizeLimit;
        const ToolRun run = Run(arguments, options);
        EXPECT_EQ(run.exitCode, 1);
        const std::vector<std::string> lines = Lines(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_EQ(lines[0].rfind("corvane-render: error: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(Expand(c.message)), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find(".tmp"), std::string::npos) << "a temporary name: " << lines[0];
        EXPECT_EQ(lines[0].find(" @ 0x"), std::string::npos) << "ffmpeg's own prefix: " << lines[0];
        // The input is named once, not once by the tool and again by ffmpeg.
        const std::string input = arguments[1];
        const size_t first = lines[0].find(input);
        if (first != std::string::npos) {
            EXPECT_EQ(lines[0].find(input, first + 1), std::string::npos) << lines[0];
        }
        EXPECT_TRUE(run.out.empty()) << run.out;
        ExpectNothingTouched(before);
    }
}

TEST_F(BadMediaTest, StopSignalsEndTheRunBySignalAndTouchNothing) {
    // Renders far longer than the moment the signal takes: a clip of a minute decoded and encoded
    // by ffmpeg, and a picture made into frames.
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=160x90:rate=10 -frames:v 600 -c:v libx264 -pix_fmt yuv420p " +
                       ShellQuoted(Path("long.mp4"))));
    const struct {
        const char* name;
        int signal;
        std::vector<std::string> arguments;
    } cases[] = {
        {"Ctrl-C during a clip", SIGINT, {"-i", "@/long.mp4", "--size", "1280x720", "-o", "@/out.mp4"}},
        {"SIGTERM during a clip", SIGTERM, {"-i", "@/long.mp4", "--size", "1280x720", "-o", "@/out.mp4"}},
        {"Ctrl-C during frames", SIGINT, {"-i", "@/picture.png", "--frames", "100000", "-o", "@/seq/f-%03d.png"}},
    };
    const std::set<std::string> before = Listing(work);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments;
        for (const std::string& a : c.arguments) arguments.push_back(Expand(a));
        RunOptions options;
        // Stopped once it writes: a frame of the sequence, or the encoder's first bytes.
        options.signalWhen = [&](pid_t) { return TemporaryBytesIn(work); };
        options.signal = c.signal;
        const ToolRun run = Run(arguments, options);
        EXPECT_EQ(run.signal, c.signal) << "exit status " << run.exitCode << "\n" << run.err;
        EXPECT_EQ(run.exitCode, 128 + c.signal);
        EXPECT_LT(run.secondsAfterSignal, 2.0) << "the tool took its time to stop";
        const std::vector<std::string> lines = Lines(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_EQ(lines[0].rfind("corvane-render: stopped by ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.signal == SIGINT ? "SIGINT" : "SIGTERM"), std::string::npos) << lines[0];
        ExpectNothingTouched(before);
    }
}

// --- 9. The ffmpeg a machine has -----------------------------------------------------------------
//
// The tool speaks to ffmpeg and ffprobe 4.4 and later. The oldest reachable here are the static
// builds inside npm's @ffmpeg-installer/linux-x64 4.1.0 (December 2018) and
// @ffprobe-installer/linux-x64 4.1.0 (2019), which scripts/setup.sh installs; with either first on
// PATH, a run that needs it is refused before any work, in one line that names the program, the
// version found and the one needed, with the machine's exit status. A run that needs neither goes on.

TEST_F(MediaTest, AnFfmpegOlderThanTheToolSpeaksToIsRefusedInOneLine) {
    const fs::path old = CORVANE_OLD_FFMPEG_BIN;
    ASSERT_TRUE(fs::exists(old / "ffmpeg") && fs::exists(old / "ffprobe"))
        << "no ffmpeg 4.1 in " << old << ": scripts/setup.sh installs it";
    // The version as each names itself: "ffmpeg version N-47683-g0e8eb07980-static ...".
    auto named = [](const fs::path& program) {
        std::istringstream words(ShellOutput(ShellQuoted(program.string()) + " -version"));
        std::string name, word, version;
        words >> name >> word >> version;
        return version;
    };
    const std::string oldFfmpeg = named(old / "ffmpeg"), oldFfprobe = named(old / "ffprobe");
    ASSERT_EQ(oldFfmpeg.rfind("N-47683-", 0), 0u) << oldFfmpeg;

    // Each old program alone, beside the machine's own other one.
    const char* systemPath = std::getenv("PATH");
    const std::string machinePath = systemPath ? systemPath : "/usr/bin:/bin";
    for (const char* program : {"ffmpeg", "ffprobe"}) {
        fs::create_directories(root / (std::string("old-") + program));
        fs::create_symlink(old / program, root / (std::string("old-") + program) / program);
    }
    const std::string both = old.string() + ":" + machinePath;
    const std::string ffmpegAlone = (root / "old-ffmpeg").string() + ":" + machinePath;
    const std::string ffprobeAlone = (root / "old-ffprobe").string() + ":" + machinePath;

    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=64x36:rate=25 -f lavfi -i sine -t 0.4 -c:v libx264 -pix_fmt yuv420p "
                       "-c:a aac " + ShellQuoted(Path("video.mp4"))));
    MakeTestPicture(work / "p.png", "64x36");
    fs::create_directories(work / "in");
    fs::copy_file(work / "p.png", work / "in" / "a.png");
    fs::copy_file(work / "video.mp4", work / "in" / "b.mp4");

    const std::string refusedFfmpeg = (root / "old-ffmpeg" / "ffmpeg").string();
    const std::string bothFfmpeg = (old / "ffmpeg").string();
    const std::string ffmpegLine = " is ffmpeg " + oldFfmpeg +
                                   " (a development build after 4.1); corvane-render needs ffmpeg 4.4 or later";
    const std::string ffprobeLine = (root / "old-ffprobe" / "ffprobe").string() + " is ffprobe " + oldFfprobe +
                                    " (a development build after 4.1); corvane-render needs ffprobe 4.4 or later";
    const struct {
        const char* name;
        std::string path;
        std::vector<std::string> arguments;
        std::string line;  // the one line after "corvane-render: error: "
        bool standardInput = false;
    } cases[] = {
        {"a plain H.264 clip", both, {"-i", Path("video.mp4"), "-o", Path("out.mp4")}, bothFfmpeg + ffmpegLine},
        {"the old ffmpeg alone", ffmpegAlone, {"-i", Path("video.mp4"), "-o", Path("out.mp4")},
         refusedFfmpeg + ffmpegLine},
        {"the old ffprobe alone", ffprobeAlone, {"-i", Path("video.mp4"), "-o", Path("out.mp4")}, ffprobeLine},
        {"a folder whose picture comes first", both,
         {"-i", Path("in"), "-o", Path("out/"), "--report", Path("report.jsonl")}, bothFfmpeg + ffmpegLine},
        {"the sample into a video", ffmpegAlone, {"--frames", "2", "-o", Path("out.mp4")}, refusedFfmpeg + ffmpegLine},
        {"--crop auto", both, {"-i", Path("video.mp4"), "--crop", "auto", "-o", Path("out.mp4")},
         bothFfmpeg + ffmpegLine},
        // What standard input holds shows once it is read; numbered PNGs need no encoder.
        {"a clip on standard input into PNGs", both, {"-i", "-", "-o", Path("seq/f-%03d.png")},
         bothFfmpeg + ffmpegLine, true},
    };
    const std::set<std::string> before = Listing(work);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.path = c.path;
        if (c.standardInput) options.stdinData = ReadFile(work / "video.mp4");
        const ToolRun run = Run(c.arguments, options);
        EXPECT_EQ(run.exitCode, 75);
        EXPECT_EQ(run.err, "corvane-render: error: " + c.line + "\n");
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_EQ(Listing(work), before);
    }

    // A picture into a PNG needs neither.
    RunOptions options;
    options.path = both;
    const ToolRun still = Run({"-i", Path("p.png"), "--size", "96x36", "-o", Path("still.png")}, options);
    ASSERT_EQ(still.exitCode, 0) << still.err;
    EXPECT_EQ(Png("still.png").width, 96);

    // The same builds naming themselves 4.4.2, as Ubuntu 22.04's does: the tool speaks 4.4's
    // spelling to them (-vsync where 5.1 has -fps_mode, which they do not know), and every word
    // of it is one that even these older builds take. The clip converts as with the machine's own.
    fs::create_directories(root / "as-4.4");
    for (const std::string program : {"ffmpeg", "ffprobe"}) {
        const fs::path wrapper = root / "as-4.4" / program;
        WriteText(wrapper, "#!/bin/sh\nif [ \"$1\" = -version ]; then\n  echo '" + program +
                               " version 4.4.2-0ubuntu0.22.04.1 Copyright (c) 2000-2021 the FFmpeg developers'\n"
                               "  exit 0\nfi\nexec " + ShellQuoted((old / program).string()) + " \"$@\"\n");
        fs::permissions(wrapper, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }
    options.path = (root / "as-4.4").string() + ":" + machinePath;
    const ToolRun as44 = Run({"-i", Path("video.mp4"), "--size", "96x54", "-o", Path("as-4.4.mp4")}, options);
    ASSERT_EQ(as44.exitCode, 0) << as44.err;
    ASSERT_TRUE(RunOk({"-i", Path("video.mp4"), "--size", "96x54", "-o", Path("own.mp4")}));
    const Json converted = Probe(Path("as-4.4.mp4")), own = Probe(Path("own.mp4"));
    EXPECT_EQ(Field(Stream(converted, "video"), "nb_read_frames"), "10");
    EXPECT_EQ(Field(Stream(converted, "video"), "r_frame_rate"), "25/1");
    EXPECT_EQ(Field(Stream(converted, "audio"), "codec_name"), "aac");
    EXPECT_NEAR(Seconds(converted["format"], "duration"), Seconds(own["format"], "duration"), 0.03);
    // Two H.264 encoders of the same frames at the same quality: a few levels apart at most.
    for (const int frame : {0, 9}) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const std::optional<host::Image> theirs = FfmpegFrame(Path("as-4.4.mp4"), frame, root / "theirs.png");
        const std::optional<host::Image> ours = FfmpegFrame(Path("own.mp4"), frame, root / "ours.png");
        ASSERT_TRUE(theirs && ours);
        EXPECT_LE(MaxDifference(*theirs, *ours), 12);
    }
}

// --- 10. SIGKILL: no child outlives the tool -------------------------------------------------------
//
// SIGKILL gives the tool no moment to stop its ffmpeg and ffprobe children; the system must. Each
// run is killed once the stage it names is seen at work (its child in /proc, and bytes in its
// temporary output where the stage writes); within a second no process of the run is left, and
// the output folder stays as the kill left it. A stage that is over in a moment is made long:
// the probe waits at a named pipe nobody writes to, the crop detection reads in real time.
TEST_F(MediaTest, SigkillAtAnyStageLeavesNoProcessAndNothingWritten) {
    MakeClip(work / "clip.mp4", "320x180", 60.0, true);
    ASSERT_EQ(mkfifo(Path("stalled.mp4").c_str(), 0600), 0);
    const std::string ffmpeg = ShellOutput("command -v ffmpeg | tr -d '\\n'");
    ASSERT_FALSE(ffmpeg.empty());
    const fs::path realTime = root / "real-time";
    WriteText(realTime / "ffmpeg", "#!/bin/sh\ncase \"$*\" in *select=*) exec " + ShellQuoted(ffmpeg) +
                                      " -re \"$@\";; esac\nexec " + ShellQuoted(ffmpeg) + " \"$@\"\n");
    fs::permissions(realTime / "ffmpeg", fs::perms::owner_all);
    const std::string path = realTime.string() + ":" + std::getenv("PATH");

    enum class Sign {
        Child,         // the child alone
        ChildWorking,  // the child has used half a second of CPU time
        Written,       // the temporary output holds bytes
    };
    const struct {
        const char* stage;
        std::vector<std::string> arguments;  // "@/" is the case's own output folder
        const char* child;                   // part of the command line of the stage's child
        Sign sign;                           // what shows the stage at work besides its child
    } cases[] = {
        {"probe", {"-i", Path("stalled.mp4"), "-o", "@/out.mp4"}, "stalled.mp4", Sign::Child},
        {"--crop auto detection", {"-i", Path("clip.mp4"), "--crop", "auto", "-o", "@/out.mp4"}, "select=",
         Sign::Child},
        {"decoding into frames", {"-i", Path("clip.mp4"), "--size", "1280x720", "-o", "@/f-%04d.png"}, "rawvideo",
         Sign::Written},
        {"encoding an .mp4", {"-i", Path("clip.mp4"), "--size", "1280x720", "-o", "@/out.mp4"}, "libx264",
         Sign::Written},
        // VP9 keeps its first seconds of output to itself: the encoder's own work shows it.
        {"encoding a .webm", {"-i", Path("clip.mp4"), "--size", "1280x720", "-o", "@/out.webm"}, "libvpx-vp9",
         Sign::ChildWorking},
        {"a GIF's palette pass", {"-i", Path("clip.mp4"), "--size", "640x360", "-o", "@/out.gif"}, "palettegen",
         Sign::Written},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage);
        const fs::path out = work / ("out-" + std::to_string(number++));
        fs::create_directories(out);
        std::vector<std::string> arguments;
        for (const std::string& a : c.arguments) {
            arguments.push_back(a.rfind("@/", 0) == 0 ? (out / a.substr(2)).string() : a);
        }
        const std::string mark = NewRunMark();
        RunOptions options;
        options.environment = {MarkEnvironment(mark)};
        options.path = path;
        StartedTool tool(arguments, options);
        auto atWork = [&] {
            for (const MarkedProcess& process : ProcessesMarked(mark)) {
                if (process.pid == tool.Pid() || !Contains(process.command, c.child)) continue;
                if (c.sign == Sign::Child) return true;
                if (c.sign == Sign::ChildWorking) return CpuSecondsOf(process.pid) >= 0.5;
                return TemporaryBytesIn(out);
            }
            return false;
        };
        const bool began = WaitFor(std::chrono::seconds(120), [&] { return !tool.Running() || atWork(); });
        ASSERT_TRUE(began && tool.Running()) << "the run ended, or never got to the stage, before the kill";
        tool.Signal(SIGKILL);
        const ToolRun run = tool.Wait();
        ASSERT_EQ(run.signal, SIGKILL) << run.err;
        // The folder as the kill left it (children still at work would change it from here on).
        const std::map<std::string, std::string> atKill = ListingWithTimes(out);

        ExpectNoProcessLeft(mark, std::chrono::seconds(1));

        // Nothing was made, grew or was touched after the kill, nor is a little later.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(ListingWithTimes(out), atKill) << "the output folder changed after the kill";
    }
}

}  // namespace
