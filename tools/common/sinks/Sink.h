// Where rendered frames go: a PNG still, a numbered PNG sequence, a video or GIF encoded by
// ffmpeg, or raw RGBA frames on standard output. Every sink that writes files makes its output
// appear whole at Finish() and removes what it wrote when it is destroyed without one.
#pragma once

#include <memory>
#include <string>

#include "host/Frame.h"
#include "tools/common/sources/Source.h"

namespace corvanecli {

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // One rendered frame: premultiplied RGBA, rows bottom-up, as read back from GL.
    virtual void Write(const Pixels& frame) = 0;
    // Makes the output appear under its final name(s). Throws a run-time Failure.
    virtual void Finish() = 0;
    // What was written, for the closing line: a path, a pattern or "standard output".
    virtual std::string Where() const = 0;
    // CPU seconds an encoder spent outside this process (for the stage timings).
    virtual double ExternalCpuSeconds() const { return 0.0; }
};

// The kinds of output, chosen by the output's name.
enum class OutputKind { PngStill, PngSequence, RawFrames, PngStdout, Video };

// The straight-alpha, top-down picture a file holds for a frame read back from GL (8 bits).
host::Image ToFileOrder(const host::Image& premultipliedBottomUp);
host::Image ToFileOrder(const Pixels& premultipliedBottomUp);
// A PNG file's bytes for a straight-alpha, top-down picture (3 channels when `opaque`).
std::vector<uint8_t> EncodePng(const host::Image& straightTopDown, bool opaque);

// A single PNG, written when Finish() is called, to `path` or to standard output ("-").
std::unique_ptr<FrameSink> MakePngStillSink(const std::string& path);
// Frame n becomes the PNG FrameFileName(pattern, n), numbered from 0.
std::unique_ptr<FrameSink> MakePngSequenceSink(const std::string& pattern);
// Raw frames on standard output: straight-alpha RGBA, rows top-down, one frame after another.
std::unique_ptr<FrameSink> MakeRawFrameSink();

}  // namespace corvanecli
