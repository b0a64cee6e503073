// A frame shrunk on the CPU to the pixels the view shows it in: each pixel the mean of the area of
// the frame it covers (a box filter over fractional pixels), premultiplied colours averaged as
// they are, rows kept in their order. The view then draws one texel a pixel, and a software GL
// does not filter the whole frame every time it is shown.
#pragma once

#include <cstdint>
#include <vector>

#include "host/Frame.h"

namespace corvanecli {

class Shrink {
public:
    // `to` keeps its size, at most `from`'s in each direction. The weights are worked out again
    // only when a size changes.
    void Run(const host::Image& from, host::Image& to);

private:
    // The pixels of the larger size that make one pixel of the smaller along one axis, with their
    // weights in 256ths, summing to 256.
    struct Axis {
        int from = 0, to = 0;
        std::vector<int> first;
        std::vector<int> count;
        std::vector<int> weightOffset;
        std::vector<uint16_t> weights;
    };
    static void Prepare(Axis& axis, int from, int to);

    Axis columns, rows;
    std::vector<uint16_t> between;  // one row of `to`, still at `from`'s width, in 256ths of a step
};

}  // namespace corvanecli
