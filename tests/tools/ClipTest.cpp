// corvane-render on clips as phones, cameras and broadcasts make them, judged by what a viewer
// would notice: where a flash lands against its beep, the picture's shape, its colours read by
// the output's own tags, HDR that stays colourful, interlaced motion without combs.
//
// Every clip is made here by ffmpeg, small and short, the way the devices make them: variable
// frame rates, a video that starts after its sound, non-square pixels, rotation metadata, missing
// colour tags, full range, PQ and HLG, interlaced fields.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/Frame.h"
#include "tools/common/placement/Placement.h"
#include "tools/common/sources/ClipSource.h"
#include "tools/MediaSupport.h"
#include "tools/ToolSupport.h"

namespace {

using namespace tooltest;

constexpr int kConversionStep = 2;  // the tool's YUV to RGB against ffmpeg's own

// The clips are converted as on a machine without a GPU, by the CPU renderer: into a video, an
// opaque clip's frames then stay in the encoder's own format from decoder to encoder.
class ClipTest : public ToolTest {
protected:
    ToolRun RunOk(const std::vector<std::string>& arguments) {
        RunOptions options;
        options.environment = {"CORVANE_RENDERER=cpu"};
        const ToolRun run = RunTool(arguments, options);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run;
    }
    host::Image Png(const std::string& name) {
        std::optional<host::Image> picture = ReadPng(Path(name));
        EXPECT_TRUE(picture) << name;
        return picture ? *picture : host::Image();
    }
};

// The presentation times (seconds) and values of one metadata key that ffmpeg prints per frame.
std::vector<std::pair<double, double>> FrameValues(const std::string& command, const std::string& key) {
    std::vector<std::pair<double, double>> values;
    std::istringstream lines(ShellOutput(command));
    double time = 0.0;
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("pts_time:");
        if (at != std::string::npos) time = std::atof(line.c_str() + at + 9);
        const size_t value = line.find(key + "=");
        if (value != std::string::npos) values.push_back({time, std::atof(line.c_str() + value + key.size() + 1)});
    }
    return values;
}

// When the first bright frame shows, in the given rectangle of the picture; -1 when none does.
double FlashTime(const std::string& video, const std::string& crop) {
    const std::string command = "ffmpeg -nostdin -v error -i " + ShellQuoted(video) + " -map 0:v:0 -vf " +
                                ShellQuoted(crop + ",signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-") +
                                " -f null -";
    for (const auto& [time, brightness] : FrameValues(command, "lavfi.signalstats.YAVG")) {
        if (brightness > 200.0) return time;
    }
    return -1.0;
}

// When the first sound after silence starts; -1 when there is none.
double BeepTime(const std::string& media) {
    const std::string text = ShellOutput("ffmpeg -nostdin -hide_banner -i " + ShellQuoted(media) +
                                         " -map 0:a:0 -af silencedetect=n=-30dB:d=0.05 -f null - 2>&1");
    const size_t at = text.find("silence_end: ");
    return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + 13);
}

double FormatDuration(const std::string& media) { return Seconds(Probe(media)["format"], "duration"); }

// Where the video's last frame ends: the latest presentation time plus its duration.
double VideoEnd(const std::string& media) {
    std::istringstream lines(ShellOutput("ffprobe -v error -select_streams v:0 -show_entries "
                                         "packet=pts_time,duration_time -of csv=p=0 " + ShellQuoted(media)));
    double end = 0.0;
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        end = std::max(end, std::atof(line.c_str()) + std::atof(line.c_str() + comma + 1));
    }
    return end;
}

// "30000/1001" as a number.
double RateOf(const std::string& fraction) {
    const size_t slash = fraction.find('/');
    const double den = slash == std::string::npos ? 1.0 : std::atof(fraction.c_str() + slash + 1);
    return den > 0.0 ? std::atof(fraction.c_str()) / den : 0.0;
}

// --- Time --------------------------------------------------------------------------------------
//
// Each clip shows a white flash and plays a beep at the same moment. In the output, the flash
// must still land on the beep within one frame, at the moment it had, and the clip must last as
// long as before, at a frame rate that frames really have.

TEST_F(ClipTest, FlashAndBeepStayTogether) {
    // A 1 kHz beep from 2.6 s to 2.7 s, three seconds of sound.
    ASSERT_TRUE(Ffmpeg("-f lavfi -i \"aevalsrc='if(between(t,2.6,2.7),0.8*sin(2*PI*1000*t),0)':s=48000:d=3\" "
                       "-c:a aac " + ShellQuoted(Path("beep.m4a"))));
    const struct {
        const char* name;
        std::string video;  // ffmpeg arguments that make video.mp4's picture, flash at 2.6 s on the clip's time
        std::string mux;    // how video and sound are put together
        const char* clip;   // the file they go into
        const char* rate;   // the output's frame rate
    } cases[] = {
        // 30 fps for two seconds, then 15 fps as the light drops (every other frame kept).
        {"phone: 30 fps, then 15 fps",
         "-f lavfi -i \"testsrc2=size=160x120:rate=30:d=3\" -vf "
         "\"drawbox=c=white:t=fill:enable='eq(n,78)',select='lt(n,60)+gte(n,60)*not(mod(n,2))'\" -fps_mode vfr",
         "", "clip.mp4", "30/1"},
        // Frames every 33 ms in a millisecond time base: not quite 30 fps, and no two rates agree.
        {"millisecond timestamps",
         "-f lavfi -i \"testsrc2=size=160x120:rate=30:d=3\" -vf "
         "\"drawbox=c=white:t=fill:enable='eq(n,79)',setpts=N*33/1000/TB\" -fps_mode vfr -enc_time_base 1/1000 "
         "-video_track_timescale 1000",
         "", "clip.mp4", "30/1"},
        // The video starts half a second after its sound; its own flash at 2.1 s of video.
        {"video starts 0.5 s after the sound",
         "-f lavfi -i \"testsrc2=size=160x120:rate=30:d=2.5\" -vf \"drawbox=c=white:t=fill:enable='eq(n,63)'\"",
         "-itsoffset 0.5", "clip.mp4", "30/1"},
        // A broadcast's transport stream: its time line starts at 1.4 s, not 0.
        {"MPEG-TS", "-f lavfi -i \"testsrc2=size=160x120:rate=25:d=3\" -vf \"drawbox=c=white:t=fill:enable='eq(n,65)'\"", "",
         "clip.ts", "25/1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Ffmpeg(c.video + " -c:v libx264 -pix_fmt yuv420p " + ShellQuoted(Path("video.mp4"))));
        const std::string clip = Path(c.clip);
        ASSERT_TRUE(Ffmpeg(c.mux + " -i " + ShellQuoted(Path("video.mp4")) + " -i " + ShellQuoted(Path("beep.m4a")) +
                           " -map 0:v -map 1:a -c copy " + ShellQuoted(clip)));
        // The clip itself is right: flash and beep together 2.6 s after its start (ffmpeg counts
        // from the start of the file; ffprobe gives the file's own times).
        const double clipStart = Seconds(Probe(clip)["format"], "start_time");
        const double inFlash = FlashTime(clip, "crop=iw:ih:0:0");
        // (AAC's priming samples may stand 21 ms before the beep where no edit list hides them.)
        ASSERT_NEAR(inFlash, 2.6, 0.02);
        ASSERT_NEAR(BeepTime(clip), 2.6, 0.025);

        RunOk({"-i", clip, "--size", "128x96", "-o", Path("out.mp4")});
        const Json out = Probe(Path("out.mp4"));
        const Json& video = Stream(out, "video");
        const double rate = RateOf(Field(video, "r_frame_rate"));
        EXPECT_EQ(Field(video, "r_frame_rate"), c.rate);
        EXPECT_EQ(Field(video, "avg_frame_rate"), c.rate) << "a constant rate";
        const double frame = 1.0 / rate;
        const double flash = FlashTime(Path("out.mp4"), "crop=64:64:32:16");
        const double beep = BeepTime(Path("out.mp4"));
        EXPECT_NEAR(flash, 2.6, frame + 0.005);
        EXPECT_NEAR(beep, 2.6, 0.03);
        EXPECT_LE(std::fabs(flash - beep), frame + 0.005) << "flash at " << flash << " s, beep at " << beep << " s";
        // As long as before: the last frame ends where the clip's did.
        EXPECT_NEAR(VideoEnd(Path("out.mp4")), VideoEnd(clip) - clipStart, frame + 0.005);
        EXPECT_NEAR(FormatDuration(Path("out.mp4")), FormatDuration(clip), frame + 0.005);
    }
}

// --- Length ------------------------------------------------------------------------------------
//
// Recordings that state no length (a browser's MediaRecorder, a live capture, a raw stream off a
// camera or an encoder) convert whole: every frame, the flash on its beep, as long as before.

TEST_F(ClipTest, ClipsThatStateNoLengthConvertWhole) {
    // 3 s at 30 fps, a white flash at frame 78 (2.6 s) and, where there is sound, a beep with it.
    const std::string video = "-f lavfi -i testsrc2=size=160x120:rate=30:d=3 ";
    const std::string beep = "-f lavfi -i \"aevalsrc='if(between(t,2.6,2.7),0.8*sin(2*PI*1000*t),0)':s=48000:d=3\" ";
    const std::string flash = "-vf \"drawbox=c=white:t=fill:enable='eq(n,78)'\" ";
    const struct {
        const char* name;
        std::string make;  // ffmpeg's arguments before the file
        const char* file;
        bool sound;
    } cases[] = {
        {"a browser's recording: live Matroska, H.264 and Opus",
         video + beep + flash + "-c:v libx264 -pix_fmt yuv420p -c:a libopus -f matroska -live 1", "browser.mkv", true},
        {"a live WebM, VP9 without sound", video + flash + "-c:v libvpx-vp9 -deadline realtime -f webm -live 1",
         "live.webm", false},
        {"a raw H.264 stream", video + flash + "-c:v libx264 -pix_fmt yuv420p", "camera.h264", false},
        {"a raw HEVC stream", video + flash + "-c:v libx265 -x265-params log-level=error -pix_fmt yuv420p",
         "encoder.hevc", false},
    };
    fs::create_directories(work / "in");
    for (const auto& c : cases) {
        ASSERT_TRUE(Ffmpeg(c.make + " " + ShellQuoted(Path("in/" + std::string(c.file)))));
        // The case has teeth: neither the file nor its video says how long it is.
        const Json description = Probe(Path("in/" + std::string(c.file)));
        ASSERT_EQ(Field(description["format"], "duration"), "") << c.file;
        ASSERT_EQ(Field(Stream(description, "video"), "duration"), "") << c.file;
    }
    // A folder of them: the raw streams are clips too.
    RunOk({"-i", Path("in"), "-o", Path("out"), "--format", "mp4", "--size", "128x96"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = c.file;
        const std::string out = Path("out/" + file.substr(0, file.find('.')) + ".mp4");
        const Json description = Probe(out);
        const Json& video = Stream(description, "video");
        EXPECT_EQ(Field(video, "r_frame_rate"), "30/1");
        EXPECT_EQ(Field(video, "nb_read_frames"), "90") << "every frame";
        const double frame = 1.0 / 30.0;
        EXPECT_NEAR(VideoEnd(out), 3.0, frame + 0.005);
        const double flashAt = FlashTime(out, "crop=64:64:32:16");
        EXPECT_NEAR(flashAt, 2.6, frame + 0.005);
        if (!c.sound) {
            EXPECT_EQ(Field(Stream(description, "audio"), "codec_type"), "");
            continue;
        }
        const double beepAt = BeepTime(out);
        EXPECT_NEAR(beepAt, 2.6, 0.03);
        EXPECT_LE(std::fabs(flashAt - beepAt), frame + 0.005) << "flash at " << flashAt << " s, beep at " << beepAt << " s";
        EXPECT_NEAR(FormatDuration(out), 3.0, frame + 0.03);
    }
}

// Bars burned into a recording that states no length, or into a raw stream, are found.
TEST_F(ClipTest, CropAutoFindsTheBarsOfAClipThatStatesNoLength) {
    ASSERT_TRUE(Ffmpeg("-f lavfi -i color=c=0x808080:size=120x120:rate=30:d=3 -vf pad=160:120:20:0:black -c:v libx264 "
                       "-pix_fmt yuv420p -f matroska -live 1 " + ShellQuoted(Path("boxed.mkv"))));
    const ToolRun run = RunOk({"-i", Path("boxed.mkv"), "--crop", "auto", "-o", Path("out.mp4")});
    EXPECT_NE(run.err.find("(--crop auto cut 20 px left and right)"), std::string::npos) << run.err;
    EXPECT_EQ(Field(Stream(Probe(Path("out.mp4")), "video"), "nb_read_frames"), "90");
    // A raw stream large and long enough that a clip that can be seeked in is sampled by seeks:
    // a seek in it finds no frame, so it is read whole.
    ASSERT_TRUE(Ffmpeg("-f lavfi -i color=c=0x808080:size=1920x1080:rate=30:d=61 -vf "
                       "\"drawbox=x=0:y=0:w=1920:h=120:c=black:t=fill,drawbox=x=0:y=960:w=1920:h=120:c=black:t=fill\" "
                       "-c:v libx264 -preset ultrafast -pix_fmt yuv420p " + ShellQuoted(Path("boxed.h264"))));
    const ToolRun raw = RunOk({"-i", Path("boxed.h264"), "--crop", "auto", "--frames", "1", "--size", "64x36", "-o",
                               Path("raw.mp4")});
    EXPECT_NE(raw.err.find("(--crop auto cut 120 px top and bottom)"), std::string::npos) << raw.err;
}

// A picture stays a picture, whatever holds it: written as a still, refused as a video without
// --frames. Among them, files that state no length and hold one frame.
TEST_F(ClipTest, StillsStayStillsWhateverHoldsThem) {
    const std::string picture = "-f lavfi -i testsrc2=size=64x48 -frames:v 1 ";
    const struct {
        const char* name;
        std::string make;
        const char* file;
    } cases[] = {
        {"a PNG", picture, "still.png"},
        {"a JPEG", picture, "still.jpg"},
        {"a WebP (no length)", picture, "still.webp"},
        {"a TIFF (no length)", picture, "still.tif"},
        {"a GIF of one frame", picture, "still.gif"},
        {"one H.264 frame in live Matroska (no length)",
         picture + "-c:v libx264 -pix_fmt yuv420p -f matroska -live 1", "still.mkv"},
        {"one frame of a raw H.264 stream", picture + "-c:v libx264 -pix_fmt yuv420p", "still.h264"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Path(c.file);
        ASSERT_TRUE(Ffmpeg(c.make + " " + ShellQuoted(file)));
        RunOk({"-i", file, "-o", Path("out.png")});
        EXPECT_EQ(Png("out.png").width, 64);
        fs::remove(Path("out.png"));
        const ToolRun refused = RunTool({"-i", file, "-o", Path("out.mp4")});
        EXPECT_EQ(refused.exitCode, 2) << refused.err;
        EXPECT_NE(refused.err.find("is a picture: give --frames N"), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(Path("out.mp4")));
    }
}

// --- Rates people use --------------------------------------------------------------------------
//
// Clips whose frames do not come evenly become a clip at one constant rate that players,
// editors and platforms take: the cadence most of their frames keep (a frame stamped a few
// milliseconds off is jitter), the fastest one where it changes, rounded up to a usual rate
// unless the clip keeps its own rate throughout.

TEST_F(ClipTest, UnevenClipsComeOutAtRatesPeopleUse) {
    const std::string source = "-f lavfi -i testsrc2=size=160x120:rate=";
    const std::string h264 = " -c:v libx264 -pix_fmt yuv420p ";
    const struct {
        const char* name;
        std::string make;  // ffmpeg's arguments before the file
        const char* file;
        const char* rate;  // of the output
    } cases[] = {
        // 9 frames on a 90 kHz clock, the fifth stamped 38 ms early: 4 ms after the fourth.
        {"24 fps transport stream, one pair 4 ms apart",
         source + "24 -frames:v 9 -vf \"settb=1/90000,setpts='(N/24+if(eq(N\\,4)\\,-0.038\\,0))/TB'\" -fps_mode "
                  "passthrough -enc_time_base 1:90000" + h264,
         "pair.ts", "24/1"},
        // Every other frame dropped after 2 s, as a phone does when the light goes.
        {"30 fps phone, 15 fps in the dark",
         source + "30:d=3 -vf \"select='lt(n,60)+gte(n,60)*not(mod(n,2))'\" -fps_mode vfr" + h264, "phone.mp4", "30/1"},
        {"25 fps PAL camera that drops four frames",
         source + "25:d=3 -vf \"select='not(between(n,30,33))'\" -fps_mode vfr" + h264, "pal.mp4", "25/1"},
        {"29.97 fps NTSC camera that drops four frames",
         source + "30000/1001:d=3 -vf \"select='not(between(n,40,42)+eq(n,70))'\" -fps_mode vfr" + h264, "ntsc.mp4",
         "30000/1001"},
        // A webcam's own 15 fps on a millisecond clock that wanders by up to 2 ms; a frame dropped.
        {"15 fps webcam, millisecond jitter, a frame dropped",
         source + "15:d=3 -vf \"settb=1/1000,setpts='floor(1000*N/15+1.5*sin(N*5))',select='not(eq(n,20))'\" "
                  "-fps_mode passthrough "
                  "-enc_time_base 1:1000 -video_track_timescale 1000" + h264,
         "webcam.mp4", "15/1"},
        // A game's 40 fps that falls to 20 in a heavy scene: up to 48, not down to 24.
        {"40 fps game capture, 20 fps in a heavy scene",
         source + "40:d=3 -vf \"select='lt(n,60)+gte(n,60)*not(mod(n,2))'\" -fps_mode vfr" + h264, "game.mp4", "48/1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clip = Path(c.file);
        ASSERT_TRUE(Ffmpeg(c.make + ShellQuoted(clip)));
        RunOk({"-i", clip, "-o", Path("out.mp4")});
        const Json description = Probe(Path("out.mp4"));
        const Json& video = Stream(description, "video");
        EXPECT_EQ(Field(video, "r_frame_rate"), c.rate);
        EXPECT_EQ(Field(video, "avg_frame_rate"), c.rate) << "a constant rate";
        // As long as the clip: its frames up to where its last one ends, at that rate.
        const double seconds = VideoEnd(clip) - Seconds(Probe(clip)["format"], "start_time");
        const double frames = std::atof(Field(video, "nb_read_frames").c_str());
        EXPECT_NEAR(frames, seconds * RateOf(c.rate), 1.0) << seconds << " s";
    }
}

// A screen recorder stamps a frame when the screen changes: 63 frames at times that keep no
// cadence, a few of them 24 ms apart, over 9.3 s. Each frame carries its number as its
// brightness; the output, at a usual rate, shows every one of them, in order.
TEST_F(ClipTest, AScreenRecordingAtIrregularTimesLosesNoFrame) {
    const int frames = 63;
    ASSERT_TRUE(Ffmpeg("-f lavfi -i color=c=black:size=64x48:rate=30 -frames:v " + std::to_string(frames) +
                       " -vf \"settb=1/1000,setpts='if(eq(N\\,0)\\,0\\,PREV_OUTPTS+floor(24+250*random(0)))',"
                       "geq=lum='16+3*N':cb=128:cr=128\" -fps_mode passthrough -enc_time_base 1:1000 "
                       "-video_track_timescale 1000 -c:v libx264 -crf 0 -pix_fmt yuv420p " + ShellQuoted(Path("screen.mp4"))));
    RunOk({"-i", Path("screen.mp4"), "-o", Path("out.mp4"), "--encoder-speed", "ultrafast", "--crf", "0"});
    const Json description = Probe(Path("out.mp4"));
    const Json& video = Stream(description, "video");
    const std::string rate = Field(video, "r_frame_rate");
    const std::vector<std::string> usual = {"24000/1001", "24/1", "25/1", "30000/1001", "30/1", "48/1",
                                            "50/1",       "60000/1001", "60/1", "90/1", "100/1", "120/1"};
    EXPECT_NE(std::find(usual.begin(), usual.end(), rate), usual.end()) << rate;
    EXPECT_EQ(Field(video, "avg_frame_rate"), rate) << "a constant rate";
    EXPECT_NEAR(VideoEnd(Path("out.mp4")), VideoEnd(Path("screen.mp4")), 1.0 / RateOf(rate) + 0.005);
    // The frames' numbers in the order they are shown, each once however long it is held.
    std::vector<int> shown;
    const std::string command = "ffmpeg -nostdin -v error -i " + ShellQuoted(Path("out.mp4")) +
                                " -vf crop=32:24:16:12,signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=- -f null -";
    for (const auto& [time, luma] : FrameValues(command, "lavfi.signalstats.YAVG")) {
        const int number = static_cast<int>(std::lround((luma - 16.0) / 3.0));
        if (shown.empty() || shown.back() != number) shown.push_back(number);
    }
    std::vector<int> every(frames);
    for (int i = 0; i < frames; ++i) every[static_cast<size_t>(i)] = i;
    EXPECT_EQ(shown, every) << "at " << rate << " fps";
}

// The rate chosen for frame times alone, over cases too many to make as clips: jitter, close
// pairs, changes of cadence, clips that keep a rate of their own, and times without a cadence.
TEST(SteadyRateTest, FollowsTheCadenceMostFramesKeepAtARatePeopleUse) {
    using corvanecli::Rational;
    using corvanecli::SteadyRate;
    // Frames at `step` seconds from 0, with the given ones moved by `offsets` seconds and those
    // in `dropped` left out.
    auto even = [](int frames, double step, std::vector<std::pair<int, double>> offsets = {},
                   std::vector<int> dropped = {}) {
        std::vector<double> times;
        for (int n = 0; n < frames; ++n) {
            if (std::find(dropped.begin(), dropped.end(), n) != dropped.end()) continue;
            double time = n * step;
            for (const auto& [frame, offset] : offsets) {
                if (frame == n) time += offset;
            }
            times.push_back(time);
        }
        return times;
    };
    // In whole milliseconds, as WebM, Matroska and many recorders keep them.
    auto milliseconds = [](std::vector<double> times) {
        for (double& time : times) time = std::floor(time * 1000.0) / 1000.0;
        return times;
    };
    std::vector<double> phone = even(60, 1.0 / 30);
    for (int n = 0; n < 30; ++n) phone.push_back(2.0 + n / 15.0);
    std::vector<double> game = even(60, 1.0 / 40);
    for (int n = 0; n < 30; ++n) game.push_back(1.5 + n / 20.0);
    const struct {
        const char* name;
        std::vector<double> times;
        Rational rate;
    } cases[] = {
        {"24 fps, one pair 4 ms apart (9 frames)", even(9, 1.0 / 24, {{4, -0.038}}), {24, 1}},
        {"24 fps, two pairs 4 ms apart", even(48, 1.0 / 24, {{4, -0.038}, {30, 0.038}}), {24, 1}},
        {"23.976 fps in milliseconds", milliseconds(even(240, 1001.0 / 24000)), {24000, 1001}},
        {"30 fps, then 15 fps", phone, {30, 1}},
        {"30 fps stamped 33 ms apart", even(90, 0.033), {30, 1}},
        {"29.97 fps with drops, in milliseconds", milliseconds(even(90, 1001.0 / 30000, {}, {40, 41, 42, 70})),
         {30000, 1001}},
        {"25 fps, 2 ms of jitter", even(75, 0.04, {{3, 0.002}, {10, -0.002}, {11, 0.0015}, {40, -0.002}}), {25, 1}},
        {"59.94 fps with drops", even(300, 1001.0 / 60000, {}, {20, 21, 100, 150, 151, 152}), {60000, 1001}},
        {"15 fps of its own, a frame dropped", milliseconds(even(45, 1.0 / 15, {}, {20})), {15, 1}},
        {"12.5 fps of its own", even(40, 0.08), {25, 2}},
        {"40 fps, then 20 fps: up to 48", game, {48, 1}},
        {"20 fps with a stretch at 10: up to 23.976", milliseconds([] {
             std::vector<double> times;
             for (int n = 0; n < 40; ++n) times.push_back(n / 20.0);
             for (int n = 0; n < 20; ++n) times.push_back(2.0 + n / 10.0);
             return times;
         }()),
         {24000, 1001}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Rational rate = SteadyRate(c.times);
        EXPECT_EQ(rate.Text(), c.rate.Text());
    }

    // Times without a cadence: a usual rate at which every frame lands in a slot of its own.
    std::vector<double> screen = {0.0};
    uint32_t state = 12345;
    for (int n = 1; n < 63; ++n) {
        state = state * 1103515245u + 12345u;
        screen.push_back(screen.back() + 0.024 + 0.25 * static_cast<double>((state >> 8) % 1000) / 1000.0);
    }
    const Rational rate = SteadyRate(milliseconds(screen));
    const std::vector<std::string> usual = {"24000/1001", "24", "25", "30000/1001", "30", "48",
                                            "50",         "60000/1001", "60", "90", "100", "120"};
    EXPECT_NE(std::find(usual.begin(), usual.end(), rate.Text()), usual.end()) << rate.Text();
    std::vector<long long> slots;
    for (double time : milliseconds(screen)) slots.push_back(std::llround(time * rate.Value()));
    EXPECT_EQ(std::set<long long>(slots.begin(), slots.end()).size(), slots.size()) << "frames lost at " << rate.Text();
    EXPECT_FALSE(SteadyRate({1.0}).Valid());
    EXPECT_FALSE(SteadyRate({}).Valid());
}

// --- Shape -------------------------------------------------------------------------------------
//
// Non-square pixels: the picture is placed at its display shape and every output has square
// pixels. With the backdrop faded out, what is not black is the picture.

// The width of the non-black part of the middle row of a picture.
int PictureWidth(const host::Image& picture) {
    int first = -1, last = -1;
    const int y = picture.height / 2;
    for (int x = 0; x < picture.width; ++x) {
        const uint8_t* p = picture.Pixel(x, y);
        if (p[0] + p[1] + p[2] > 60) {
            if (first < 0) first = x;
            last = x;
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

TEST_F(ClipTest, NonSquarePixelsArePlacedAtTheirDisplayShape) {
    const struct {
        const char* name;
        const char* clip;    // ffmpeg's picture: size and sample aspect ratio
        const char* size;    // --size, or "" for the default
        int width, height;   // of the output
        int pictureWidth;    // of the picture in it
    } cases[] = {
        // 720x576 shown 1024x576: it fills a 16:9 output (squeezed into 450 of 640 if taken as square).
        {"PAL 16:9 into 640x360", "size=720x576,setsar=64/45", "640x360", 640, 360, 640},
        // 720x480 shown 640x480: 480 of 640 (540 if taken as square).
        {"NTSC 4:3 into 640x360", "size=720x480,setsar=8/9", "640x360", 640, 360, 480},
        // Without --size: its display size, with square pixels (not 720x576, a 5:4 picture).
        {"PAL 16:9 at its own size", "size=720x576,setsar=64/45", "", 1024, 576, 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clip = Path("clip.mp4");
        const std::string picture = c.clip;
        ASSERT_TRUE(Ffmpeg("-f lavfi -i color=c=0x3050e0:" + picture.substr(0, picture.find(',')) + ":rate=25 -vf " +
                           picture.substr(picture.find(',') + 1) + " -frames:v 2 -c:v libx264 -pix_fmt yuv420p " +
                           ShellQuoted(clip)));
        std::vector<std::string> arguments = {"-i", clip, "--set", "BG Opacity=0", "-o", Path("out.mp4")};
        if (*c.size) arguments.insert(arguments.end(), {"--size", c.size});
        RunOk(arguments);
        const Json description = Probe(Path("out.mp4"));
        const Json& video = Stream(description, "video");
        EXPECT_EQ(video.value("width", 0), c.width);
        EXPECT_EQ(video.value("height", 0), c.height);
        EXPECT_EQ(Field(video, "sample_aspect_ratio"), "1:1");
        const std::optional<host::Image> frame = FfmpegFrame(Path("out.mp4"), 1, work / "frame.png");
        ASSERT_TRUE(frame);
        EXPECT_NEAR(PictureWidth(*frame), c.pictureWidth, 2);
    }
}

// A phone held upright stores its picture on its side with rotation metadata. Without --size the
// output has the upright display size and shows what ffmpeg's own auto-rotation shows.
TEST_F(ClipTest, RotatedClipsComeOutUprightAtTheirDisplaySize) {
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=96x64:rate=10 -frames:v 3 -c:v libx264 -pix_fmt yuv420p -crf 10 " +
                       ShellQuoted(Path("stored.mp4"))));
    for (const char* rotation : {"90", "270"}) {
        SCOPED_TRACE(rotation);
        const std::string clip = Path(std::string("rotated-") + rotation + ".mp4");
        ASSERT_TRUE(Ffmpeg("-i " + ShellQuoted(Path("stored.mp4")) + " -c copy -metadata:s:v:0 rotate=" + rotation +
                           " " + ShellQuoted(clip)));
        RunOk({"-i", clip, "-o", Path(std::string("out-") + rotation + "-%d.png")});
        const host::Image output = Png(std::string("out-") + rotation + "-1.png");
        EXPECT_EQ(output.width, 64);
        EXPECT_EQ(output.height, 96);
        const std::optional<host::Image> upright = FfmpegFrame(clip, 1, work / "upright.png");
        ASSERT_TRUE(upright);
        ASSERT_EQ(upright->width, 64);
        EXPECT_LE(MaxDifference(output, *upright), kConversionStep);
    }
    // The two turns differ: a tool that turned both the same way fails one of them.
    EXPECT_GT(MaxDifference(Png("out-90-1.png"), Png("out-270-1.png")), 64);
}

// --- Colour ------------------------------------------------------------------------------------
//
// Saturated bars in, each clip coded as devices code it; the output decoded by its own tags (as
// a player reads it) must show the bars' colours. Reading a clip with the wrong matrix moves
// saturated green by 20 to 30 levels, and so does writing one matrix while tagging another.

struct Bar {
    int x;  // left edge in the 1280-wide picture
    uint8_t rgb[3];
};
const Bar kBars[] = {{0, {230, 20, 20}}, {160, {20, 210, 40}},  {320, {30, 40, 220}},  {480, {220, 220, 30}},
                     {640, {30, 200, 210}}, {800, {210, 40, 200}}, {960, {128, 128, 128}}, {1120, {240, 240, 240}}};

TEST_F(ClipTest, ColoursReadByTheirTagsSurviveAsTheOutputsTagsSay) {
    // 1280x720 (HD): untagged clips of this size are BT.709 to every player.
    host::Image bars(1280, 720);
    for (int y = 0; y < 720; ++y) {
        for (int x = 0; x < 1280; ++x) {
            const Bar& bar = kBars[x / 160];
            std::copy(bar.rgb, bar.rgb + 3, bars.Pixel(x, y));
            bars.Pixel(x, y)[3] = 255;
        }
    }
    ASSERT_TRUE(WritePng(Path("bars.png"), bars));
    const std::string source = "-loop 1 -i " + ShellQuoted(Path("bars.png")) + " -frames:v 2 -r 10 ";
    const struct {
        const char* name;
        std::string encode;
    } cases[] = {
        {"HD without tags (a screen recording)",
         "-vf scale=out_color_matrix=bt709:out_range=tv,format=yuv420p -c:v libx264 -crf 4 clip.mp4"},
        {"HD in full range, tagged (a phone)",
         "-vf scale=out_color_matrix=bt709:out_range=full,format=yuvj420p -c:v libx264 -crf 4 -colorspace bt709 "
         "-color_primaries bt709 -color_trc bt709 -color_range pc clip.mp4"},
        // JPEG's own coding: BT.601 in full range, whatever the size.
        {"Motion JPEG (a webcam)",
         "-vf scale=out_color_matrix=bt601:out_range=full,format=yuvj420p -c:v mjpeg -q:v 2 clip.avi"},
        {"HD tagged BT.601 (a camera that says so)",
         "-vf scale=out_color_matrix=bt601:out_range=tv,format=yuv420p -c:v libx264 -crf 4 -colorspace smpte170m "
         "-color_primaries smpte170m -color_trc smpte170m clip.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clip = Path(c.encode.substr(c.encode.rfind(' ') + 1));
        ASSERT_TRUE(Ffmpeg(source + c.encode.substr(0, c.encode.rfind(' ') + 1) + ShellQuoted(clip)));
        RunOk({"-i", clip, "--encoder-speed", "ultrafast", "--crf", "4", "-o", Path("out.mp4")});
        const Json description = Probe(Path("out.mp4"));
        const Json& video = Stream(description, "video");
        const std::string matrix = Field(video, "color_space"), range = Field(video, "color_range");
        ASSERT_EQ(matrix, "bt709");
        ASSERT_TRUE(range == "tv" || range == "pc") << range;
        // Decoded by the output's own tags, as a player does.
        const std::string read = "scale=in_color_matrix=bt709:in_range=" + std::string(range == "pc" ? "full" : "tv");
        ASSERT_TRUE(Ffmpeg("-i " + ShellQuoted(Path("out.mp4")) + " -vf " + read + " -frames:v 1 -pix_fmt rgba " +
                           ShellQuoted(Path("seen.png"))));
        const host::Image seen = Png("seen.png");
        ASSERT_EQ(seen.width, 1280);
        for (const Bar& bar : kBars) {
            for (int channel = 0; channel < 3; ++channel) {
                EXPECT_NEAR(Mean(seen, bar.x + 40, 200, 80, 320, channel), bar.rgb[channel], 6.0)
                    << "bar at x " << bar.x << ", channel " << channel;
            }
        }
    }
}

// --- HDR ---------------------------------------------------------------------------------------
//
// PQ and HLG clips as phones make them (HEVC, 10 bits, BT.2020), made here from an SDR picture.
// By default they become SDR that looks like that picture: colourful, not the grey of HDR values
// read as SDR. Kept HDR, they come out in 10 bits with their own tags, and show what they showed.

// Average brightness and saturation of a video's frames (ffmpeg's signalstats, 8-bit scale).
std::pair<double, double> LumaAndSaturation(const std::string& video, const std::string& filters = "") {
    const std::string command = "ffmpeg -nostdin -v error -i " + ShellQuoted(video) + " -vf " +
                                ShellQuoted(filters + (filters.empty() ? "" : ",") +
                                            "format=yuv444p,signalstats,metadata=print:file=-") +
                                " -f null -";
    const auto luma = FrameValues(command, "lavfi.signalstats.YAVG");
    const auto saturation = FrameValues(command, "lavfi.signalstats.SATAVG");
    if (luma.empty() || saturation.empty()) return {-1.0, -1.0};
    return {luma.front().second, saturation.front().second};
}

TEST_F(ClipTest, HdrClipsBecomeColourfulSdrOrStayHdr) {
    const std::string sdr = "-f lavfi -i testsrc2=size=160x120:rate=10 -frames:v 3 ";
    ASSERT_TRUE(Ffmpeg(sdr + "-c:v libx264 -crf 4 -pix_fmt yuv444p " + ShellQuoted(Path("sdr.mp4"))));
    const auto [sdrLuma, sdrSaturation] = LumaAndSaturation(Path("sdr.mp4"));
    ASSERT_GT(sdrSaturation, 60.0);
    // What an HDR picture looks like to a player that knows it: tone-mapped back by ffmpeg.
    const std::string toneMap =
        "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=mobius:desat=0,zscale=t=bt709:m=bt709:r=tv";
    for (const char* transfer : {"smpte2084", "arib-std-b67"}) {
        SCOPED_TRACE(transfer);
        const std::string hdr = Path(std::string("hdr-") + transfer + ".mp4");
        ASSERT_TRUE(Ffmpeg(sdr + "-vf \"format=gbrp,setparams=color_primaries=bt709:color_trc=bt709:colorspace=gbr:"
                                 "range=pc,zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt2020:t=" + transfer +
                           ":m=bt2020nc:r=tv,format=yuv420p10le\" -c:v libx265 -x265-params log-level=error:"
                           "colorprim=bt2020:transfer=" + transfer + ":colormatrix=bt2020nc -crf 8 -tag:v hvc1 "
                           "-color_primaries bt2020 -color_trc " + transfer + " -colorspace bt2020nc " +
                           ShellQuoted(hdr)));
        // HDR values read as SDR are grey: the case has teeth.
        ASSERT_LT(LumaAndSaturation(hdr).second, 0.5 * sdrSaturation);

        // By default: SDR BT.709 (an HD output, as phones' clips become), said in one line, colourful.
        const ToolRun run = RunOk({"-i", hdr, "--size", "1280x720", "-o", Path("sdr-out.mp4")});
        EXPECT_NE(run.err.find("tone-mapped"), std::string::npos) << run.err;
        const Json description = Probe(Path("sdr-out.mp4"));
        const Json& video = Stream(description, "video");
        EXPECT_EQ(Field(video, "color_transfer"), "bt709");
        EXPECT_EQ(Field(video, "color_primaries"), "bt709");
        EXPECT_EQ(Field(video, "pix_fmt"), "yuv420p");
        const auto [luma, saturation] = LumaAndSaturation(Path("sdr-out.mp4"), "crop=960:720:160:0");
        EXPECT_GT(saturation, 0.7 * sdrSaturation) << "grey, not colourful";
        EXPECT_NEAR(luma, sdrLuma, 0.25 * sdrLuma);
        // Placed at an odd width (165 of 250), which 4:2:0 cannot hold on the way to tone mapping.
        RunOk({"-i", hdr, "--size", "250x124", "-o", Path("odd.mp4")});
        EXPECT_EQ(Stream(Probe(Path("odd.mp4")), "video").value("width", 0), 250);

        // Kept: 10 bits, the clip's own HDR tags, the same picture as a player shows it.
        for (const char* kept : {"kept.mp4", "kept.mov"}) {
            SCOPED_TRACE(kept);
            RunOk({"-i", hdr, "--hdr", "keep", "-o", Path(kept)});
            const Json keptDescription = Probe(Path(kept));
            const Json& keptVideo = Stream(keptDescription, "video");
            EXPECT_EQ(Field(keptVideo, "codec_name"), std::string(kept) == "kept.mp4" ? "hevc" : "prores");
            const std::string format = Field(keptVideo, "pix_fmt");  // ProRes 4444 reads back as 12 bits
            EXPECT_TRUE(format.find("10le") != std::string::npos || format.find("12le") != std::string::npos) << format;
            EXPECT_EQ(Field(keptVideo, "color_transfer"), transfer);
            EXPECT_EQ(Field(keptVideo, "color_primaries"), "bt2020");
            EXPECT_EQ(Field(keptVideo, "color_space"), "bt2020nc");
            const auto [keptLuma, keptSaturation] = LumaAndSaturation(Path(kept), toneMap);
            const auto [hdrLuma, hdrSaturation] = LumaAndSaturation(hdr, toneMap);
            EXPECT_NEAR(keptLuma, hdrLuma, 4.0);
            EXPECT_NEAR(keptSaturation, hdrSaturation, 4.0);
        }
    }
    // A container that cannot carry HDR is refused, naming those that can.
    const ToolRun refused = RunTool({"-i", Path("hdr-smpte2084.mp4"), "--hdr", "keep", "-o", Path("kept.webm")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find(".mp4"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(Path("kept.webm")));
}

// --- Interlace ---------------------------------------------------------------------------------
//
// A broadcast's 25i: two fields 1/50 s apart woven into each frame. Moving edges comb when the
// frame is shown whole; deinterlaced (by default, since the clip says it is interlaced) they do not.

// How much each row differs from the mean of its neighbours, on average over the picture's grey.
double Combing(const host::Image& picture) {
    double sum = 0.0;
    int count = 0;
    for (int y = 1; y + 1 < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            auto grey = [&](int row) {
                const uint8_t* p = picture.Pixel(x, row);
                return (p[0] + p[1] + p[2]) / 3.0;
            };
            sum += std::fabs(grey(y) - 0.5 * (grey(y - 1) + grey(y + 1)));
            ++count;
        }
    }
    return sum / count;
}

TEST_F(ClipTest, InterlacedClipsShowNoCombing) {
    // testsrc2's moving bar and counter, 50 pictures a second woven into 25 frames, top field first.
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=50 -frames:v 24 -vf "
                       "tinterlace=mode=interleave_top,setfield=tff -flags +ildct+ilme -c:v libx264 -crf 8 "
                       "-pix_fmt yuv420p " + ShellQuoted(Path("interlaced.mp4"))));
    ASSERT_EQ(Field(Stream(Probe(Path("interlaced.mp4")), "video"), "field_order"), "tt");
    const ToolRun run = RunOk({"-i", Path("interlaced.mp4"), "-o", Path("clean-%d.png")});
    EXPECT_NE(run.err.find("deinterlaced"), std::string::npos) << run.err;
    RunOk({"-i", Path("interlaced.mp4"), "--deinterlace", "off", "-o", Path("combed-%d.png")});
    const host::Image clean = Png("clean-6.png"), combed = Png("combed-6.png");
    ASSERT_EQ(clean.width, 320);
    EXPECT_LT(Combing(clean), 0.6 * Combing(combed)) << Combing(clean) << " against " << Combing(combed);
}

// --- Frames in the encoder's own format ----------------------------------------------------------
//
// An opaque picture or clip into an H.264 video travels as Y'CbCr planes from the decoder to the
// encoder, drawn by the CPU renderer. Each case is converted that way and through RGBA
// (CORVANE_FRAMES=rgba), both losslessly (--crf 0), and the two outputs' planes compared outside
// a band of 2 pixels along the picture's edges, where the two carry the picture's chroma in their
// own ways.
//
// A picture made into a clip reaches both ways as the same exact RGBA: there they agree within 2
// levels of luma and 3 of chroma, at most 0.5 % of the values more than a level apart. A clip's
// RGBA comes from ffmpeg's own conversion, which on its own moves luma by a level and chroma by
// several at sharp colour edges; there the blurred backdrops agree within 2 levels of luma and 6 of
// chroma, 1 level apart on average at most, and the picture is the decoder's: its samples are
// those of ffmpeg's own scaling of the clip into the output's coding, read by the clip's tags.
// (A sharp backdrop shows the clip's colour edges as the picture does: it is held to the RGBA
// frame with pictures, above.)
//
// The material is made as cameras make it: sharp detail and grain in the luma, softer colours.

struct DecodedVideo {
    int width = 0, height = 0;
    std::vector<std::string> frames;  // each frame's 4:2:0 planes
};

DecodedVideo DecodePlanes(const std::string& video, const std::string& raw, const std::string& format = "yuv420p") {
    DecodedVideo decoded;
    const Json description = Probe(video);
    const Json& stream = Stream(description, "video");
    decoded.width = stream.value("width", 0);
    decoded.height = stream.value("height", 0);
    // The samples as stored: a full-range stream is decoded as yuvj420p, the same planes.
    const std::string stored = Field(stream, "pix_fmt") == "yuvj420p" ? "yuvj420p" : format;
    if (Shell("ffmpeg -nostdin -v error -y -i " + ShellQuoted(video) + " -f rawvideo -pix_fmt " + stored + " " +
              ShellQuoted(raw)) != 0) {
        return decoded;
    }
    const std::string bytes = ReadFile(raw);
    const size_t pixels = static_cast<size_t>(decoded.width) * decoded.height;
    const size_t chroma = static_cast<size_t>((decoded.width + 1) / 2) * ((decoded.height + 1) / 2);
    const size_t frameBytes = format == "yuv420p" ? pixels + 2 * chroma : pixels * 3;
    for (size_t at = 0; frameBytes > 0 && at + frameBytes <= bytes.size(); at += frameBytes) {
        decoded.frames.push_back(bytes.substr(at, frameBytes));
    }
    return decoded;
}

// How far two 4:2:0 frames of the same size are apart, left out where `leftOut` holds for a pixel.
struct Apart {
    int worst[2] = {0, 0};  // luma, chroma
    size_t beyondOne = 0, compared = 0;
    double sum = 0.0;
    double Share() const { return compared ? double(beyondOne) / double(compared) : 0.0; }
    double Mean() const { return compared ? sum / double(compared) : 0.0; }
};

Apart Compare(const std::string& a, const std::string& b, int width, int height,
              const std::function<bool(int, int)>& leftOut) {
    Apart apart;
    const size_t luma = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool chroma = i >= luma;
        const size_t at = chroma ? (i - luma) % (luma / 4) : i;
        const int row = chroma ? 2 * int(at / (width / 2)) : int(at / width);
        const int column = chroma ? 2 * int(at % (width / 2)) : int(at % width);
        if (leftOut(column, row) || (chroma && leftOut(column + 1, row + 1))) continue;
        const int d = std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
        apart.worst[chroma] = std::max(apart.worst[chroma], d);
        apart.beyondOne += d > 1;
        apart.sum += d;
        ++apart.compared;
    }
    return apart;
}

class EncodersFormatTest : public ClipTest {
protected:
    void SetUp() override {
        ClipTest::SetUp();
        auto camera = [&](const std::string& name, int width, int height, const std::string& coding) {
            return Ffmpeg("-f lavfi -i testsrc2=size=" + std::to_string(width / 4) + "x" +
                          std::to_string(height / 4) + ":rate=30 -vf eq=contrast=0.8:saturation=0.5,scale=" +
                          std::to_string(width) + ":" + std::to_string(height) +
                          ":flags=bicubic,noise=c0s=10:c0f=t" + coding + " " + ShellQuoted(Path(name)));
        };
        const std::string clip = ",format=yuv420p -frames:v 3 -c:v libx264 -crf 12";
        ASSERT_TRUE(camera("portrait.mp4", 360, 640, clip));
        ASSERT_TRUE(camera("landscape.mp4", 640, 360, clip));
        ASSERT_TRUE(camera("full.mp4", 360, 640, ",scale=out_range=full,format=yuvj420p -frames:v 3 -c:v libx264 "
                                                  "-crf 12 -color_range pc"));
        ASSERT_TRUE(camera("phone.mp4", 1080, 1920, clip));
        ASSERT_TRUE(camera("portrait.png", 360, 640, " -frames:v 1"));
        ASSERT_TRUE(camera("landscape.png", 640, 360, " -frames:v 1"));
        ASSERT_TRUE(camera("phone.png", 1080, 1920, " -frames:v 1"));
    }

    struct Converted {
        DecodedVideo planes, rgba;
        corvanecli::PlacedRect area;  // where the picture lies
        int left = 0, top = 0;        // its top-left corner, from the output's
        bool NearEdge(int x, int y) const {
            const bool across = x >= left - 2 && x < left + area.width + 2 && y >= top - 2 && y < top + area.height + 2;
            const bool inside = x >= left + 2 && x < left + area.width - 2 && y >= top + 2 && y < top + area.height - 2;
            return across && !inside;
        }
        bool OnPicture(int x, int y) const {
            return x >= left - 2 && x < left + area.width + 2 && y >= top - 2 && y < top + area.height + 2;
        }
    };

    // `input` converted both ways into a `width` x `height` video with `options`.
    Converted ConvertBothWays(const std::string& input, int width, int height, const std::vector<std::string>& options,
                              corvanecli::Fit fit) {
        Converted converted;
        std::vector<std::string> arguments = {"-i", Path(input), "--size", std::to_string(width) + "x" + std::to_string(height),
                                              "--crf", "0", "--encoder-speed", "ultrafast"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        RunOptions planes, rgba;
        planes.environment = {"CORVANE_RENDERER=cpu"};
        rgba.environment = {"CORVANE_RENDERER=cpu", "CORVANE_FRAMES=rgba"};
        std::vector<std::string> toPlanes = arguments, toRgba = arguments;
        toPlanes.insert(toPlanes.end(), {"-o", Path("planes.mp4")});
        toRgba.insert(toRgba.end(), {"-o", Path("rgba.mp4")});
        const ToolRun planesRun = RunTool(toPlanes, planes), rgbaRun = RunTool(toRgba, rgba);
        EXPECT_EQ(planesRun.exitCode, 0) << planesRun.err;
        EXPECT_EQ(rgbaRun.exitCode, 0) << rgbaRun.err;
        EXPECT_TRUE(Contains(planesRun.err, ", yuv420p): ")) << planesRun.err;
        EXPECT_TRUE(Contains(rgbaRun.err, ", rgba): ")) << rgbaRun.err;
        converted.planes = DecodePlanes(Path("planes.mp4"), Path("planes.yuv"));
        converted.rgba = DecodePlanes(Path("rgba.mp4"), Path("rgba.yuv"));
        EXPECT_EQ(converted.planes.width, width);
        EXPECT_EQ(converted.planes.height, height);
        EXPECT_FALSE(converted.planes.frames.empty());
        EXPECT_EQ(converted.planes.frames.size(), converted.rgba.frames.size());
        const Json description = Probe(Path(input));
        const Json& video = Stream(description, "video");
        converted.area =
            corvanecli::PlaceOnCanvas(video.value("width", 0), video.value("height", 0), {}, fit, width, height).area;
        converted.left = converted.area.x;
        converted.top = height - converted.area.y - converted.area.height;
        return converted;
    }
};

TEST_F(EncodersFormatTest, APictureMadeIntoAClipIsDrawnAsThroughRgba) {
    struct Case {
        std::string what;
        std::string picture;
        int width, height;  // the output
        std::vector<std::string> options;
        corvanecli::Fit fit = corvanecli::Fit::Contain;
    };
    const std::vector<Case> cases = {
        {"portrait into landscape", "portrait.png", 640, 360, {}},
        {"landscape into portrait", "landscape.png", 360, 640, {}},
        {"corner off the chroma grid", "portrait.png", 1280, 720, {"--set", "BG Blur=30"}},
        {"odd picture size", "portrait.png", 646, 362, {"--set", "BG Blur=5"}},
        {"blur 0", "portrait.png", 640, 360, {"--set", "BG Blur=0"}},
        {"blur 100, opacity 40", "portrait.png", 640, 360, {"--set", "BG Blur=100", "--set", "BG Opacity=40"}},
        {"opacity 0", "portrait.png", 640, 360, {"--set", "BG Opacity=0"}},
        {"zoomed, offsets to the mirrored edges", "portrait.png", 640, 360,
         {"--set", "BG Scale=250", "--set", "BG X=100", "--set", "BG Y=-100", "--set", "BG Blur=10"}},
        {"contain, Auto Background off", "portrait.png", 640, 360,
         {"--set", "BG Scale Mode=Contain", "--set", "Auto Background=off", "--set", "BG Blur=30"}},
        {"stretch", "landscape.png", 360, 640, {"--set", "BG Scale Mode=Stretch", "--set", "BG Blur=30"}},
        {"--fit cover", "portrait.png", 640, 360, {"--fit", "cover"}, corvanecli::Fit::Cover},
        {"--fit stretch", "landscape.png", 360, 640, {"--fit", "stretch"}, corvanecli::Fit::Stretch},
        {"--fit none", "landscape.png", 320, 240, {"--fit", "none", "--set", "BG Blur=5"}, corvanecli::Fit::None},
        {"Sway at an odd time", "portrait.png", 640, 360,
         {"--set", "Animation=on", "--set", "Anim Type=Sway", "--set", "Anim Amount=100", "--time", "1.37"}},
        {"Ken Burns at an odd time", "landscape.png", 360, 640,
         {"--set", "Animation=on", "--set", "Anim Type=Ken Burns", "--time", "7.913"}},
        {"Spin, sharp", "portrait.png", 640, 360,
         {"--set", "Animation=on", "--set", "Anim Type=Spin", "--set", "BG Blur=0", "--time", "2.2"}},
        {"4K", "phone.png", 3840, 2160, {"--frames", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> options = c.options;
        if (std::find(options.begin(), options.end(), "--frames") == options.end()) {
            options.insert(options.end(), {"--frames", "3"});
        }
        const Converted converted = ConvertBothWays(c.picture, c.width, c.height, options, c.fit);
        for (size_t k = 0; k < converted.planes.frames.size() && k < converted.rgba.frames.size(); ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            const Apart apart = Compare(converted.planes.frames[k], converted.rgba.frames[k], c.width, c.height,
                                        [&](int x, int y) { return converted.NearEdge(x, y); });
            EXPECT_LE(apart.worst[0], 2) << "luma";
            EXPECT_LE(apart.worst[1], 3) << "chroma";
            EXPECT_LE(apart.Share(), 0.005) << apart.beyondOne << " of " << apart.compared << " values";
        }
    }
}

TEST_F(EncodersFormatTest, AClipKeepsItsDecodedPictureOverTheBackdropThroughRgba) {
    struct Case {
        std::string what;
        std::string clip;
        int width, height;      // the output
        const char* inMatrix;   // the clip's, as players read it
        const char* outMatrix;  // the output's
        bool full;
        std::vector<std::string> options;
        corvanecli::Fit fit = corvanecli::Fit::Contain;
    };
    const std::vector<Case> cases = {
        {"portrait into landscape", "portrait.mp4", 640, 360, "bt601", "bt601", false, {}},
        {"landscape into portrait, blur 5", "landscape.mp4", 360, 640, "bt601", "bt601", false, {"--set", "BG Blur=5"}},
        {"full range", "full.mp4", 640, 360, "bt601", "bt601", true, {}},
        {"SD into HD, corner off the chroma grid", "portrait.mp4", 1280, 720, "bt601", "bt709", false, {}},
        {"--fit cover", "portrait.mp4", 640, 360, "bt601", "bt601", false, {"--fit", "cover"}, corvanecli::Fit::Cover},
        {"4K", "phone.mp4", 3840, 2160, "bt709", "bt709", false, {"--frames", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Converted converted = ConvertBothWays(c.clip, c.width, c.height, c.options, c.fit);
        // The picture as ffmpeg itself scales the clip into the output's coding and cuts it to what
        // shows; 4:4:4 where its corner is off the chroma grid (the output's chroma is then the
        // mean of each block).
        const Json description = Probe(Path(c.clip));
        const corvanecli::Placement placement = corvanecli::PlaceOnCanvas(
            Stream(description, "video").value("width", 0), Stream(description, "video").value("height", 0), {}, c.fit,
            c.width, c.height);
        const corvanecli::PlacedRect visible = placement.VisiblePart();
        const bool subsampled = placement.OnChromaGrid();
        const char* range = c.full ? "full" : "tv";
        ASSERT_TRUE(Ffmpeg("-i " + ShellQuoted(Path(c.clip)) + " -vf scale=" + std::to_string(placement.rect.width) +
                           ":" + std::to_string(placement.rect.height) + ":flags=area:in_color_matrix=" + c.inMatrix +
                           ":in_range=" + range + ":out_color_matrix=" + c.outMatrix + ":out_range=" + range +
                           ",format=" + (subsampled ? "yuv420p" : "yuv444p") + ",crop=" + std::to_string(visible.width) +
                           ":" + std::to_string(visible.height) + ":" + std::to_string(visible.x) + ":" +
                           std::to_string(visible.y) + ":exact=1 -c:v rawvideo -f nut " + ShellQuoted(Path("picture.nut"))));
        const DecodedVideo picture =
            DecodePlanes(Path("picture.nut"), Path("picture.yuv"), subsampled ? "yuv420p" : "yuv444p");
        const int w = converted.area.width, h = converted.area.height;
        ASSERT_EQ(picture.width, w);
        for (size_t k = 0; k < converted.planes.frames.size() && k < converted.rgba.frames.size(); ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            const Apart backdrop = Compare(converted.planes.frames[k], converted.rgba.frames[k], c.width, c.height,
                                           [&](int x, int y) { return converted.OnPicture(x, y); });
            EXPECT_LE(backdrop.worst[0], 2) << "luma";
            EXPECT_LE(backdrop.worst[1], 6) << "chroma";
            EXPECT_LE(backdrop.Mean(), 1.0);
            ASSERT_LT(k, picture.frames.size());
            // The picture's own samples: luma everywhere, chroma on the blocks it covers whole.
            const std::string& out = converted.planes.frames[k];
            const std::string& in = picture.frames[k];
            const size_t luma = static_cast<size_t>(c.width) * c.height, chroma = luma / 4;
            const size_t pictureLuma = static_cast<size_t>(w) * h;
            int worst = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    worst = std::max(worst, std::abs(int(uint8_t(out[static_cast<size_t>(converted.top + y) * c.width +
                                                                      converted.left + x])) -
                                                     int(uint8_t(in[static_cast<size_t>(y) * w + x]))));
            for (int plane = 0; plane < 2; ++plane) {
                for (int by = (converted.top + 1) / 2; by < (converted.top + h) / 2; ++by)
                    for (int bx = (converted.left + 1) / 2; bx < (converted.left + w) / 2; ++bx) {
                        const int px = 2 * bx - converted.left, py = 2 * by - converted.top;
                        int expected;
                        if (subsampled) {
                            expected = uint8_t(in[pictureLuma + plane * ((w + 1) / 2) * ((h + 1) / 2) +
                                                  static_cast<size_t>(py / 2) * ((w + 1) / 2) + px / 2]);
                        } else {
                            auto at = [&](int x, int y) {
                                return int(uint8_t(in[pictureLuma * (1 + plane) + static_cast<size_t>(y) * w + x]));
                            };
                            expected = (at(px, py) + at(px + 1, py) + at(px, py + 1) + at(px + 1, py + 1) + 2) / 4;
                        }
                        const int got = uint8_t(out[luma + plane * chroma + static_cast<size_t>(by) * (c.width / 2) + bx]);
                        worst = std::max(worst, std::abs(got - expected));
                    }
            }
            EXPECT_EQ(worst, 0) << "the picture's samples changed";
        }
    }
}

}  // namespace
