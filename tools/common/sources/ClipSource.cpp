#include "tools/common/sources/ClipSource.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tools/common/system/Failure.h"
#include "tools/common/system/FfmpegVersion.h"
#include "tools/common/system/Files.h"

namespace corvanecli {

namespace {

using Json = nlohmann::json;

// Frame rates beyond this are taken for timestamps that say nothing about the rate.
constexpr double kMostPlausibleRate = 240.0;
// Pictures larger than this on a side are taken for a broken description.
constexpr int kLargestSide = 65536;

std::string Text(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return "";
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    return "";
}

// A number ffprobe gives as text; nullopt for "N/A" and the like.
std::optional<double> Number(const Json& object, const char* key) {
    const std::string text = Text(object, key);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(value)) return std::nullopt;
    return value;
}

bool PixelFormatHasAlpha(const std::string& format) {
    for (const char* marker : {"yuva", "rgba", "bgra", "argb", "abgr", "gbrap", "ya8", "ya16", "pal8"}) {
        if (format.find(marker) != std::string::npos) return true;
    }
    return false;
}

// Bits per sample of a pixel format by its name ("yuv420p10le" -> 10).
int BitDepth(const Json& video) {
    if (const std::optional<double> bits = Number(video, "bits_per_raw_sample"); bits && *bits >= 8 && *bits <= 32) {
        return static_cast<int>(*bits);
    }
    const std::string format = Text(video, "pix_fmt");
    for (int bits : {16, 14, 12, 10, 9}) {
        if (format.find("p" + std::to_string(bits)) != std::string::npos) return bits;
    }
    return 8;
}

// The first image number of a sequence, as ffmpeg looks for it (0 to 4), or -1.
int FirstSequenceNumber(const std::string& pattern) {
    for (int number = 0; number <= 4; ++number) {
        if (Exists(FrameFileName(pattern, number))) return number;
    }
    return -1;
}

// A clip's colours as its tags say, or as players read a clip that says nothing: the BT.709
// matrix from 1280x720 up, BT.601 below (525 and 625 lines); limited range unless the pixel
// format is a full-range one.
ColourCoding ReadColourCoding(const Json& video, int storedWidth, int storedHeight) {
    ColourCoding colour;
    const std::string space = Text(video, "color_space");
    colour.tagged = true;
    if (space == "bt709" || space == "fcc" || space == "smpte240m") {
        colour.matrix = space;
    } else if (space == "smpte170m" || space == "bt470bg") {
        colour.matrix = "bt601";
    } else if (space == "bt2020nc" || space == "bt2020c") {
        colour.matrix = "bt2020";
    } else {
        colour.tagged = false;
    }
    const bool hd = storedWidth >= 1280 || storedHeight >= 720;
    if (!colour.tagged) colour.matrix = hd ? "bt709" : "bt601";
    const std::string range = Text(video, "color_range");
    colour.fullRange = range == "pc" || (range != "tv" && Text(video, "pix_fmt").rfind("yuvj", 0) == 0);
    const std::string primaries = Text(video, "color_primaries");
    const std::string transfer = Text(video, "color_transfer");
    colour.primaries = primaries.empty() || primaries == "unknown" ? (hd ? "bt709" : "smpte170m") : primaries;
    colour.transfer = transfer.empty() || transfer == "unknown" ? "bt709" : transfer;
    return colour;
}

// Primaries wider than BT.709's, which must be mapped into it rather than taken as they are.
bool WideGamut(const ColourCoding& colour) {
    return colour.primaries == "bt2020" || colour.primaries == "smpte431" || colour.primaries == "smpte432";
}

// What the video's packets tell without decoding: when each frame is shown and where the last
// one ends. Packets marked discarded (by an edit list) are left out.
struct VideoPackets {
    std::vector<double> times;  // presentation times, seconds, in the file's order
    double first = 0.0;         // the earliest time
    double end = 0.0;           // where the last frame shown ends
    bool timed = true;          // the packets carry their times (else they are counted out)
};

// The video's packets as ffprobe lists them (PacketListing). A raw elementary stream (.h264,
// .hevc) carries no times at all: its frames follow one another at `rate`, as ffmpeg's own
// demuxer times them.
VideoPackets ParseVideoPackets(const std::string& output, Rational rate) {
    VideoPackets packets;
    std::vector<double> durations;  // of the packets in `times`, 0 where unknown
    size_t untimed = 0;             // packets shown but without a time
    double untimedDuration = 0.0;   // their durations added up
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::optional<double> time, duration;
        bool discarded = false;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '|');) {
            const size_t equals = field.find('=');
            if (equals == std::string::npos) continue;
            const std::string key = field.substr(0, equals), value = field.substr(equals + 1);
            char* end = nullptr;
            const double number = std::strtod(value.c_str(), &end);
            const bool known = end != value.c_str() && std::isfinite(number);
            if (key == "pts_time" && known) time = number;
            if (key == "duration_time" && known && number > 0.0) duration = number;
            if (key == "flags") discarded = value.find('D') != std::string::npos;
        }
        if (discarded) continue;
        if (!time) {
            ++untimed;
            untimedDuration += duration.value_or(0.0);
            continue;
        }
        packets.times.push_back(*time);
        durations.push_back(duration.value_or(0.0));
    }
    if (packets.times.empty() && untimed > 0) {
        // No times: one frame after another, each as long as its packet says, else 1 / rate.
        const double step = untimedDuration > 0.0 ? untimedDuration / static_cast<double>(untimed)
                                                  : rate.Valid() ? 1.0 / rate.Value() : 0.0;
        if (step <= 0.0) return packets;
        packets.timed = false;
        for (size_t i = 0; i < untimed; ++i) {
            packets.times.push_back(static_cast<double>(i) * step);
            durations.push_back(step);
        }
    }
    if (packets.times.empty()) return packets;
    // A packet that does not say how long it lasts lasts as long as frames usually do.
    std::vector<double> sorted = packets.times;
    std::sort(sorted.begin(), sorted.end());
    std::vector<double> gaps;
    for (size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i] - sorted[i - 1] > 1e-6) gaps.push_back(sorted[i] - sorted[i - 1]);
    }
    double usual = rate.Valid() && rate.Value() <= kMostPlausibleRate ? 1.0 / rate.Value() : 0.0;
    if (!gaps.empty()) {
        std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
        usual = gaps[gaps.size() / 2];
    }
    packets.first = sorted.front();
    packets.end = sorted.front();
    for (size_t i = 0; i < packets.times.size(); ++i) {
        packets.end = std::max(packets.end, packets.times[i] + (durations[i] > 0.0 ? durations[i] : usual));
    }
    return packets;
}

// Rates that players, editors and platforms take, slowest first.
constexpr Rational kUsualRates[] = {{24000, 1001}, {24, 1}, {25, 1},      {30000, 1001}, {30, 1},  {48, 1},
                                    {50, 1},       {60000, 1001}, {60, 1}, {90, 1},      {100, 1}, {120, 1}};

// How far a frame's time may lie off its cadence and still count as keeping it: a few
// milliseconds (timestamps in whole milliseconds, a capture's clock), less at high rates.
double Jitter(double step) { return std::min(0.004, 0.2 * step); }

// The usual rate nearest to `rate`, if it lies within 1.5 % of it (30.3 fps from frames stamped
// 33 ms apart is 30).
std::optional<Rational> NearUsualRate(double rate) {
    const Rational* nearest = nullptr;
    for (const Rational& usual : kUsualRates) {
        if (!nearest || std::fabs(usual.Value() / rate - 1.0) < std::fabs(nearest->Value() / rate - 1.0)) nearest = &usual;
    }
    if (std::fabs(nearest->Value() / rate - 1.0) < 0.015) return *nearest;
    return std::nullopt;
}

// A steady clip's own rate as a fraction: whole (15), half (12.5) or NTSC's (15000/1001) where it
// is one of those, else to a thousandth.
Rational OwnRate(double rate) {
    std::optional<Rational> best;
    double bestError = 0.01;
    auto consider = [&](Rational candidate) {
        const double error = std::fabs(candidate.Value() / rate - 1.0);
        if (candidate.Valid() && error < bestError) {
            best = candidate;
            bestError = error;
        }
    };
    consider({std::llround(rate), 1});
    consider({std::llround(rate * 1.001) * 1000, 1001});
    consider({std::llround(rate * 2.0), 2});
    if (best) return *best;
    return Rational::Parse(std::to_string(std::round(rate * 1000.0) / 1000.0));
}

// Frames at `times` (sorted) resampled to `rate` as the fps filter does (each to its nearest
// slot): how many share a slot with the one before and are not seen.
size_t FramesLost(const std::vector<double>& times, double rate) {
    size_t lost = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        if (std::llround((times[i] - times[0]) * rate) == std::llround((times[i - 1] - times[0]) * rate)) ++lost;
    }
    return lost;
}

}  // namespace

Rational SteadyRate(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end(), [](double a, double b) { return b - a <= 1e-6; }), times.end());
    if (times.size() < 2) return {};
    std::vector<double> gaps;  // in the order of the frames
    for (size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
    const size_t count = gaps.size();

    // Cadences: steps that frames keep, taken from groups of gaps of about one length. A step is
    // one the clip keeps when at least three frames in a row keep it (a single close pair is a
    // timestamp off its place), it is not rare, and most gaps are a whole number of it (a phone's
    // 30 fps that drops to 15 fps in the dark keeps 1/30 s throughout). The fastest such wins.
    std::vector<double> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    struct Cadence {
        double step = 0.0;      // seconds, refined over every gap that keeps it
        double ownShare = 0.0;  // of the gaps that are one step, or a frame stamped off its place
    };
    std::optional<Cadence> cadence;
    for (size_t begin = 0; begin < count && !cadence;) {
        size_t end = begin;
        const double reach = 2.0 * Jitter(sorted[begin]);
        while (end < count && sorted[end] - sorted[begin] <= reach) ++end;
        const double centre = sorted[(begin + end) / 2];
        begin = end;
        const double jitter = Jitter(centre);
        auto oneStep = [&](double gap) { return std::fabs(gap - centre) <= jitter; };
        // Whether two gaps together are whole steps: the frame between them stamped off its place.
        auto offPlace = [&](double a, double b) {
            const double steps = std::round((a + b) / centre);
            return steps >= 1.0 && std::fabs(a + b - steps * centre) <= jitter;
        };
        size_t members = 0, kept = 0, misplaced = 0;
        bool run = count == 1;
        double keptSeconds = 0.0, keptSteps = 0.0;
        for (size_t i = 0; i < count; ++i) {
            const double steps = std::round(gaps[i] / centre);
            if (oneStep(gaps[i])) {
                ++members;
                if (i > 0 && oneStep(gaps[i - 1])) run = true;
            }
            if (steps >= 1.0 && std::fabs(gaps[i] - steps * centre) <= jitter) {
                ++kept;
                keptSeconds += gaps[i];
                keptSteps += steps;
            } else if (gaps[i] < centre - jitter && ((i + 1 < count && offPlace(gaps[i], gaps[i + 1])) ||
                                                     (i > 0 && offPlace(gaps[i - 1], gaps[i])))) {
                misplaced += 2;  // the short gap and the long one beside it
            }
        }
        const bool common = members == count || (members >= 2 && members * 20 >= count);
        if (!run || !common || kept * 2 < count) continue;
        cadence = Cadence{keptSeconds / keptSteps,
                          static_cast<double>(std::min(count, members + misplaced)) / static_cast<double>(count)};
    }

    if (cadence) {
        const double rate = std::min(1.0 / cadence->step, kMostPlausibleRate);
        if (const std::optional<Rational> usual = NearUsualRate(rate)) return *usual;
        // A clip that keeps one step throughout keeps its own rate; a variable one goes up to
        // the next usual rate, so that every frame of its fastest stretch is shown.
        if (cadence->ownShare >= 0.9) return OwnRate(rate);
        for (const Rational& usual : kUsualRates) {
            if (usual.Value() > rate) return usual;
        }
        return OwnRate(rate);
    }

    // No cadence (a screen recorder's frames come when the screen changes): the slowest usual
    // rate that shows every frame, leaving out only frames so close together that the fastest
    // usual rate cannot tell them apart either.
    const Rational& fastest = *std::prev(std::end(kUsualRates));
    const size_t unavoidable = FramesLost(times, fastest.Value());
    for (const Rational& usual : kUsualRates) {
        if (FramesLost(times, usual.Value()) <= unavoidable) return usual;
    }
    return fastest;
}

std::vector<std::string> FfmpegInputArguments(const SourceInfo& info) {
    std::vector<std::string> arguments;
    if (info.sequence) {
        arguments = {"-f", "image2", "-framerate", info.frameRate.Text()};
    }
    if (info.decodeVp9Alpha) arguments.insert(arguments.end(), {"-c:v", "libvpx-vp9"});
    return arguments;
}

SourceInfo ProbeClip(const std::string& path, std::optional<Rational> sequenceRate) {
    const bool sequence = sequenceRate.has_value();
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
    if (sequence) arguments.insert(arguments.end(), {"-f", "image2", "-framerate", sequenceRate->Text()});
    arguments.push_back(FfmpegFile(path));
    Subprocess probe(arguments, {false, true});
    const std::string output = probe.ReadAll();
    if (!probe.Wait()) {
        std::string reason = probe.LastErrorLine();
        // ffprobe names the file first ("file:clip.mp4: Invalid data ..."); the message names it already.
        for (const std::string& named : {FfmpegFile(path) + ": ", path + ": "}) {
            if (reason.rfind(named, 0) == 0) reason.erase(0, named.size());
        }
        RunError("cannot read " + path + ": " + (reason.empty() ? "not a clip or picture ffmpeg can open" : reason));
    }
    return DescribeClip(path, output, sequenceRate.value_or(Rational{}), sequenceCount,
                        [&] { return PacketListing(path); });
}

std::string PacketListing(const std::string& path) {
    Subprocess probe({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                      "packet=pts_time,duration_time,flags", "-of", "compact=p=0:nk=0", FfmpegFile(path)},
                     {false, true});
    std::string output = probe.ReadAll();
    return probe.Wait() ? output : std::string();
}

SourceInfo DescribeClip(const std::string& path, const std::string& output, Rational sequenceRate,
                        int64_t sequenceCount, const std::function<std::string()>& packetListing) {
    SourceInfo info;
    info.name = path;
    info.path = path;
    info.isClip = true;
    const bool sequence = sequenceCount >= 0;
    info.sequence = sequence;
    Json document;
    try {
        document = Json::parse(output);
    } catch (const Json::exception&) {
        RunError("cannot read " + path + ": ffprobe gave no description of it");
    }
    if (!document.is_object()) RunError("cannot read " + path + ": ffprobe gave no description of it");

    const Json* video = nullptr;
    if (!document.contains("streams") || !document["streams"].is_array()) document["streams"] = Json::array();
    for (const Json& stream : document["streams"]) {
        const std::string type = Text(stream, "codec_type");
        const bool attached = stream.contains("disposition") && Number(stream["disposition"], "attached_pic") == 1.0;
        if (type == "video" && !attached && !video) video = &stream;
        if (type == "audio") info.audio.push_back({Text(stream, "codec_name")});
    }
    if (!video) RunError("cannot read " + path + ": it has no video");
    const Json format = document.contains("format") ? document["format"] : Json::object();

    // Shape: the stored size, its pixels' aspect ratio, then the rotation a player applies.
    const double width = Number(*video, "width").value_or(0.0), height = Number(*video, "height").value_or(0.0);
    if (!(width >= 1.0 && height >= 1.0)) RunError("cannot read " + path + ": its video has no picture size");
    if (width > kLargestSide || height > kLargestSide) {
        RunError("cannot read " + path + ": its pictures are larger than " + std::to_string(kLargestSide) +
                 " on a side");
    }
    const int storedWidth = static_cast<int>(width), storedHeight = static_cast<int>(height);
    const Rational aspect = Rational::Parse(Text(*video, "sample_aspect_ratio"));
    int shownWidth = storedWidth;
    if (aspect.Valid() && aspect.num != aspect.den) {
        // Rounded to an even width, as a sample aspect ratio is rarely exact.
        const double shown = storedWidth * aspect.Value();
        if (shown > kLargestSide) {
            RunError("cannot read " + path + ": its pixels' aspect ratio " + aspect.Text() +
                     " makes its pictures wider than " + std::to_string(kLargestSide));
        }
        shownWidth = std::max(2, 2 * static_cast<int>(std::lround(shown / 2.0)));
    }
    bool turned = false;
    if (video->contains("side_data_list") && (*video)["side_data_list"].is_array()) {
        for (const Json& side : (*video)["side_data_list"]) {
            const double rotation = std::round(Number(side, "rotation").value_or(0.0));
            if (std::fabs(std::fmod(rotation, 180.0)) == 90.0) turned = !turned;
        }
    }
    info.width = turned ? storedHeight : storedWidth;
    info.height = turned ? storedWidth : storedHeight;
    info.displayWidth = turned ? storedHeight : shownWidth;
    info.displayHeight = turned ? shownWidth : storedHeight;

    const std::string codec = Text(*video, "codec_name");
    const std::string pixelFormat = Text(*video, "pix_fmt");
    const bool alphaTag = video->contains("tags") && Text((*video)["tags"], "alpha_mode") == "1";
    info.decodeVp9Alpha = alphaTag && codec == "vp9";
    info.hasAlpha = PixelFormatHasAlpha(pixelFormat) || info.decodeVp9Alpha;

    info.colour = ReadColourCoding(*video, storedWidth, storedHeight);
    if (info.colour.transfer == "smpte2084") info.range = DynamicRange::Pq;
    if (info.colour.transfer == "arib-std-b67") info.range = DynamicRange::Hlg;
    info.bitDepth = BitDepth(*video);
    const std::string fieldOrder = Text(*video, "field_order");
    info.interlaced = fieldOrder == "tt" || fieldOrder == "bb" || fieldOrder == "tb" || fieldOrder == "bt";

    if (sequence) {
        info.frameRate = sequenceRate;
        info.frameCount = sequenceCount;
        info.estimatedFrames = sequenceCount;
        info.duration = static_cast<double>(sequenceCount) / sequenceRate.Value();
        info.audio.clear();
        return info;
    }

    const std::string frames = Text(*video, "nb_frames");
    info.frameCount = frames.empty() ? -1 : std::strtoll(frames.c_str(), nullptr, 10);
    if (info.frameCount <= 0) info.frameCount = -1;
    const double videoDuration = Number(*video, "duration").value_or(0.0);
    info.duration = videoDuration > 0.0 ? videoDuration : Number(format, "duration").value_or(0.0);

    // The packets are read (once) where the file does not say what is needed: the length of a
    // clip that states none (a browser's or a live recording, a raw stream), the times of frames
    // that come at a variable rate.
    const Rational real = Rational::Parse(Text(*video, "r_frame_rate"));
    std::optional<VideoPackets> packets;
    auto readPackets = [&]() -> const VideoPackets& {
        if (!packets) packets = ParseVideoPackets(packetListing(), real);
        return *packets;
    };

    // The rate: the stream's own where its real and average rates agree; else the frames' times
    // decide (a variable rate, or timestamps whose common base says nothing, such as 1000 fps).
    const Rational average = Rational::Parse(Text(*video, "avg_frame_rate"));
    const bool agree = real.Valid() && average.Valid() && real.Value() <= kMostPlausibleRate &&
                       std::fabs(real.Value() / average.Value() - 1.0) < 0.01;
    if (agree) {
        info.frameRate = real;
    } else {
        info.frameRate = SteadyRate(readPackets().times);
        info.variableRate = true;
        if (!info.frameRate.Valid()) info.frameRate = real.Valid() && real.Value() <= kMostPlausibleRate ? real : average;
        if (!info.frameRate.Valid()) RunError("cannot read " + path + ": its video has no frame rate");
    }

    // Frame 0 is the start of the whole clip (the earliest of its streams), unless the video
    // starts less than half a frame after it: then the video's own first frame, so that a clip
    // on an even rate keeps its frames one for one.
    const std::optional<double> videoStart = Number(*video, "start_time");
    const std::optional<double> clipStart = Number(format, "start_time");
    info.startSeconds = videoStart.value_or(0.0);
    info.fileStartSeconds = clipStart.value_or(info.startSeconds);
    if (videoStart && clipStart && *videoStart - *clipStart >= 0.5 / info.frameRate.Value()) {
        info.startSeconds = *clipStart;
    }
    std::optional<double> end;  // of the video, on the clip's time line
    if (info.duration > 0.0) {
        end = videoStart.value_or(0.0) + info.duration;
    } else if (const VideoPackets& read = readPackets(); !read.times.empty()) {
        // One frame that states no length is a picture, whatever holds it: it has none.
        if (info.frameCount < 0) info.frameCount = static_cast<int64_t>(read.times.size());
        info.seekable = read.timed;
        if (read.times.size() > 1 && read.end > read.first) {
            info.duration = read.end - read.first;
            end = read.end;
        }
    }
    if (end) {
        info.estimatedFrames = std::max<int64_t>(1, std::llround((*end - info.startSeconds) * info.frameRate.Value()));
    }
    return info;
}

double FrameSeconds(const SourceInfo& clip, int64_t frame) {
    return clip.startSeconds + static_cast<double>(frame) * static_cast<double>(clip.frameRate.den) /
                                   static_cast<double>(clip.frameRate.num);
}

std::string DecoderFilters(const SourceInfo& info, const DecodeSettings& settings) {
    std::vector<std::string> filters;
    auto add = [&](const std::string& filter) { filters.push_back(filter); };
    char text[256];

    if (settings.deinterlace) add("bwdif=mode=send_frame:parity=auto:deint=all");
    if (!info.sequence) {
        std::snprintf(text, sizeof text, "fps=fps=%s:start_time=%.6f:round=near", info.frameRate.Text().c_str(),
                      FrameSeconds(info, settings.firstFrame));
        add(text);
    } else if (settings.firstFrame > 0) {
        add("select=gte(n\\," + std::to_string(settings.firstFrame) + ")");
    }

    // Placed here (frames without transparency), or whole for the tool to place.
    const Placement& placement = settings.placement;
    const bool placeHere = !info.hasAlpha && placement.canvasWidth > 0;
    const bool placed = placeHere && placement.area.width > 0;
    if (placed) {
        const CropRect& crop = placement.crop;
        if (crop.x != 0 || crop.y != 0 || crop.width != info.width || crop.height != info.height) {
            std::snprintf(text, sizeof text, "crop=%d:%d:%d:%d:exact=1", crop.width, crop.height, crop.x, crop.y);
            add(text);
        }
    }
    const std::string range = info.colour.fullRange ? "full" : "limited";
    const std::string size = placed ? "w=" + std::to_string(placement.rect.width) +
                                          ":h=" + std::to_string(placement.rect.height) + ":flags=area:"
                                    : "";
    const bool hdr = info.range != DynamicRange::Sdr;
    // Planes in the output's coding (4:4:4 where a 4:2:0 picture's chroma would miss the canvas's
    // grid), or RGBA.
    const std::optional<PlaneFormat>& planes = settings.planes;
    const std::string planeFormat = planes && planes->subsampled ? "yuv420p" : "yuv444p";
    const std::string toPlanes =
        planes ? std::string(":out_color_matrix=") + (planes->coding.bt709 ? "bt709" : "bt601") +
                     ":out_range=" + (planes->coding.fullRange ? "full" : "tv") + ",format=" + planeFormat
               : "";
    if (hdr && settings.keepHdr) {
        // R'G'B' in the clip's own coding (BT.2020, PQ or HLG), 16 bits a channel.
        add("scale=" + size + "in_color_matrix=bt2020:in_range=" + (info.colour.fullRange ? "full" : "tv"));
    } else if (hdr || WideGamut(info.colour)) {
        // Scaled first, where the picture is small; then into BT.709's primaries with zimg, HDR
        // tone-mapped by Mobius's curve (linear up to a knee, highlights rolled off smoothly).
        // 4:4:4 after scaling: zimg takes no odd size in subsampled chroma, and a placed picture
        // is often odd.
        if (placed) add("scale=" + size.substr(0, size.size() - 1) + ",format=yuv444p12le");
        const std::string matrix = info.colour.matrix == "bt601" ? "170m" : info.colour.matrix == "bt2020" ? "2020_ncl" : "709";
        const std::string in = "zscale=min=" + matrix + ":rin=" + range + ":pin=" + info.colour.primaries +
                               ":tin=" + info.colour.transfer;
        if (hdr) {
            add(in + ":t=linear:npl=100");
            add("format=gbrpf32le");
            add("zscale=p=bt709");
            add("tonemap=tonemap=mobius:desat=0");
            add("zscale=t=bt709");
        } else {
            add(in + ":p=bt709:t=bt709");
        }
        add("format=gbrp");
        // Planes: each chroma sample the mean of its block, as the tool's own packing makes it.
        if (planes) add("scale=flags=area" + toPlanes);
    } else {
        add("scale=" + size + "in_color_matrix=" + info.colour.matrix + ":in_range=" + (info.colour.fullRange ? "full" : "tv") +
            toPlanes);
    }
    if (placed) {
        const PlacedRect visible = placement.VisiblePart();
        if (visible.width != placement.rect.width || visible.height != placement.rect.height) {
            std::snprintf(text, sizeof text, "crop=%d:%d:%d:%d:exact=1", visible.width, visible.height, visible.x,
                          visible.y);
            add(text);
        }
        if (!planes) add("vflip");  // rows bottom-up, as the texture holds them
    }
    std::string chain;
    for (const std::string& filter : filters) chain += (chain.empty() ? "" : ",") + filter;
    return chain;
}

namespace {

// ffmpeg decoding `info`'s video with the filters of `settings`, up to its output options.
std::vector<std::string> DecoderArguments(const SourceInfo& info, const DecodeSettings& settings) {
    std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"};
    const std::vector<std::string> input = FfmpegInputArguments(info);
    arguments.insert(arguments.end(), input.begin(), input.end());
    if (!info.sequence) {
        // The clip's own times kept (ffmpeg would count them from the file's start), as the fps
        // filter's start is given on them.
        arguments.push_back("-copyts");
        if (settings.firstFrame > 0 && info.seekable) {
            // A second early (a seek counts from the file's start): the fps filter then starts at
            // the frame's time with whatever frame shows there, as when it runs from the start.
            // A clip without times to seek by is read from its start, the fps filter dropping
            // what comes before.
            const double seconds = FrameSeconds(info, settings.firstFrame) - info.fileStartSeconds - 1.0;
            char seek[32];
            std::snprintf(seek, sizeof seek, "%.6f", std::max(0.0, seconds));
            arguments.insert(arguments.end(), {"-ss", seek});
        }
    }
    arguments.insert(arguments.end(), {"-i", FfmpegFile(info.path), "-map", "0:v:0", "-an", "-sn", "-dn", "-vf",
                                       DecoderFilters(info, settings)});
    return arguments;
}

}  // namespace

ClipSource::ClipSource(SourceInfo description, const DecodeSettings& decodeSettings) : settings(decodeSettings) {
    info = std::move(description);
    const Placement& placement = settings.placement;
    if (placement.canvasWidth > 0 && placement.area.width <= 0) RunError("nothing of " + info.name + " lands on the canvas");
    if (info.hasAlpha && placement.canvasWidth > 0) {
        if (settings.planes) RunError(info.name + " has transparency: its frames cannot come as Y'CbCr planes");
        placer.emplace(info.width, info.height, placement);
    }
    std::vector<std::string> arguments = DecoderArguments(info, settings);
    const bool deep = settings.keepHdr && info.range != DynamicRange::Sdr;
    const std::vector<std::string> asTheyCome = FramesAsTheyCome(InstalledVersion("ffmpeg"));
    arguments.insert(arguments.end(), asTheyCome.begin(), asTheyCome.end());
    const char* format = settings.planes ? (settings.planes->subsampled ? "yuv420p" : "yuv444p")
                         : deep             ? "rgba64le"
                                            : "rgba";
    arguments.insert(arguments.end(), {"-f", "rawvideo", "-pix_fmt", format});
    if (settings.maxFrames >= 0) arguments.insert(arguments.end(), {"-frames:v", std::to_string(settings.maxFrames)});
    arguments.push_back("pipe:1");
    decoder = std::make_unique<Subprocess>(arguments, Subprocess::Options{false, true});
}

bool ClipSource::ReadFromDecoder(uint8_t* data, size_t size) {
    const size_t got = decoder->Read(data, size);
    if (got == size) return true;
    ended = true;
    const bool clean = decoder->Wait();
    if (!clean || got != 0) {
        const std::string reason = decoder->LastErrorLine();
        RunError("cannot read " + info.name + " after " + std::to_string(delivered) + " frames: " +
                 (reason.empty() ? "the decoder stopped" : reason));
    }
    // A clip that stops well short of its stated duration was cut off: the decoder only warns
    // about it. Resampling to an even rate moves the count by a frame or so.
    const bool cutShort = settings.maxFrames < 0 || delivered < settings.maxFrames;
    const int64_t margin = std::max<int64_t>(2, info.estimatedFrames / 20);
    const int64_t reached = settings.firstFrame + delivered;
    if (info.estimatedFrames > 0 && reached < info.estimatedFrames - margin && cutShort) {
        RunError("cannot read " + info.name + ": it ends after " + std::to_string(reached) + " of its about " +
                 std::to_string(info.estimatedFrames) + " frames");
    }
    return false;
}

bool ClipSource::Read(Pixels& placed) {
    if (ended) return false;
    if (settings.maxFrames >= 0 && delivered >= settings.maxFrames) {
        ended = true;
        decoder->Kill();  // the rest is not needed
        return false;
    }
    if (placer) {
        if (whole.width != info.width || whole.height != info.height) whole = host::Image(info.width, info.height);
        if (!ReadFromDecoder(whole.rgba.data(), whole.rgba.size())) return false;
        // Placed into the memory of `placed` itself, which a later stage may have handed back.
        const PlacedRect& area = settings.placement.area;
        placed.Resize(area.width, area.height, PixelLayout::Rgba8);
        placedPicture.width = area.width;
        placedPicture.height = area.height;
        placedPicture.rgba.swap(placed.bytes);
        placer->PlacePicture(whole, placedPicture, scratch);
        placed.bytes.swap(placedPicture.rgba);
    } else {
        const PlacedRect& area = settings.placement.area;
        const bool deep = settings.keepHdr && info.range != DynamicRange::Sdr;
        const PixelLayout layout = settings.planes ? settings.planes->Layout()
                                   : deep          ? PixelLayout::Rgba16
                                                   : PixelLayout::Rgba8;
        placed.Resize(area.width, area.height, layout);
        if (!ReadFromDecoder(placed.bytes.data(), placed.bytes.size())) return false;
    }
    ++delivered;
    return true;
}

host::Image FirstFrame(const SourceInfo& clip) {
    std::vector<std::string> arguments = DecoderArguments(clip, {});
    arguments.insert(arguments.end(), {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"});
    Subprocess decoder(arguments, {false, true});
    host::Image frame(clip.width, clip.height);
    const size_t got = decoder.Read(frame.rgba.data(), frame.rgba.size());
    const bool clean = decoder.Wait();
    if (got != frame.rgba.size()) {
        const std::string reason = decoder.LastErrorLine();
        RunError("cannot read " + clip.name + ": " + (!clean && !reason.empty() ? reason : "it has no frames"));
    }
    return frame;
}

}  // namespace corvanecli
