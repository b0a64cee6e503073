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

namespace corvanecli {

// The YUV coding of the planes: BT.709 or BT.601 matrix, limited or full range.
struct YuvCoding {
    bool bt709 = true;
    bool fullRange = false;
};

// The planes of an 8-bit RGBA frame (premultiplied, rows bottom-up, as read back from GL) on the
// CPU; `planes` gets width x height x 3 / 2 bytes. The size must be even.
void PackYuv420(const uint8_t* rgba, int width, int height, const YuvCoding& coding, std::vector<uint8_t>& planes);

}  // namespace corvanecli
