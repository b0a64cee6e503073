#include "tools/common/placement/CropDetect.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <regex>

#include "tools/common/sources/ClipSource.h"
#include "tools/common/system/Failure.h"
#include "tools/common/system/Subprocess.h"

namespace corvanecli {

namespace {

// cropdetect with ffmpeg's default brightness limit, even sizes and no frames skipped.
constexpr const char* kCropDetect = "cropdetect=round=2:skip=0";

// The last rectangle cropdetect reported: over the frames seen so far it only grows.
CropRect LastReportedRect(const Subprocess& ffmpeg, const std::string& what, int width, int height) {
    static const std::regex reported("crop=(-?[0-9]+):(-?[0-9]+):(-?[0-9]+):(-?[0-9]+)");
    const std::string text = ffmpeg.ErrorText();
    CropRect rect;
    bool found = false;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), reported); it != std::sregex_iterator(); ++it) {
        rect = {std::stoi((*it)[3]), std::stoi((*it)[4]), std::stoi((*it)[1]), std::stoi((*it)[2])};
        found = true;
    }
    // Nothing but dark: there are no bars to cut, only a dark picture.
    if (!found || rect.Empty()) {
        Warn("--crop auto found no picture inside dark bars in " + what + "; nothing is cut");
        return {0, 0, width, height};
    }
    return rect;
}

}  // namespace

std::optional<CropRect> ParseCropRect(const std::string& text) {
    int w = 0, h = 0, x = 0, y = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%d:%d:%d:%d%c", &w, &h, &x, &y, &end) != 4) return std::nullopt;
    if (w <= 0 || h <= 0 || x < 0 || y < 0) return std::nullopt;
    return CropRect{x, y, w, h};
}

CropRect DetectClipBars(const SourceInfo& clip, double seconds) {
    std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "info"};
    const std::vector<std::string> input = FfmpegInputArguments(clip);
    arguments.insert(arguments.end(), input.begin(), input.end());
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f", seconds);
    arguments.insert(arguments.end(), {"-t", duration, "-i", FfmpegFile(clip.path), "-map", "0:v:0", "-vf", kCropDetect, "-f",
                                       "null", "-"});
    Subprocess ffmpeg(arguments, {});
    if (!ffmpeg.Wait()) RunError("cannot read " + clip.name + ": " + ffmpeg.LastErrorLine());
    return LastReportedRect(ffmpeg, clip.name, clip.width, clip.height);
}

CropRect DetectPictureBars(const host::Image& picture) {
    // Premultiplied, so that transparent pixels are dark whatever colour they hold.
    const host::Image dark = host::Premultiply(picture);
    const std::string size = std::to_string(picture.width) + "x" + std::to_string(picture.height);
    Subprocess ffmpeg({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "info", "-f", "rawvideo", "-pix_fmt", "rgba",
                       "-s", size, "-i", "pipe:0", "-vf", kCropDetect, "-f", "null", "-"},
                      {true, false});
    const bool written = ffmpeg.Write(dark.rgba.data(), dark.rgba.size());
    if (!ffmpeg.Wait() || !written) RunError("cannot look for dark bars: " + ffmpeg.LastErrorLine());
    return LastReportedRect(ffmpeg, "the picture", picture.width, picture.height);
}

CropRect FitCropToFrame(CropRect crop, int frameWidth, int frameHeight, const std::string& what) {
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
