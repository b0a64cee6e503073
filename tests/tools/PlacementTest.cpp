// The placed canvas made in parts: into a canvas that held another frame before (only its margins
// are cleared), and the picture's area alone (all the pipeline uploads, onto textures whose
// margins stay transparent).
#include <gtest/gtest.h>

#include <random>

#include "tools/common/placement/Placement.h"

namespace {

using corvanecli::CropRect;
using corvanecli::Fit;
using corvanecli::PlacedRect;
using corvanecli::Placer;

struct Case {
    const char* what;
    int frameWidth, frameHeight;
    CropRect crop;
    Fit fit;
    int canvasWidth, canvasHeight;
    // When false, every fourth byte of the frame is 255, so the picture is opaque.
    bool alpha;
};

// Contain leaves margins: 90x160 in 160x90 scales by 90/160 to about 51x90, with bars at the
// sides. Cover overflows: 40x30 in 200x100 scales by 5 to 200x150, so 50 rows are cut.
const Case kCases[] = {
    {"portrait into landscape", 90, 160, {}, Fit::Contain, 160, 90, false},
    {"landscape into portrait, with alpha", 160, 90, {}, Fit::Contain, 90, 160, true},
    {"enlarged and cut", 40, 30, {}, Fit::Cover, 200, 100, false},
    {"own size, cropped, wider than the canvas", 300, 20, {10, 0, 200, 20}, Fit::None, 100, 50, true},
    {"shrunk by more than four taps a pixel", 64, 64, {}, Fit::Contain, 7, 5, true},
};

TEST(PlacementTest, PartsMakeTheSameCanvas) {
    // The fixed seed gives the same pixels on each run, so a failure can be repeated.
    std::mt19937 random(12);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        host::Image frame(c.frameWidth, c.frameHeight);
        for (size_t i = 0; i < frame.rgba.size(); ++i) frame.rgba[i] = (i % 4 == 3 && !c.alpha) ? 255 : random() & 255;
        const Placer placer(c.frameWidth, c.frameHeight, c.crop, c.fit, c.canvasWidth, c.canvasHeight);
        host::Image fresh;
        placer.Place(frame, fresh);

        Placer::Scratch scratch;
        host::Image used(c.canvasWidth, c.canvasHeight);
        // A nonzero fill makes any margin byte that Place leaves uncleared differ from the new
        // canvas.
        std::fill(used.rgba.begin(), used.rgba.end(), 0x5a);
        placer.Place(frame, used, scratch);
        EXPECT_TRUE(used.rgba == fresh.rgba) << "the used canvas differs from a new one";

        host::Image picture;
        // Takes the scratch that Place has just used, so leftovers in it must not change the
        // result.
        placer.PlacePicture(frame, picture, scratch);
        const PlacedRect area = placer.PictureArea();
        // Fatal, because the loop below indexes the picture by the area's size.
        ASSERT_EQ(picture.width, area.width);
        ASSERT_EQ(picture.height, area.height);
        int mismatches = 0;
        for (int y = 0; y < c.canvasHeight; ++y) {
            for (int x = 0; x < c.canvasWidth; ++x) {
                const bool inside = x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height;
                const uint8_t* expected = fresh.Pixel(x, y);
                const uint8_t zero[4] = {0, 0, 0, 0};
                // Outside the area the full canvas must hold four zero bytes, alpha included, even
                // for an opaque frame.
                const uint8_t* got = inside ? picture.Pixel(x - area.x, y - area.y) : zero;
                // Counted so that a bad case fails once, not once a pixel.
                mismatches += !std::equal(got, got + 4, expected);
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

}  // namespace
