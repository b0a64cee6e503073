// The 4:2:0 planes of a rendered frame (sinks/Yuv420.h) made by the GL where a GPU draws: packed
// four bytes to a texel of an RGBA8 target, whose read-back is the planes. Where the GL is a
// software renderer, its passes cost more CPU than the same work done on the CPU with integers,
// after an RGBA read-back: PackYuv420.
#pragma once

#include "host/Frame.h"
#include "host/HostGL.h"
#include "tools/common/sinks/Yuv420.h"

namespace corvanecli {

class YuvPacker {
public:
    // Whether frames of this size pack evenly: the width a multiple of 8, the height of 4.
    static bool Fits(int width, int height);

    // For `width` x `height` frames (Fits must hold), BT.709 or BT.601 matrix, limited or full
    // range. A GL context must be current; it stays the one the packer is used in.
    YuvPacker(int width, int height, const YuvCoding& coding);
    ~YuvPacker();
    YuvPacker(const YuvPacker&) = delete;
    YuvPacker& operator=(const YuvPacker&) = delete;

    // Draws the planes of the frame in `frame` (a texture of width x height) into Target().
    void Pack(GLuint frame);

    // Read back whole, in the order of its rows from the bottom, it is the I420 picture.
    const host::RenderTarget& Target() const { return target; }

private:
    // A program with the uniforms that hold for every frame already set; per draw it takes the
    // plane's first row and whether it is V.
    struct Program {
        GLuint name = 0;
        GLint firstRow = -1, isV = -1;
    };
    Program Build(const char* fragmentSource, const YuvCoding& coding) const;

    int width, height;
    host::RenderTarget target;
    Program luma, chroma;
    GLuint vertexArray = 0;
};

}  // namespace corvanecli
