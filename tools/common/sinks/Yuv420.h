// A rendered frame as the bytes of a 4:2:0 picture: the Y plane, then U, then V (I420, rows
// top-down), as an H.264 encoder takes them, so that a third of the bytes of RGBA cross to the
// encoder and it converts nothing.
//
// Each chroma byte is the colour of a 2x2 block of the picture; luma and chroma are rounded to
// the nearest level once. The opaque encoders take the premultiplied colours, the picture over
// black, as the RGBA path gives them.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/common/sources/Source.h"

namespace corvanecli {

// The planes of an 8-bit RGBA frame (premultiplied, rows bottom-up, as read back from GL) on the
// CPU; `planes` gets width x height x 3 / 2 bytes. The size must be even.
void PackYuv420(const uint8_t* rgba, int width, int height, const YuvCoding& coding, std::vector<uint8_t>& planes);

// The planes of an opaque 8-bit RGBA picture of any size (premultiplied, rows bottom-up) in
// `format`, for a picture made into a clip: each 4:2:0 chroma sample the mean colour of its
// block's pixels (of the one or two that an odd size leaves at an edge), each 4:4:4 one its
// pixel's. `planes` gets them as Pixels::Resize lays them out.
void PackPlanes(const uint8_t* rgba, int width, int height, const PlaneFormat& format, std::vector<uint8_t>& planes);

}  // namespace corvanecli
