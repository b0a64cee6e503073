// Where frames come from: a picture, the built-in sample, standard input, a clip or a numbered
// image sequence. Every source hands out straight-alpha RGBA frames, rows top-down, already
// turned the way they are meant to be seen (EXIF orientation, a clip's rotation).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/Frame.h"

namespace corvanecli {

// A frame rate or other exact fraction.
struct Rational {
    int64_t num = 0;
    int64_t den = 1;

    double Value() const { return den != 0 ? static_cast<double>(num) / static_cast<double>(den) : 0.0; }
    bool Valid() const { return num > 0 && den > 0; }
    std::string Text() const;  // "30000/1001", or "30" when whole
    // Parses "30", "29.97" or "30000/1001"; an invalid rate when the text is none of these.
    static Rational Parse(const std::string& text);
};

struct AudioStream {
    std::string codec;  // ffmpeg's codec name, e.g. "aac", "opus", "pcm_s16le"
};

struct SourceInfo {
    std::string name;          // for messages: the path, "standard input" or "the built-in sample"
    std::string path;          // the file or pattern to hand to ffmpeg; empty for pictures in memory
    int width = 0;             // frames as handed out
    int height = 0;
    bool isClip = false;       // a video or an image sequence; else a single picture
    Rational frameRate;        // clips only
    int64_t frameCount = -1;   // clips: -1 when the container does not say
    // Clips whose container stores no frame count (Matroska, WebM): the duration times the
    // average frame rate, -1 when either is unknown.
    int64_t estimatedFrames = -1;
    double duration = 0.0;     // clips: seconds, 0 when unknown
    bool hasAlpha = false;     // the frames carry transparency
    std::vector<AudioStream> audio;
    bool decodeVp9Alpha = false;  // VP9 with an alpha channel: only libvpx's decoder keeps it
};

class FrameSource {
public:
    virtual ~FrameSource() = default;
    const SourceInfo& Info() const { return info; }

    // The next frame into `frame` (straight RGBA, rows top-down); false after the last one.
    // Throws a run-time Failure when the input cannot be read, also half way through.
    virtual bool Read(host::Image& frame) = 0;

    // CPU seconds a decoder spent outside this process so far (for the stage timings).
    virtual double ExternalCpuSeconds() const { return 0.0; }

protected:
    SourceInfo info;
};

// A source that hands out one picture, `count` times (1 for a still).
class PictureSource : public FrameSource {
public:
    PictureSource(host::Image picture, SourceInfo description, int64_t count);
    bool Read(host::Image& frame) override;

private:
    host::Image picture;
    int64_t remaining;
};

}  // namespace corvanecli
