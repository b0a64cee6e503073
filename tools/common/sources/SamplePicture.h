// The picture rendered when no --input is given.
#pragma once

#include "host/Frame.h"

namespace corvanecli {

constexpr int kSampleWidth = 960;
constexpr int kSampleHeight = 540;

// A 960x540 canvas with an opaque, colourful 4:3 landscape (720x540) in the middle and fully
// transparent bars left and right. The fine detail (stars, tile joints, ridges) makes blur easy
// to see, and the transparent bars give Auto Background something to cut away.
// Straight alpha, rows top-down, as a picture file holds it.
host::Image MakeSamplePicture();

}  // namespace corvanecli
