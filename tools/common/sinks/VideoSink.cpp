#include "tools/common/sinks/VideoSink.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "tools/common/system/Failure.h"
#include "tools/common/system/Files.h"
#include "tools/common/system/Subprocess.h"

namespace corvanecli {

namespace {


// The audio codecs each container takes as they are; anything else is re-encoded.
bool ContainerTakes(const std::string& container, const std::string& codec) {
    static const std::set<std::string> mp4 = {"aac", "mp3", "alac", "ac3", "eac3", "opus", "flac"};
    static const std::set<std::string> mov = {"aac", "mp3", "alac", "ac3", "pcm_s16le", "pcm_s16be",
                                              "pcm_s24le", "pcm_s24be", "pcm_f32le", "pcm_f32be"};
    static const std::set<std::string> webm = {"opus", "vorbis"};
    if (container == "mkv") return true;
    if (container == "mp4") return mp4.count(codec) > 0;
    if (container == "mov") return mov.count(codec) > 0;
    if (container == "webm") return webm.count(codec) > 0;
    return false;
}

// straight[alpha][channel]: the premultiplied channel divided by alpha, rounded.
const std::array<uint8_t, 256 * 256>& UnpremultiplyTable() {
    static const std::array<uint8_t, 256 * 256> table = [] {
        std::array<uint8_t, 256 * 256> t{};
        for (int a = 1; a < 256; ++a) {
            for (int c = 0; c < 256; ++c) t[a * 256 + c] = static_cast<uint8_t>(std::min(255, (c * 255 + a / 2) / a));
        }
        return t;
    }();
    return table;
}

// straight = premultiplied * 65535 / alpha for 16-bit channels, rounded.
inline uint16_t Unpremultiplied16(uint32_t colour, uint32_t alpha) {
    if (alpha == 0) return 0;
    return static_cast<uint16_t>(std::min<uint32_t>(65535u, (colour * 65535u + alpha / 2) / alpha));
}

class VideoSink : public FrameSink {
public:
    VideoSink(const std::string& path, const VideoSettings& settings)
        : path(path), settings(settings), pending(path) {
        const VideoFormat& format = settings.format;
        if (format.container == "gif") {
            StartGif();
            return;
        }
        const bool hdr = settings.hdr != DynamicRange::Sdr;
        const std::string size = std::to_string(settings.width) + "x" + std::to_string(settings.height);
        // Opaque formats get the premultiplied colours, which are the picture over black.
        const char* input = hdr ? "rgba64le" : settings.yuv420Frames ? "yuv420p" : format.alpha ? "rgba" : "rgb0";
        std::vector<std::string> arguments = {
            "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
            "-f", "rawvideo", "-pix_fmt", input, "-s", size, "-framerate", settings.frameRate.Text(), "-i", "pipe:0"};
        const bool audio = settings.audioFrom && !settings.audioFrom->audio.empty();
        if (audio) arguments.insert(arguments.end(), {"-i", FfmpegFile(settings.audioFrom->path)});
        arguments.insert(arguments.end(), {"-map", "0:v:0"});
        if (audio) arguments.insert(arguments.end(), {"-map", "1:a"});

        // The colour coding written and the tags that say so. The frames carry the tags too:
        // ProRes writes the frame's own into its bitstream, which a reader trusts over the
        // container's.
        const bool hd = CodedBt709(settings.width, settings.height);
        std::string matrix = hd ? "bt709" : "smpte170m", primaries = matrix, transfer = matrix;
        std::string scaleMatrix = hd ? "bt709" : "bt601";
        if (hdr) {
            matrix = "bt2020nc";
            primaries = "bt2020";
            transfer = settings.hdr == DynamicRange::Pq ? "smpte2084" : "arib-std-b67";
            scaleMatrix = "bt2020";
        }
        const bool full = settings.fullRange && (format.container == "mp4" || format.container == "mkv" ||
                                                 format.container == "webm") && !hdr;
        const std::string range = full ? "pc" : "tv";
        const std::string toYuv = (settings.yuv420Frames ? "" : "scale=out_color_matrix=" + scaleMatrix +
                                                                    ":out_range=" + (full ? "full" : "tv") + ",") +
                                  "setsar=1,setparams=colorspace=" + matrix + ":color_primaries=" + primaries +
                                  ":color_trc=" + transfer + ":range=" + range;
        const std::vector<std::string> tags = {"-colorspace", matrix, "-color_primaries", primaries, "-color_trc",
                                               transfer, "-color_range", range};
        const std::string crf = std::to_string(settings.crf >= 0 ? settings.crf : (format.container == "webm" ? 32 : 20));
        if ((format.container == "mp4" || format.container == "mkv") && hdr) {
            // HEVC Main 10 with the HDR tags in its own headers too (hvc1 for players that want it).
            const std::string x265 = "log-level=error:colorprim=bt2020:transfer=" + transfer +
                                     ":colormatrix=bt2020nc:range=limited";
            arguments.insert(arguments.end(), {"-vf", toYuv, "-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-crf", crf,
                                               "-x265-params", x265});
            if (!settings.encoderSpeed.empty()) arguments.insert(arguments.end(), {"-preset", settings.encoderSpeed});
            if (format.container == "mp4") arguments.insert(arguments.end(), {"-tag:v", "hvc1"});
            arguments.insert(arguments.end(), tags.begin(), tags.end());
        } else if (format.container == "mp4" || format.container == "mkv") {
            arguments.insert(arguments.end(), {"-vf", toYuv, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", crf});
            if (!settings.encoderSpeed.empty()) arguments.insert(arguments.end(), {"-preset", settings.encoderSpeed});
            arguments.insert(arguments.end(), tags.begin(), tags.end());
        } else if (format.container == "mov") {
            arguments.insert(arguments.end(), {"-vf", toYuv, "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt",
                                               "yuva444p10le", "-vendor", "apl0"});
            arguments.insert(arguments.end(), tags.begin(), tags.end());
        } else {
            arguments.insert(arguments.end(), {"-vf", toYuv, "-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-crf",
                                               crf, "-b:v", "0", "-row-mt", "1", "-deadline", "good", "-cpu-used",
                                               "4"});
            arguments.insert(arguments.end(), tags.begin(), tags.end());
        }
        if (format.container == "mp4") arguments.insert(arguments.end(), {"-movflags", "+faststart"});
        if (audio) {
            bool copy = true;
            for (const AudioStream& stream : settings.audioFrom->audio) copy = copy && ContainerTakes(format.container, stream.codec);
            if (copy) {
                arguments.insert(arguments.end(), {"-c:a", "copy"});
            } else if (format.container == "webm") {
                arguments.insert(arguments.end(), {"-c:a", "libopus", "-b:a", "160k"});
            } else {
                arguments.insert(arguments.end(), {"-c:a", "aac", "-b:a", "192k"});
            }
            if (settings.cutAudioToVideo) arguments.push_back("-shortest");
        }
        const std::string muxer = format.container == "mkv" ? "matroska" : format.container;
        arguments.insert(arguments.end(), {"-f", muxer, FfmpegFile(pending.TemporaryPath())});
        encoder = std::make_unique<Subprocess>(arguments, Subprocess::Options{true, false});
    }

    ~VideoSink() override {
        if (encoder) encoder->Kill();
    }

    void Write(const Pixels& frame) override {
        // Rows go out top-down; alpha formats get straight colours.
        const size_t rowBytes = frame.RowBytes();
        const uint8_t* pixels = frame.bytes.data();
        if (frame.layout == PixelLayout::Yuv420) {
            // The planes as they are, in their order.
            if (!encoder->Write(frame.bytes.data(), frame.bytes.size())) Fail();
            return;
        }
        if (settings.yuv420Frames) {
            PackYuv420(frame.bytes.data(), frame.width, frame.height, Yuv420Coding(settings), planes);
            if (!encoder->Write(planes.data(), planes.size())) Fail();
            return;
        }
        if (settings.format.alpha && !frame.Deep()) {
            straight.resize(frame.bytes.size());
            const auto& table = UnpremultiplyTable();
            for (size_t i = 0; i < frame.bytes.size(); i += 4) {
                const uint8_t* in = &frame.bytes[i];
                const uint8_t* row = table.data() + in[3] * 256;
                straight[i] = row[in[0]];
                straight[i + 1] = row[in[1]];
                straight[i + 2] = row[in[2]];
                straight[i + 3] = in[3];
            }
            pixels = straight.data();
        } else if (settings.format.alpha) {
            straight.resize(frame.bytes.size());
            const size_t count = frame.bytes.size() / 8;
            for (size_t i = 0; i < count; ++i) {
                uint16_t in[4], out[4];
                std::memcpy(in, &frame.bytes[i * 8], 8);
                for (int c = 0; c < 3; ++c) out[c] = Unpremultiplied16(in[c], in[3]);
                out[3] = in[3];
                std::memcpy(&straight[i * 8], out, 8);
            }
            pixels = straight.data();
        }
        std::vector<std::pair<const void*, size_t>>& rows = rowBlocks;
        rows.clear();
        for (int y = frame.height - 1; y >= 0; --y) rows.push_back({pixels + rowBytes * y, rowBytes});
        if (!encoder->WriteBlocks(rows)) Fail();
    }

    void Finish() override {
        WaitForEncoder();
        if (settings.format.container == "gif") WriteGif();
        pending.Commit();
    }

    std::string Where() const override { return path; }
    double ExternalCpuSeconds() const override { return cpuSeconds + (encoder ? encoder->CpuSeconds() : 0.0); }

private:
    // A GIF's one palette comes from the whole clip, so no frame can be written before the last
    // has been seen. ffmpeg's own way (split, palettegen, paletteuse in one graph) holds every
    // frame in memory until then: 5 GB for 10 s of 1080p. Here the frames go to a lossless file
    // (FFV1: from a twentieth of their raw size for clean pictures to half for grainy ones)
    // beside the output while the palette is gathered from them; at the end a second ffmpeg
    // writes the GIF from that file and the palette. Both are temporary files of the output's,
    // gone with it; a full disk is the output's full disk. FFV1 rather than a faster codec: its
    // file is two to three times the GIF that comes of it where Ut Video's is twelve times, and
    // the palette's own work costs more time than either's coding.
    void StartGif() {
        frameFile.emplace(path);
        paletteFile.emplace(path);
        const std::string size = std::to_string(settings.width) + "x" + std::to_string(settings.height);
        encoder = std::make_unique<Subprocess>(
            std::vector<std::string>{
                "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                "rgb0", "-s", size, "-framerate", settings.frameRate.Text(), "-i", "pipe:0", "-filter_complex",
                "split[frames][all];[all]palettegen=stats_mode=full[palette]",
                "-map", "[frames]", "-c:v", "ffv1", "-pix_fmt", "bgr0", "-f", "nut",
                FfmpegFile(frameFile->TemporaryPath()),
                "-map", "[palette]", "-c:v", "png", "-update", "1", "-f", "image2",
                FfmpegFile(paletteFile->TemporaryPath())},
            Subprocess::Options{true, false});
    }

    // The GIF from the frames and the palette: an ordered dither, which stays in place from
    // frame to frame and so keeps the file small.
    void WriteGif() {
        encoder = std::make_unique<Subprocess>(
            std::vector<std::string>{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
                                     FfmpegFile(frameFile->TemporaryPath()), "-i",
                                     FfmpegFile(paletteFile->TemporaryPath()), "-filter_complex",
                                     "[0:v][1:v]paletteuse=dither=bayer:bayer_scale=4", "-loop", "0", "-f", "gif",
                                     FfmpegFile(pending.TemporaryPath())},
            Subprocess::Options{false, false});
        WaitForEncoder();
    }

    // The files this sink writes, by their temporary names.
    std::vector<std::string> WrittenFiles() const {
        std::vector<std::string> files = {pending.TemporaryPath()};
        if (frameFile) files.push_back(frameFile->TemporaryPath());
        if (paletteFile) files.push_back(paletteFile->TemporaryPath());
        return files;
    }

    void WaitForEncoder() {
        // ffmpeg 5.1 reports a failed write of the trailer or a failed close ("Error writing
        // trailer of FILE: File too large") and still exits with status 0. Its messages are
        // errors only (-loglevel error), and one that names a file it writes means the file is broken.
        bool failed = !encoder->Wait();
        for (const std::string& file : WrittenFiles()) failed = failed || encoder->ErrorText().find(file) != std::string::npos;
        if (failed) Fail();
        cpuSeconds += encoder->CpuSeconds();
        encoder.reset();
    }

    [[noreturn]] void Fail() {
        encoder->Wait();
        std::string reason = encoder->LastErrorLine();
        // The encoder names a temporary file; the user knows the output by its own name.
        for (const std::string& file : WrittenFiles()) {
            for (size_t at; (at = reason.find(file)) != std::string::npos;) reason.replace(at, file.size(), path);
        }
        // "Error closing file out.mp4: File too large": the line names the output already.
        const size_t named = reason.rfind(path + ": ");
        if (named != std::string::npos) reason.erase(0, named + path.size() + 2);
        const std::string message = "cannot write " + path + ": " + (reason.empty() ? "the encoder stopped" : reason);
        // A full disk is the machine's trouble, not the clip's: its last line may be a later
        // complaint ("Error writing trailer"), so all it said is looked at.
        if (encoder->ToldOfFullDisk()) MachineError(message);
        RunError(message);
    }

    std::string path;
    VideoSettings settings;
    PendingFile pending;
    std::optional<PendingFile> frameFile;    // GIF: the rendered frames, lossless
    std::optional<PendingFile> paletteFile;  // GIF: the palette made from all of them
    std::unique_ptr<Subprocess> encoder;
    std::vector<uint8_t> straight;
    std::vector<uint8_t> planes;
    std::vector<std::pair<const void*, size_t>> rowBlocks;
    double cpuSeconds = 0.0;
};

}  // namespace

std::optional<VideoFormat> VideoFormatFor(const std::string& path) {
    const std::string extension = ExtensionOf(path);
    if (extension == "mp4") return VideoFormat{"mp4", false, true, "H.264 in 4:2:0"};
    if (extension == "mkv") return VideoFormat{"mkv", false, true, "H.264 in 4:2:0"};
    if (extension == "mov") return VideoFormat{"mov", true, false, "ProRes 4444"};
    if (extension == "webm") return VideoFormat{"webm", true, true, "VP9 in 4:2:0"};
    if (extension == "gif") return VideoFormat{"gif", false, false, "GIF"};
    return std::nullopt;
}

// HD and larger take BT.709, smaller sizes BT.601, as players expect when nothing is tagged.
bool CodedBt709(int width, int height) { return width >= 1280 || height >= 720; }

bool CanTakeYuv420Frames(const VideoSettings& settings) {
    return (settings.format.container == "mp4" || settings.format.container == "mkv") &&
           settings.hdr == DynamicRange::Sdr && settings.width % 2 == 0 && settings.height % 2 == 0;
}

YuvCoding Yuv420Coding(const VideoSettings& settings) {
    return {CodedBt709(settings.width, settings.height), settings.fullRange};
}

bool CarriesHdr(const VideoFormat& format) {
    return format.container == "mp4" || format.container == "mkv" || format.container == "mov";
}

std::unique_ptr<FrameSink> MakeVideoSink(const std::string& path, const VideoSettings& settings) {
    return std::make_unique<VideoSink>(path, settings);
}

}  // namespace corvanecli
