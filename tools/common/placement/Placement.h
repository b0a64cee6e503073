// Placement: what a host's layer does before the effect sees a clip. The frame (or the part of
// it that --crop keeps) is scaled and centred on a transparent canvas of the output size, and the
// effect fills the rest of the canvas with its backdrop.
//
// Fits: contain (the whole picture, scaled uniformly: margins stay transparent), cover (the
// canvas filled, the overflow cut), stretch (the canvas filled, the aspect ratio given up) and
// none (the frame's own pixel size, centred). Shrinking averages the area each canvas pixel
// covers, so nothing aliases; enlarging is bilinear. Colours are premultiplied before they are
// mixed, so transparent pixels never bleed their colour into the picture's edges.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/Frame.h"

namespace corvanecli {

enum class Fit { Contain, Cover, Stretch, None };

// "contain", "cover", "stretch" or "none".
const char* FitName(Fit fit);
// The fit of that name; a usage Failure naming --fit for any other word.
Fit ParseFit(const std::string& text);

// A rectangle of a frame, from its top-left corner, in pixels.
struct CropRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool Empty() const { return width <= 0 || height <= 0; }
};

// Where the picture lands on the canvas: canvas pixels, from the canvas's top-left corner. The
// rectangle may reach beyond the canvas (cover, none), which cuts it.
struct PlacedRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The rectangle that a `pictureWidth` x `pictureHeight` picture takes on the canvas. Sizes are
// rounded to whole pixels and the picture is centred (a spare odd pixel goes right and down), so
// that a picture at its own scale stays sharp.
PlacedRect FitRect(int pictureWidth, int pictureHeight, Fit fit, int canvasWidth, int canvasHeight);

// Where a frame lands on a canvas.
struct Placement {
    int canvasWidth = 0;
    int canvasHeight = 0;
    CropRect crop;    // the part of the frame that is placed, in frame pixels
    PlacedRect rect;  // where that part lands (canvas pixels from the top-left; may reach beyond)
    // The part of `rect` inside the canvas, in the canvas's rows bottom-up (GL's order); the rest
    // of the canvas is transparent. Empty when nothing shows.
    PlacedRect area;
    // The same part in `rect`'s own pixels, from its top-left corner.
    PlacedRect VisiblePart() const;
    // Whether a 4:2:0 picture scaled to `rect` and cut to its visible part keeps its chroma on the
    // canvas's 4:2:0 grid: the part starts on even columns and rows, of the canvas (from its
    // top-left corner) and of the scaled picture alike.
    bool OnChromaGrid() const;
};

// Where a `frameWidth` x `frameHeight` frame lands: `crop` of it (the whole frame when empty) at
// its display shape, a frame being shown `displayWidth` x `displayHeight` (non-square pixels;
// 0 for the frame's own size), fitted into the canvas by `fit`.
Placement PlaceOnCanvas(int frameWidth, int frameHeight, CropRect crop, Fit fit, int canvasWidth, int canvasHeight,
                        int displayWidth = 0, int displayHeight = 0);

// Places frames of one size onto canvases of one size. The resampling weights are worked out
// once, when it is made.
class Placer {
public:
    // As PlaceOnCanvas places them.
    Placer(int frameWidth, int frameHeight, CropRect crop, Fit fit, int canvasWidth, int canvasHeight,
           int displayWidth = 0, int displayHeight = 0);
    // Frames of the given size, as `placement` says.
    Placer(int frameWidth, int frameHeight, const Placement& placement);

    // Working memory of Place, kept between frames by a caller that places many.
    struct Scratch {
        std::vector<uint8_t> premultiplied;  // one source row
        std::vector<uint16_t> between;       // the horizontal pass's rows
    };

    // `frame`: straight alpha, rows top-down, of the frame size given above. `canvas` gets the
    // canvas: premultiplied, rows bottom-up, as a GL texture holds it.
    void Place(const host::Image& frame, host::Image& canvas) const;
    void Place(const host::Image& frame, host::Image& canvas, Scratch& scratch) const;

    // The part of the canvas that the picture covers, in the canvas's rows bottom-up (GL's
    // order); the rest of the canvas is always transparent. Empty when nothing shows.
    PlacedRect PictureArea() const;
    // That part alone: `picture` gets PictureArea()'s size, premultiplied, rows bottom-up.
    void PlacePicture(const host::Image& frame, host::Image& picture, Scratch& scratch) const;

    const PlacedRect& Rect() const { return placement.rect; }
    const Placement& Geometry() const { return placement; }

private:
    // The source pixels that make one canvas pixel along one axis, and their weights (14-bit
    // fixed point, summing to 1 << 14).
    struct Taps {
        int first = 0;
        int count = 0;
        int weightOffset = 0;  // into `weights`
    };
    struct Axis {
        int canvasBegin = 0;  // canvas pixels [canvasBegin, canvasEnd) show the picture
        int canvasEnd = 0;
        std::vector<Taps> taps;  // per canvas pixel in that range
        std::vector<int16_t> weights;
    };
    static Axis MakeAxis(int sourceBegin, int sourceSize, int placedStart, int placedSize, int canvasSize);
    // The picture's area, its bottom row at `bottomRow`, rows `stride` bytes apart going up.
    void PlaceInto(const host::Image& frame, uint8_t* bottomRow, size_t stride, Scratch& scratch) const;

    int frameWidth, frameHeight;
    Placement placement;
    Axis horizontal, vertical;
    // The horizontal taps with one count for every pixel (0 when there are too many).
    int fixedTaps = 0;
    std::vector<int> fixedFirst;        // from the first source column any pixel reads
    std::vector<int16_t> fixedWeights;  // fixedTaps per pixel
};

}  // namespace corvanecli
