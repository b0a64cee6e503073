// The preview's shrinking of its CPU renderer's frames to the view, against the mean of each view
// pixel's area computed in doubles: at most one step on any channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "host/Frame.h"
#include "tools/corvane-preview/ui/Shrink.h"

namespace {

// Premultiplied RGBA with sharp detail, soft gradients and transparent parts.
host::Image Pattern(int width, int height) {
    host::Image picture(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = picture.Pixel(x, y);
            const int alpha = (x * 7 + y * 3) % 5 == 0 ? 0 : 255 - (x * 255 / width) / 2;
            const int colours[3] = {(x * 37 + y * 11) % 256, (x % 3 == 0) ? 255 : 0, y * 255 / std::max(1, height - 1)};
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(colours[c] * alpha / 255);
            p[3] = static_cast<uint8_t>(alpha);
        }
    }
    return picture;
}

// The share of source pixel k that output pixel i covers, along one axis.
double Cover(int k, int i, double scale) {
    return std::max(0.0, std::min<double>(k + 1, (i + 1) * scale) - std::max<double>(k, i * scale));
}

TEST(ShrinkTest, EachPixelIsTheMeanOfTheAreaItCovers) {
    const struct {
        int fromWidth, fromHeight, toWidth, toHeight;
    } cases[] = {
        {97, 61, 40, 25},    // 2.4 x
        {97, 61, 96, 60},    // a hair smaller
        {97, 61, 13, 7},     // 7 x and more
        {192, 108, 90, 51},  // the 1080p frame into the default window's view, at a tenth
        {60, 100, 30, 50},   // exactly half
    };
    corvanecli::Shrink shrink;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fromWidth) + "x" + std::to_string(c.fromHeight) + " to " +
                     std::to_string(c.toWidth) + "x" + std::to_string(c.toHeight));
        const host::Image from = Pattern(c.fromWidth, c.fromHeight);
        host::Image to(c.toWidth, c.toHeight);
        shrink.Run(from, to);
        const double sx = static_cast<double>(c.fromWidth) / c.toWidth, sy = static_cast<double>(c.fromHeight) / c.toHeight;
        int worst = 0;
        for (int y = 0; y < c.toHeight; ++y) {
            for (int x = 0; x < c.toWidth; ++x) {
                for (int ch = 0; ch < 4; ++ch) {
                    double sum = 0;
                    for (int v = static_cast<int>(y * sy); v < std::min(c.fromHeight, static_cast<int>(std::ceil((y + 1) * sy))); ++v)
                        for (int u = static_cast<int>(x * sx); u < std::min(c.fromWidth, static_cast<int>(std::ceil((x + 1) * sx))); ++u)
                            sum += from.Pixel(u, v)[ch] * Cover(u, x, sx) * Cover(v, y, sy);
                    const int expected = static_cast<int>(std::lround(sum / (sx * sy)));
                    worst = std::max(worst, std::abs(expected - to.Pixel(x, y)[ch]));
                }
            }
        }
        EXPECT_LE(worst, 1);
    }
}

}  // namespace
