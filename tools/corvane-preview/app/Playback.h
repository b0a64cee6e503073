// The frames the preview shows, placed on their canvas: a picture, or a clip that loops at its
// own frame rate. Clips are decoded by the tools' clip source, so that the preview shows their
// time, shape and colour as corvane-render renders them: frames at a constant rate, placed at
// their display shape, HDR tone-mapped, interlaced ones deinterlaced.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/Frame.h"
#include "tools/common/placement/Placement.h"
#include "tools/common/sources/Inputs.h"
#include "tools/common/sources/Source.h"
#include "tools/common/cli/Arguments.h"

namespace corvanecli {

class ClipSource;

class Playback {
public:
    // A picture plays its animation as a loop of this many seconds, at this rate.
    static constexpr int kPictureSeconds = 20;
    static constexpr Rational kPictureRate{30, 1};

    // `input` as OpenInput gives it; frames are placed on a `canvas`-sized canvas with `fit`.
    Playback(OpenedInput input, Size canvas, Fit fit);
    ~Playback();
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;

    // Places the frames on a canvas of another size or with another fit from now on.
    void SetCanvas(Size canvas, Fit fit);

    const SourceInfo& Info() const { return input.info; }
    bool IsClip() const { return input.info.isClip; }
    Rational Rate() const { return rate; }
    // Frames in one loop. A clip that does not say how long it is learns it on reaching its end.
    int64_t FrameCount() const { return frameCount; }

    // The frame that shows `seconds` after the start of the loop, and where a frame starts.
    int64_t FrameAt(double seconds) const;
    double TimeOf(int64_t frame) const;

    // Frame `frame` (0 to FrameCount() - 1) on its canvas: premultiplied, rows bottom-up, as a
    // texture holds it. A clip decodes forward to it, dropping the frames between, or restarts
    // its decoder with a seek when the frame lies behind or far ahead. Throws a run-time Failure
    // when the clip cannot be read at all; a clip that fails half way ends there (Problem()).
    const host::Image& Canvas(int64_t frame);

    // Why a clip ended early, once it did.
    const std::optional<std::string>& Problem() const { return problem; }

private:
    void Place(Size canvasSize, Fit fit);
    void Restart(int64_t frame);
    bool ReadNext();

    OpenedInput input;
    Rational rate;
    int64_t frameCount = 1;
    Placement placement;
    host::Image canvas;
    std::unique_ptr<ClipSource> decoder;
    int64_t decoded = -1;  // the frame in `frame`; -1 before the first
    int64_t placed = -1;   // the frame on `canvas`
    int64_t next = 0;      // the frame the decoder hands out next
    Pixels frame;          // the picture's area of the canvas, as the decoder places it
    Pixels incoming;       // the decoder's next frame, until it is whole
    std::optional<std::string> problem;
};

}  // namespace corvanecli
