// Black bars burned into a picture: found as ffmpeg's cropdetect finds them (rows and columns
// at the edges whose brightness stays at or under a limit, over the first seconds of a clip),
// so that the picture inside them can be placed on its own and the bars filled by the backdrop.
#pragma once

#include <optional>
#include <string>

#include "host/Frame.h"
#include "tools/common/placement/Placement.h"
#include "tools/common/sources/Source.h"

namespace corvanecli {

// "W:H:X:Y" in pixels (X and Y from the top-left corner); nullopt when the text is not that.
std::optional<CropRect> ParseCropRect(const std::string& text);

// The picture inside the dark bars over the first `seconds` of a clip.
CropRect DetectClipBars(const SourceInfo& clip, double seconds);
// The picture inside the dark bars of one picture (straight alpha, rows top-down); transparent
// pixels count as dark.
CropRect DetectPictureBars(const host::Image& picture);

// The rectangle, checked against a frame of the given size: a usage Failure naming `what` and its
// size when it reaches beyond the frame.
CropRect FitCropToFrame(CropRect crop, int frameWidth, int frameHeight, const std::string& what);

}  // namespace corvanecli
