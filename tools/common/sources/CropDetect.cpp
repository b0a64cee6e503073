#include "tools/common/sources/CropDetect.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "tools/common/sources/ClipSource.h"
#include "tools/common/system/Failure.h"
#include "tools/common/system/FfmpegVersion.h"
#include "tools/common/system/Subprocess.h"

namespace corvanecli {

namespace {

// Frames looked at in a clip, spread evenly over its whole length.
constexpr int kSamples = 12;
// Up to this many pixel-seconds (frame size times duration: a minute of 1920x1080) one pass
// through the whole clip costs less than a fast seek per sample. Measured on 2 cores: decoding
// 1920x1080 H.264 costs about 0.15 s of CPU per second of 30 fps clip; each seek costs about 0.45 s
// for starting ffmpeg and decoding from the keyframe before its time, up to 1 s when keyframes
// are 8 s apart, so twelve seeks cost what a pass through 40 to 70 s of such a clip costs.
constexpr double kWholePassPixelSeconds = 1920.0 * 1080.0 * 60.0;
// A clip of unknown length is read whole, one frame looked at each this many seconds. So is a
// clip that cannot be seeked in (a raw H.264 or HEVC stream: a seek there finds no frame).
constexpr double kUnknownLengthStep = 1.0;

// A bar pixel, its colours premultiplied (so that transparent is black), on 0..255: no channel
// above kDarkest, and its channels at most kNeutral apart (a dark red is picture). Black bars that
// went through a lossy codec stay within these.
constexpr int kDarkest = 24;
constexpr int kNeutral = 8;
// A bar line is flat: the brightness of its pixels deviates from their mean by at most kFlat
// (standard deviation); and its mean moves by at most kSteady from frame to frame.
constexpr double kFlat = 2.0;
constexpr double kSteady = 4.0;

// One row or column of one frame.
struct LineSums {
    int64_t offBar = 0;  // pixels that are not bar pixels
    int64_t sum = 0;     // of their brightness
    int64_t squares = 0;
};

// Rows and columns over the frames looked at: bars so far, and the range of their mean brightness.
struct LineOverTime {
    bool bar = true;
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();

    void Add(const LineSums& sums, int64_t length) {
        const double mean = static_cast<double>(sums.sum) / static_cast<double>(length);
        const double variance = static_cast<double>(sums.squares) / static_cast<double>(length) - mean * mean;
        bar = bar && sums.offBar == 0 && variance <= kFlat * kFlat;
        lowest = std::min(lowest, mean);
        highest = std::max(highest, mean);
    }
    bool Bar() const { return bar && highest - lowest <= kSteady; }
};

// "240 px left and right", "12 px top, 14 px bottom"; empty when both are 0.
void DescribeSides(int first, int second, const char* firstName, const char* secondName,
                   std::vector<std::string>& parts) {
    if (first > 0 && first == second) {
        parts.push_back(std::to_string(first) + " px " + firstName + " and " + secondName);
        return;
    }
    if (first > 0) parts.push_back(std::to_string(first) + " px " + firstName);
    if (second > 0) parts.push_back(std::to_string(second) + " px " + secondName);
}

// The one rule for pictures and clips, fed frame by frame.
class BarFinder {
public:
    BarFinder(int width, int height) : width(width), height(height), rows(height), columns(width) {}

    // A frame of the given size, straight alpha, rows top-down.
    void Add(const host::Image& frame) {
        std::vector<LineSums> rowSums(static_cast<size_t>(height)), columnSums(static_cast<size_t>(width));
        int64_t offBar = 0;
        for (int y = 0; y < height; ++y) {
            const uint8_t* pixel = frame.Pixel(0, y);
            LineSums& row = rowSums[static_cast<size_t>(y)];
            for (int x = 0; x < width; ++x, pixel += 4) {
                int r = pixel[0], g = pixel[1], b = pixel[2];
                if (const int alpha = pixel[3]; alpha != 255) {
                    r = (r * alpha + 127) / 255;
                    g = (g * alpha + 127) / 255;
                    b = (b * alpha + 127) / 255;
                }
                const int high = std::max({r, g, b}), low = std::min({r, g, b});
                const int off = high > kDarkest || high - low > kNeutral ? 1 : 0;
                const int brightness = (54 * r + 183 * g + 19 * b + 128) >> 8;
                LineSums& column = columnSums[static_cast<size_t>(x)];
                row.offBar += off;
                row.sum += brightness;
                row.squares += brightness * brightness;
                column.offBar += off;
                column.sum += brightness;
                column.squares += brightness * brightness;
            }
            offBar += row.offBar;
        }
        ++framesSeen;
        // Dark all over (a fade to black): it shows no picture to keep, nor bars.
        if (offBar == 0) return;
        ++framesUsed;
        for (int y = 0; y < height; ++y) rows[static_cast<size_t>(y)].Add(rowSums[static_cast<size_t>(y)], width);
        for (int x = 0; x < width; ++x) columns[static_cast<size_t>(x)].Add(columnSums[static_cast<size_t>(x)], height);
    }

    // `darkAllOver` says what was dark when no frame showed anything ("the picture is").
    DetectedBars Result(const std::string& darkAllOver) const {
        DetectedBars result{{0, 0, width, height}, "--crop auto found no bars"};
        if (framesUsed == 0) {
            if (framesSeen > 0) result.text += ": " + darkAllOver + " dark all over";
            return result;
        }
        // A frame that counted has a pixel off the bars, so its row and column are picture.
        auto inner = [](const std::vector<LineOverTime>& lines, int& begin, int& end) {
            const int count = static_cast<int>(lines.size());
            begin = 0;
            while (begin < count && lines[static_cast<size_t>(begin)].Bar()) ++begin;
            end = count;
            while (end > begin && lines[static_cast<size_t>(end - 1)].Bar()) --end;
            // Even sides, for 4:2:0, rounded outwards: a pixel of bar rather than one of picture.
            begin -= begin & 1;
            end = std::min(count, end + (end & 1));
        };
        int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        inner(columns, x0, x1);
        inner(rows, y0, y1);
        std::vector<std::string> parts;
        DescribeSides(x0, width - x1, "left", "right", parts);
        DescribeSides(y0, height - y1, "top", "bottom", parts);
        if (parts.empty()) return result;
        result.picture = {x0, y0, x1 - x0, y1 - y0};
        result.text = "--crop auto cut " + parts[0];
        for (size_t i = 1; i < parts.size(); ++i) result.text += ", " + parts[i];
        return result;
    }

private:
    int width;
    int height;
    int framesSeen = 0;
    int framesUsed = 0;
    std::vector<LineOverTime> rows;
    std::vector<LineOverTime> columns;
};

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

// Hands `finder` the frames ffmpeg decodes from `clip` (RGBA, upright): from `seek` seconds on when
// it is not negative (a fast seek: before -i), at most `maxFrames` (all when negative), those that
// `filter` keeps when it is not empty.
void ReadFrames(const SourceInfo& clip, BarFinder& finder, double seek, const std::string& filter, int maxFrames) {
    std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"};
    const std::vector<std::string> input = FfmpegInputArguments(clip);
    arguments.insert(arguments.end(), input.begin(), input.end());
    if (seek >= 0.0) arguments.insert(arguments.end(), {"-ss", Seconds(seek)});
    arguments.insert(arguments.end(), {"-i", FfmpegFile(clip.path), "-map", "0:v:0", "-an", "-sn", "-dn"});
    if (!filter.empty()) arguments.insert(arguments.end(), {"-vf", filter});
    if (maxFrames >= 0) arguments.insert(arguments.end(), {"-frames:v", std::to_string(maxFrames)});
    const std::vector<std::string> asTheyCome = FramesAsTheyCome(InstalledVersion("ffmpeg"));
    arguments.insert(arguments.end(), asTheyCome.begin(), asTheyCome.end());
    arguments.insert(arguments.end(), {"-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"});
    Subprocess decoder(arguments, {false, true});
    host::Image frame(clip.width, clip.height);
    size_t got = 0;
    while ((got = decoder.Read(frame.rgba.data(), frame.rgba.size())) == frame.rgba.size()) finder.Add(frame);
    if (!decoder.Wait() || got != 0) {
        const std::string reason = decoder.LastErrorLine();
        RunError("cannot read " + clip.name + ": " + (reason.empty() ? "the decoder stopped" : reason));
    }
}

}  // namespace

std::optional<CropRect> ParseCropRect(const std::string& text) {
    int w = 0, h = 0, x = 0, y = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%d:%d:%d:%d%c", &w, &h, &x, &y, &end) != 4) return std::nullopt;
    if (w <= 0 || h <= 0 || x < 0 || y < 0) return std::nullopt;
    return CropRect{x, y, w, h};
}

DetectedBars DetectClipBars(const SourceInfo& clip) {
    BarFinder finder(clip.width, clip.height);
    const double pixelSeconds = clip.duration * clip.width * clip.height;
    if (clip.duration > 0.0 && clip.seekable && pixelSeconds > kWholePassPixelSeconds) {
        for (int i = 0; i < kSamples; ++i) ReadFrames(clip, finder, clip.duration * (i + 0.5) / kSamples, "", 1);
    } else {
        // The first frame half a step in, then one each step.
        const double step = clip.duration > 0.0 ? clip.duration / kSamples : kUnknownLengthStep;
        ReadFrames(clip, finder, -1.0,
                   "select='if(isnan(prev_selected_t),gte(t," + Seconds(step / 2) + "),gte(t-prev_selected_t," +
                       Seconds(step) + "))'",
                   -1);
    }
    return finder.Result("the frames it looked at are");
}

DetectedBars DetectPictureBars(const host::Image& picture) {
    BarFinder finder(picture.width, picture.height);
    finder.Add(picture);
    return finder.Result("the picture is");
}

CropRect CheckCropInFrame(CropRect crop, int frameWidth, int frameHeight, const std::string& what) {
    // A rectangle that reaches past an edge is a mistake in it, not a wish to be guessed.
    if (static_cast<int64_t>(crop.x) + crop.width > frameWidth ||
        static_cast<int64_t>(crop.y) + crop.height > frameHeight) {
        UsageError("--crop " + std::to_string(crop.width) + ":" + std::to_string(crop.height) + ":" +
                   std::to_string(crop.x) + ":" + std::to_string(crop.y) + " reaches beyond " + what + " (" +
                   std::to_string(frameWidth) + "x" + std::to_string(frameHeight) + "): X+W and Y+H must stay within it");
    }
    return crop;
}

}  // namespace corvanecli
