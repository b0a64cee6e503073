// A rendered frame as the bytes of a 4:2:0 picture, made by the GL: the Y plane, then U, then V
// (I420, rows top-down), packed four bytes to a texel of an RGBA8 target, so that reading the
// target back gives the planes exactly as an H.264 encoder takes them. A third of the bytes of
// RGBA cross to the encoder, and it converts nothing.
//
// Each chroma byte is the colour of a 2x2 block of the picture; luma and chroma are rounded to
// the nearest level once. The opaque encoders take the premultiplied colours, the picture over
// black, as the RGBA path gives them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/Frame.h"
#include "host/HostGL.h"

namespace corvanecli {

class YuvPacker {
public:
    // Whether frames of this size pack evenly: the width a multiple of 8, the height of 4.
    static bool Fits(int width, int height);

    // For `width` x `height` frames (Fits must hold), BT.709 or BT.601 matrix, limited or full
    // range. A GL context must be current; it stays the one the packer is used in.
    YuvPacker(int width, int height, bool bt709, bool fullRange);
    ~YuvPacker();
    YuvPacker(const YuvPacker&) = delete;
    YuvPacker& operator=(const YuvPacker&) = delete;

    // Draws the planes of the frame in `frame` (a texture of width x height) into Target().
    void Pack(GLuint frame);

    // Read back whole, in the order of its rows from the bottom, it is the I420 picture.
    const host::RenderTarget& Target() const { return target; }
    size_t Bytes() const { return static_cast<size_t>(width) * height * 3 / 2; }

private:
    struct Program {
        GLuint name = 0;
        GLint frame = -1, frameHeight = -1, lumaWeights = -1, levels = -1;
        GLint firstRow = -1, halfRowTexels = -1, isV = -1;
    };
    Program Build(const char* fragmentSource);
    void SetCommon(const Program& program) const;

    int width, height;
    float lumaWeights[3];
    float levels[3];
    host::RenderTarget target;
    Program luma, chroma;
    GLuint vertexArray = 0;
};

}  // namespace corvanecli
