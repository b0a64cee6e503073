/*
 * Scales the cropped part of an RGBA frame onto a canvas, writing premultiplied colour with the
 * rows flipped vertically. The Placer constructor does the geometry once: FitRect picks the placed
 * rectangle, then MakeAxis lists the weighted source pixels behind each visible canvas column and
 * row. Place only applies those lists, first horizontally into a temporary buffer and then
 * vertically into the canvas, so one Placer serves many frames, provided they have the size it was
 * built for.
 */
#include "tools/corvane-render/placement/Placement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace corvanecli {

namespace {

// With 14 bits a weight of 1.0 is 16384, which fits the int16_t weights; 15 bits would give 32768
// and overflow them.
constexpr int kWeightBits = 14;
constexpr int kWeightOne = 1 << kWeightBits;
// The horizontal pass keeps 6 more bits than 8-bit colour; the vertical pass removes them.
constexpr int kIntermediateShift = kWeightBits - 6;
// Removes the vertical weights' 14 bits together with the 6 extra ones. Full intensity is 255 * 64
// = 16320 between the passes, and 16320 * 16384 still fits int32_t.
constexpr int kFinalShift = kWeightBits + 6;

// premultiplied[alpha][channel] = round(channel * alpha / 255)
const std::array<uint8_t, 256 * 256>& PremultiplyTable() {
    // Built on the first call, then shared. Adding 127 rounds to nearest: colour 200 at alpha 128
    // gives 25727 / 255 = 100.
    static const std::array<uint8_t, 256 * 256> table = [] {
        std::array<uint8_t, 256 * 256> t{};
        for (int a = 0; a < 256; ++a) {
            for (int c = 0; c < 256; ++c) t[a * 256 + c] = static_cast<uint8_t>((c * a + 127) / 255);
        }
        return t;
    }();
    return table;
}

}  // namespace

const char* FitName(Fit fit) {
    switch (fit) {
        case Fit::Contain: return "contain";
        case Fit::Cover: return "cover";
        case Fit::Stretch: return "stretch";
        case Fit::None: return "none";
    }
    return "contain";
}

PlacedRect FitRect(int pictureWidth, int pictureHeight, Fit fit, int canvasWidth, int canvasHeight) {
    PlacedRect rect;
    if (fit == Fit::Stretch) {
        rect.width = canvasWidth;
        rect.height = canvasHeight;
    } else if (fit == Fit::None) {
        rect.width = pictureWidth;
        rect.height = pictureHeight;
    } else {
        const double sx = static_cast<double>(canvasWidth) / pictureWidth;
        const double sy = static_cast<double>(canvasHeight) / pictureHeight;
        // The smaller ratio keeps the whole picture visible, the larger leaves no margin. For
        // 400x300 on a 200x200 canvas the ratios are 0.5 and 0.667, so Contain gives 200x150 and
        // Cover 267x200.
        const double s = fit == Fit::Contain ? std::min(sx, sy) : std::max(sx, sy);
        // The side that decides the scale matches the canvas exactly; the other is rounded.
        rect.width = sx == s ? canvasWidth : std::max(1, static_cast<int>(std::lround(pictureWidth * s)));
        // The minimum of 1 keeps a very thin picture from rounding to 0, a size MakeAxis would
        // divide by.
        rect.height = sy == s ? canvasHeight : std::max(1, static_cast<int>(std::lround(pictureHeight * s)));
    }
    // Centred; with an odd difference the spare pixel goes to the right and bottom margin.
    auto centre = [](int canvas, int placed) {
        const int difference = canvas - placed;
        // Integer division truncates toward zero, so a negative difference is rounded down
        // explicitly. Width 267 on a canvas of 200 gives x = -34, cutting 34 pixels on the left
        // and 33 on the right.
        return difference >= 0 ? difference / 2 : -((-difference + 1) / 2);
    };
    rect.x = centre(canvasWidth, rect.width);
    rect.y = centre(canvasHeight, rect.height);
    return rect;
}

// Serves columns and rows alike. Taps exist only for pixels from canvasBegin up to canvasEnd, so
// taps[0] belongs to canvasBegin, not to canvas pixel 0.
Placer::Axis Placer::MakeAxis(int sourceBegin, int sourceSize, int placedStart, int placedSize, int canvasSize) {
    Axis axis;
    axis.canvasBegin = std::clamp(placedStart, 0, canvasSize);
    axis.canvasEnd = std::clamp(placedStart + placedSize, 0, canvasSize);
    const double scale = static_cast<double>(sourceSize) / placedSize;  // source pixels per canvas pixel
    const bool shrinking = placedSize < sourceSize;
    std::vector<double> weights;
    for (int i = axis.canvasBegin; i < axis.canvasEnd; ++i) {
        const double u0 = (i - placedStart) * scale, u1 = (i + 1 - placedStart) * scale;
        int first = 0;
        weights.clear();
        if (shrinking) {
            // The area of the source that this canvas pixel covers, each source pixel weighted by
            // how much of it lies inside.
            first = static_cast<int>(std::floor(u0));
            // Shrinking 5 pixels to 2 gives scale 2.5, and canvas pixel 0 takes source pixels 0 to
            // 2 with weights 0.4, 0.4 and 0.2. The limit stops a rounding error in u1 from
            // reaching past the source.
            const int last = std::min(sourceSize, static_cast<int>(std::ceil(u1)));
            for (int j = first; j < last; ++j) weights.push_back((std::min(u1, j + 1.0) - std::max(u0, double(j))) / scale);
        } else {
            // Bilinear between the two source pixel centres around this pixel's centre; the edge
            // pixels repeat beyond the picture's border.
            const double centre = (u0 + u1) * 0.5 - 0.5;
            const int left = static_cast<int>(std::floor(centre));
            const double f = centre - left;
            const int a = std::clamp(left, 0, sourceSize - 1), b = std::clamp(left + 1, 0, sourceSize - 1);
            // One tap is enough when clamping merged both neighbours or the centre hits a source
            // pixel exactly. At equal sizes f is 0 throughout, so the picture is not blurred.
            if (a == b || f == 0.0) {
                first = a;
                weights.push_back(1.0);
            } else {
                first = a;
                weights = {1.0 - f, f};
            }
        }
        // Whole-number weights that sum to exactly one, with no empty taps at either end.
        std::vector<int> fixed(weights.size());
        int sum = 0;
        for (size_t k = 0; k < weights.size(); ++k) sum += fixed[k] = static_cast<int>(std::lround(weights[k] * kWeightOne));
        const size_t largest = std::max_element(fixed.begin(), fixed.end()) - fixed.begin();
        // A sum other than kWeightOne would shift the brightness of flat areas. Weights 0.4, 0.4,
        // 0.2 round to 6554, 6554, 3277, which is 1 too many, so the first becomes 6553.
        fixed[largest] += kWeightOne - sum;
        size_t begin = 0, end = fixed.size();
        while (begin + 1 < end && fixed[begin] == 0) ++begin;
        while (end > begin + 1 && fixed[end - 1] == 0) --end;

        Taps taps;
        // With sourceBegin added, the index counts from the frame's edge and Place needs no
        // knowledge of the crop.
        taps.first = sourceBegin + first + static_cast<int>(begin);
        taps.count = static_cast<int>(end - begin);
        taps.weightOffset = static_cast<int>(axis.weights.size());
        for (size_t k = begin; k < end; ++k) axis.weights.push_back(static_cast<int16_t>(fixed[k]));
        axis.taps.push_back(taps);
    }
    return axis;
}

Placer::Placer(int frameWidth, int frameHeight, CropRect cropRect, Fit fit, int canvasWidth, int canvasHeight)
    : frameWidth(frameWidth), frameHeight(frameHeight), crop(cropRect), canvasWidth(canvasWidth),
      canvasHeight(canvasHeight) {
    // An empty crop selects the whole frame. Any other must lie inside the frame, because Place
    // reads the listed pixels without a bounds check.
    if (crop.Empty()) crop = {0, 0, frameWidth, frameHeight};
    rect = FitRect(crop.width, crop.height, fit, canvasWidth, canvasHeight);
    horizontal = MakeAxis(crop.x, crop.width, rect.x, rect.width, canvasWidth);
    vertical = MakeAxis(crop.y, crop.height, rect.y, rect.height, canvasHeight);
}

void Placer::Place(const host::Image& frame, host::Image& canvas) const {
    if (canvas.width != canvasWidth || canvas.height != canvasHeight) {
        canvas = host::Image(canvasWidth, canvasHeight);
    } else {
        std::fill(canvas.rgba.begin(), canvas.rgba.end(), 0);
    }
    const int columns = horizontal.canvasEnd - horizontal.canvasBegin;
    const int rows = vertical.canvasEnd - vertical.canvasBegin;
    // Has to come before front() and back(), which need at least one tap.
    if (columns <= 0 || rows <= 0) return;
    const auto& premultiply = PremultiplyTable();

    // The source rows that the visible canvas rows need.
    const int firstRow = vertical.taps.front().first;
    // Taps never step backwards through the source, so the first and last entries bound the rows
    // needed.
    const int lastRow = vertical.taps.back().first + vertical.taps.back().count - 1;
    std::vector<uint16_t> between(static_cast<size_t>(lastRow - firstRow + 1) * columns * 4);

    // Horizontal pass: premultiplied, 6 extra bits of precision.
    for (int y = firstRow; y <= lastRow; ++y) {
        const uint8_t* row = frame.rgba.data() + static_cast<size_t>(y) * frameWidth * 4;
        uint16_t* out = between.data() + static_cast<size_t>(y - firstRow) * columns * 4;
        for (int i = 0; i < columns; ++i) {
            const Taps& taps = horizontal.taps[i];
            const int16_t* weight = horizontal.weights.data() + taps.weightOffset;
            int32_t sum[4] = {0, 0, 0, 0};
            for (int k = 0; k < taps.count; ++k) {
                const uint8_t* pixel = row + static_cast<size_t>(taps.first + k) * 4;
                // Colours are multiplied by alpha before averaging, so the invisible colour of
                // transparent pixels cannot bleed into the edges.
                const uint8_t* scaled = premultiply.data() + pixel[3] * 256;
                sum[0] += weight[k] * scaled[pixel[0]];
                sum[1] += weight[k] * scaled[pixel[1]];
                sum[2] += weight[k] * scaled[pixel[2]];
                sum[3] += weight[k] * pixel[3];
            }
            for (int c = 0; c < 4; ++c) out[i * 4 + c] = static_cast<uint16_t>((sum[c] + (1 << (kIntermediateShift - 1))) >> kIntermediateShift);
        }
    }

    // Vertical pass, into the canvas rows bottom-up.
    std::vector<int32_t> sums(static_cast<size_t>(columns) * 4);
    for (int j = 0; j < rows; ++j) {
        const Taps& taps = vertical.taps[j];
        const int16_t* weight = vertical.weights.data() + taps.weightOffset;
        std::fill(sums.begin(), sums.end(), 0);
        for (int k = 0; k < taps.count; ++k) {
            const uint16_t* in = between.data() + static_cast<size_t>(taps.first + k - firstRow) * columns * 4;
            const int32_t w = weight[k];
            for (size_t c = 0; c < sums.size(); ++c) sums[c] += w * in[c];
        }
        // On a canvas 100 rows high, row 0 of the placement goes to canvas row 99.
        const int canvasRow = canvasHeight - 1 - (vertical.canvasBegin + j);
        uint8_t* out = canvas.Pixel(horizontal.canvasBegin, canvasRow);
        for (size_t c = 0; c < sums.size(); ++c) {
            out[c] = static_cast<uint8_t>(std::min(255, (sums[c] + (1 << (kFinalShift - 1))) >> kFinalShift));
        }
    }
}

}  // namespace corvanecli
