// Black bars burned into a picture, so that the picture inside them can be placed on its own and
// the bars filled by the backdrop.
//
// A bar is a row or column at an edge that is flat (no texture along it), near black and neutral
// (not a dark colour; transparent counts as black) in every frame looked at, and keeps its
// brightness from frame to frame. A clip is judged in frames sampled across its whole length;
// where they disagree, the largest picture any of them shows is kept, so that a dark scene, or a
// title letterboxed for its first seconds, loses nothing. Frames that are dark all over (a fade to
// black) say nothing about bars and are left out.
#pragma once

#include <optional>
#include <string>

#include "host/Frame.h"
#include "tools/common/placement/Placement.h"
#include "tools/common/sources/Source.h"

namespace corvanecli {

// "W:H:X:Y" in pixels (X and Y from the top-left corner); nullopt when the text is not that.
std::optional<CropRect> ParseCropRect(const std::string& text);

struct DetectedBars {
    CropRect picture;  // the part inside the bars, in pixels of the upright frame; the whole frame when none
    std::string text;  // what was cut, for the user: "--crop auto cut 240 px left and right"
};

// The picture inside the bars of a clip (`width` x `height`, turned upright as ffmpeg decodes it),
// judged over its whole length. Throws a run-time Failure when the clip cannot be read.
DetectedBars DetectClipBars(const SourceInfo& clip);
// The picture inside the bars of one picture (straight alpha, rows top-down).
DetectedBars DetectPictureBars(const host::Image& picture);

// The rectangle, checked against a frame of the given size: a usage Failure naming `what` and its
// size when it reaches beyond the frame.
CropRect CheckCropInFrame(CropRect crop, int frameWidth, int frameHeight, const std::string& what);

}  // namespace corvanecli
