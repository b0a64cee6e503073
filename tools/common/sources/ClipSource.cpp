#include "tools/common/sources/ClipSource.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/common/system/Failure.h"
#include "tools/common/system/Files.h"

namespace corvanecli {

namespace {

using Json = nlohmann::json;

std::string Text(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return "";
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    return "";
}

double Number(const Json& object, const char* key) {
    const std::string text = Text(object, key);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end != text.c_str() && std::isfinite(value) ? value : 0.0;
}

bool PixelFormatHasAlpha(const std::string& format) {
    for (const char* marker : {"yuva", "rgba", "bgra", "argb", "abgr", "gbrap", "ya8", "ya16", "pal8"}) {
        if (format.find(marker) != std::string::npos) return true;
    }
    return false;
}

// The first image number of a sequence, as ffmpeg looks for it (0 to 4), or -1.
int FirstSequenceNumber(const std::string& pattern) {
    for (int number = 0; number <= 4; ++number) {
        if (Exists(FrameFileName(pattern, number))) return number;
    }
    return -1;
}

}  // namespace

std::vector<std::string> FfmpegInputArguments(const SourceInfo& info) {
    std::vector<std::string> arguments;
    if (IsFramePattern(info.path)) {
        arguments = {"-f", "image2", "-framerate", info.frameRate.Text()};
    }
    if (info.decodeVp9Alpha) arguments.insert(arguments.end(), {"-c:v", "libvpx-vp9"});
    return arguments;
}

SourceInfo ProbeClip(const std::string& path, Rational sequenceRate) {
    SourceInfo info;
    info.name = path;
    info.path = path;
    info.isClip = true;
    const bool sequence = IsFramePattern(path);
    int64_t sequenceCount = -1;
    if (sequence) {
        const int first = FirstSequenceNumber(path);
        if (first < 0) RunError("cannot read " + path + ": no file " + FrameFileName(path, 0) + " or " +
                                FrameFileName(path, 1) + " to start the sequence");
        sequenceCount = 0;
        while (Exists(FrameFileName(path, first + static_cast<int>(sequenceCount)))) ++sequenceCount;
    } else if (!Exists(path)) {
        RunError("cannot read " + path + ": No such file or directory");
    }

    std::vector<std::string> arguments = {"ffprobe", "-v", "error", "-print_format", "json", "-show_streams",
                                          "-show_format"};
    if (sequence) arguments.insert(arguments.end(), {"-f", "image2", "-framerate", sequenceRate.Text()});
    arguments.push_back(path);
    Subprocess probe(arguments, {false, true});
    const std::string output = probe.ReadAll();
    if (!probe.Wait()) {
        std::string reason = probe.LastErrorLine();
        // ffprobe names the file first ("clip.mp4: Invalid data ..."); the message names it already.
        if (reason.rfind(path + ": ", 0) == 0) reason.erase(0, path.size() + 2);
        RunError("cannot read " + path + ": " + (reason.empty() ? "not a clip or picture ffmpeg can open" : reason));
    }
    Json document;
    try {
        document = Json::parse(output);
    } catch (const Json::exception&) {
        RunError("cannot read " + path + ": ffprobe gave no description of it");
    }

    const Json* video = nullptr;
    if (!document.contains("streams") || !document["streams"].is_array()) document["streams"] = Json::array();
    for (const Json& stream : document["streams"]) {
        const std::string type = Text(stream, "codec_type");
        const bool attached = stream.contains("disposition") && stream["disposition"].value("attached_pic", 0) == 1;
        if (type == "video" && !attached && !video) video = &stream;
        if (type == "audio") info.audio.push_back({Text(stream, "codec_name")});
    }
    if (!video) RunError("cannot read " + path + ": it has no video");

    int width = video->value("width", 0), height = video->value("height", 0);
    if (width <= 0 || height <= 0) RunError("cannot read " + path + ": its video has no picture size");
    if (video->contains("side_data_list") && (*video)["side_data_list"].is_array()) {
        for (const Json& side : (*video)["side_data_list"]) {
            const int rotation = static_cast<int>(std::lround(Number(side, "rotation")));
            if (std::abs(rotation) % 180 == 90) std::swap(width, height);
        }
    }
    info.width = width;
    info.height = height;

    const std::string codec = Text(*video, "codec_name");
    const std::string pixelFormat = Text(*video, "pix_fmt");
    const bool alphaTag = video->contains("tags") && Text((*video)["tags"], "alpha_mode") == "1";
    info.decodeVp9Alpha = alphaTag && codec == "vp9";
    info.hasAlpha = PixelFormatHasAlpha(pixelFormat) || info.decodeVp9Alpha;

    if (sequence) {
        info.frameRate = sequenceRate;
        info.frameCount = sequenceCount;
        info.duration = static_cast<double>(sequenceCount) / sequenceRate.Value();
        info.audio.clear();
    } else {
        info.frameRate = Rational::Parse(Text(*video, "r_frame_rate"));
        if (!info.frameRate.Valid()) info.frameRate = Rational::Parse(Text(*video, "avg_frame_rate"));
        if (!info.frameRate.Valid()) RunError("cannot read " + path + ": its video has no frame rate");
        const std::string frames = Text(*video, "nb_frames");
        info.frameCount = frames.empty() ? -1 : std::strtoll(frames.c_str(), nullptr, 10);
        if (info.frameCount <= 0) info.frameCount = -1;
        info.duration = Number(*video, "duration");
        if (info.duration <= 0.0 && document.contains("format")) info.duration = Number(document["format"], "duration");
        const Rational average = Rational::Parse(Text(*video, "avg_frame_rate"));
        if (info.frameCount < 0 && info.duration > 0.0 && average.Valid()) {
            info.estimatedFrames = std::llround(info.duration * average.Value());
        }
    }
    return info;
}

ClipSource::ClipSource(SourceInfo description, int64_t maxFrames, int64_t firstFrame)
    : maxFrames(maxFrames), firstFrame(std::max<int64_t>(firstFrame, 0)) {
    info = std::move(description);
    std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"};
    const std::vector<std::string> input = FfmpegInputArguments(info);
    arguments.insert(arguments.end(), input.begin(), input.end());
    if (this->firstFrame > 0) {
        // Half a frame early, so that the frame at exactly that time is the first one kept.
        char seek[32];
        std::snprintf(seek, sizeof seek, "%.6f", (static_cast<double>(this->firstFrame) - 0.5) / info.frameRate.Value());
        arguments.insert(arguments.end(), {"-ss", seek});
    }
    arguments.insert(arguments.end(), {"-i", info.path, "-map", "0:v:0", "-an", "-sn", "-dn", "-fps_mode",
                                       "passthrough", "-f", "rawvideo", "-pix_fmt", "rgba"});
    if (maxFrames >= 0) arguments.insert(arguments.end(), {"-frames:v", std::to_string(maxFrames)});
    arguments.push_back("pipe:1");
    decoder = std::make_unique<Subprocess>(arguments, Subprocess::Options{false, true});
}

bool ClipSource::Read(host::Image& frame) {
    if (ended) return false;
    if (maxFrames >= 0 && delivered >= maxFrames) {
        ended = true;
        decoder->Kill();  // the rest is not needed
        return false;
    }
    if (frame.width != info.width || frame.height != info.height) frame = host::Image(info.width, info.height);
    const size_t size = frame.rgba.size();
    const size_t got = decoder->Read(frame.rgba.data(), size);
    if (got == size) {
        ++delivered;
        return true;
    }
    ended = true;
    const bool clean = decoder->Wait();
    if (!clean || got != 0) {
        const std::string reason = decoder->LastErrorLine();
        RunError("cannot read " + info.name + " after " + std::to_string(delivered) + " frames: " +
                 (reason.empty() ? "the decoder stopped" : reason));
    }
    const bool cutShort = maxFrames < 0 || delivered < maxFrames;
    if (info.frameCount > 0 && firstFrame + delivered < info.frameCount && cutShort) {
        RunError("cannot read " + info.name + ": it ends after " + std::to_string(firstFrame + delivered) + " of its " +
                 std::to_string(info.frameCount) + " frames");
    }
    // Without a stored count, a clip that stops well short of its stated duration was cut off: the
    // decoder only warns about it. A frame rate that varies a little stays within the margin.
    const int64_t margin = std::max<int64_t>(2, info.estimatedFrames / 20);
    if (info.frameCount < 0 && info.estimatedFrames > 0 && firstFrame + delivered < info.estimatedFrames - margin &&
        cutShort) {
        RunError("cannot read " + info.name + ": it ends after " + std::to_string(firstFrame + delivered) + " of its about " +
                 std::to_string(info.estimatedFrames) + " frames");
    }
    return false;
}

}  // namespace corvanecli
