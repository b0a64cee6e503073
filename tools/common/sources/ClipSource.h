// Clips and numbered image sequences, read through ffmpeg.
//
// ffprobe tells what the input holds; ffmpeg decodes it and hands the frames over a pipe as
// RGBA, converted with the input's own colour matrix and range, turned by its rotation, with its
// alpha where it has one. So the tool sees every frame exactly as ffmpeg's own conversion does.
#pragma once

#include <memory>
#include <string>

#include "tools/common/sources/Source.h"
#include "tools/common/system/Subprocess.h"

namespace corvanecli {

// What `path` holds. `sequenceRate` is the frame rate of a numbered image sequence (a pattern
// such as "frames/frame-%04d.png"), which stores none. Throws a run-time Failure when the input
// cannot be opened or has no video.
SourceInfo ProbeClip(const std::string& path, Rational sequenceRate);

class ClipSource : public FrameSource {
public:
    // Starts decoding at frame `firstFrame` (found by its time at the clip's frame rate); at most
    // `maxFrames` frames are handed out (all when negative).
    ClipSource(SourceInfo description, int64_t maxFrames, int64_t firstFrame = 0);
    bool Read(host::Image& frame) override;
    double ExternalCpuSeconds() const override { return decoder ? decoder->CpuSeconds() : 0.0; }

private:
    std::unique_ptr<Subprocess> decoder;
    int64_t maxFrames;
    int64_t firstFrame;
    int64_t delivered = 0;
    bool ended = false;
};

// The arguments that make ffmpeg read `info`'s video (before any output options): the decoder
// that keeps VP9 alpha and the frame rate of an image sequence.
std::vector<std::string> FfmpegInputArguments(const SourceInfo& info);

}  // namespace corvanecli
