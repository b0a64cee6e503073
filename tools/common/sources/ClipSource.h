// Clips and numbered image sequences, read through ffmpeg.
//
// ffprobe tells what the input holds; ffmpeg decodes it and hands the frames over a pipe. On the
// way ffmpeg turns each frame upright (the clip's rotation), deinterlaces it where asked, puts it
// on a constant frame rate, reads its colours by the clip's own coding (or as players assume where
// the clip says nothing) and, for clips without transparency, scales it to where it lands on the
// canvas, at its display shape. Clips with transparency come whole and are placed here, with
// their colours premultiplied first.
//
// Time: a clip is rendered at one constant frame rate, frame k showing what the clip shows k /
// rate seconds after its start, as ffmpeg's fps filter resamples (a frame is repeated where the
// clip holds it longer, dropped where frames come faster). The rate is the clip's own where its
// frames are evenly spaced; for a variable frame rate it is the fastest cadence that the clip's
// frames keep (a phone's 30 fps clip that slows to 15 fps in the dark stays 30 fps), a frame
// stamped a few milliseconds off its place being jitter, rounded up to a rate players take.
// Frame 0 is the start of the whole clip, so that a video that begins after its sound keeps its
// place against it. A clip that states no length (a browser's or a live recording, a raw H.264
// or HEVC stream) has it found from its packets.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/placement/Placement.h"
#include "tools/common/sources/Source.h"
#include "tools/common/system/Subprocess.h"

namespace corvanecli {

// What `path` holds. `sequenceRate` is given for a numbered image sequence (a pattern such as
// "frames/frame-%04d.png"), which stores no rate of its own, and only for one. Throws a run-time
// Failure when the input cannot be opened or has no video.
SourceInfo ProbeClip(const std::string& path, std::optional<Rational> sequenceRate);
// ProbeClip's reading of `output`, what `ffprobe -print_format json -show_streams -show_format`
// printed about `path`, without starting anything: `sequenceCount` is the number of images of a
// numbered sequence (-1 for any other input), `packetListing` gives the video's packets as PacketListing lists them, asked
// for (once) where the file does not state the clip's rate or length.
SourceInfo DescribeClip(const std::string& path, const std::string& output, Rational sequenceRate,
                        int64_t sequenceCount, const std::function<std::string()>& packetListing);
// The video's packets of `path`, one a line ("pts_time=T|duration_time=D|flags=K_"), as
// `ffprobe -show_entries packet=pts_time,duration_time,flags -of compact=p=0:nk=0` lists them;
// empty when ffprobe cannot read them.
std::string PacketListing(const std::string& path);

// The constant rate for frames shown at `times` (seconds, in any order). Where the frames keep a
// cadence (three in a row at one step, and most gaps whole steps of it; a frame stamped a few
// milliseconds off, or a close pair, is jitter), its fastest one: the usual rate (24000/1001, 24,
// 25, 30000/1001, 30, ... 120) within 1.5 % of it, else the clip's own where it keeps one step
// throughout, else the next usual rate above it. Frames at times without a cadence get the
// slowest usual rate that shows every one of them. Invalid when there are fewer than two
// distinct times.
Rational SteadyRate(std::vector<double> times);

// What a clip's frames go through before the effect sees them.
struct DecodeSettings {
    Placement placement;      // where the frames land; the canvas is the output's size
    bool keepHdr = false;     // an HDR clip stays HDR: 16 bits a channel in its own coding
    bool deinterlace = false;
    int64_t maxFrames = -1;   // at most this many frames (all when negative)
    int64_t firstFrame = 0;   // start at this frame (k / rate seconds after the clip's start)
    // An opaque SDR clip's frames as Y'CbCr planes in the output's coding, rows top-down, rather
    // than RGBA: ffmpeg's scale converts the matrix and range without leaving Y'CbCr.
    std::optional<PlaneFormat> planes;
};

// Where frame `frame` of a clip lies on the clip's own time line, in seconds.
double FrameSeconds(const SourceInfo& clip, int64_t frame);

// The ffmpeg filters that make the frames a ClipSource hands out (for the -vf of its decoder).
std::string DecoderFilters(const SourceInfo& info, const DecodeSettings& settings);

class ClipSource : public FrameSource {
public:
    // Starts decoding.
    ClipSource(SourceInfo description, const DecodeSettings& settings);
    bool Read(Pixels& placed) override;
    double ExternalCpuSeconds() const override { return decoder ? decoder->CpuSeconds() : 0.0; }

private:
    bool ReadFromDecoder(uint8_t* data, size_t size);

    DecodeSettings settings;
    std::unique_ptr<Subprocess> decoder;
    std::optional<Placer> placer;  // clips with transparency, placed here
    host::Image whole;             // such a clip's frame as decoded
    Placer::Scratch scratch;
    host::Image placedPicture;
    int64_t delivered = 0;
    bool ended = false;
};

// The arguments that make ffmpeg read `info`'s video (before its -i): the decoder that keeps VP9
// alpha and the frame rate of an image sequence.
std::vector<std::string> FfmpegInputArguments(const SourceInfo& info);

// A clip's first frame as decoded (upright, straight alpha, rows top-down), for pictures that
// ffmpeg reads and for the contact sheet.
host::Image FirstFrame(const SourceInfo& clip);

}  // namespace corvanecli
