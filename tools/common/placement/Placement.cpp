#include "tools/common/placement/Placement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "tools/common/system/Failure.h"

namespace corvanecli {

namespace {

constexpr int kWeightBits = 14;
constexpr int kWeightOne = 1 << kWeightBits;
// The horizontal pass keeps 6 more bits than 8-bit colour; the vertical pass removes them.
constexpr int kIntermediateShift = kWeightBits - 6;
constexpr int kFinalShift = kWeightBits + 6;
// Up to this many taps per pixel, the horizontal pass runs with a fixed count.
constexpr int kMostFixedTaps = 4;

// premultiplied[alpha][channel] = round(channel * alpha / 255)
const std::array<uint8_t, 256 * 256>& PremultiplyTable() {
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

Fit ParseFit(const std::string& text) {
    for (Fit fit : {Fit::Contain, Fit::Cover, Fit::Stretch, Fit::None}) {
        if (text == FitName(fit)) return fit;
    }
    UsageError("--fit " + text + " is not a fit: use contain, cover, stretch or none");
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
        const double s = fit == Fit::Contain ? std::min(sx, sy) : std::max(sx, sy);
        // The side that decides the scale matches the canvas exactly; the other is rounded.
        rect.width = sx == s ? canvasWidth : std::max(1, static_cast<int>(std::lround(pictureWidth * s)));
        rect.height = sy == s ? canvasHeight : std::max(1, static_cast<int>(std::lround(pictureHeight * s)));
    }
    // Centred; with an odd difference the spare pixel goes to the right and bottom margin.
    auto centre = [](int canvas, int placed) {
        const int difference = canvas - placed;
        return difference >= 0 ? difference / 2 : -((-difference + 1) / 2);
    };
    rect.x = centre(canvasWidth, rect.width);
    rect.y = centre(canvasHeight, rect.height);
    return rect;
}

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
            const int last = std::min(sourceSize, static_cast<int>(std::ceil(u1)));
            for (int j = first; j < last; ++j) weights.push_back((std::min(u1, j + 1.0) - std::max(u0, double(j))) / scale);
        } else {
            // Bilinear between the two source pixel centres around this pixel's centre; the edge
            // pixels repeat beyond the picture's border.
            const double centre = (u0 + u1) * 0.5 - 0.5;
            const int left = static_cast<int>(std::floor(centre));
            const double f = centre - left;
            const int a = std::clamp(left, 0, sourceSize - 1), b = std::clamp(left + 1, 0, sourceSize - 1);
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
        fixed[largest] += kWeightOne - sum;
        size_t begin = 0, end = fixed.size();
        while (begin + 1 < end && fixed[begin] == 0) ++begin;
        while (end > begin + 1 && fixed[end - 1] == 0) --end;

        Taps taps;
        taps.first = sourceBegin + first + static_cast<int>(begin);
        taps.count = static_cast<int>(end - begin);
        taps.weightOffset = static_cast<int>(axis.weights.size());
        for (size_t k = begin; k < end; ++k) axis.weights.push_back(static_cast<int16_t>(fixed[k]));
        axis.taps.push_back(taps);
    }
    return axis;
}

PlacedRect Placement::VisiblePart() const {
    if (area.width <= 0 || area.height <= 0) return {};
    const int top = canvasHeight - area.y - area.height;
    return {area.x - rect.x, top - rect.y, area.width, area.height};
}

bool Placement::OnChromaGrid() const {
    const PlacedRect visible = VisiblePart();
    const int top = canvasHeight - area.y - area.height;
    return area.x % 2 == 0 && top % 2 == 0 && visible.x % 2 == 0 && visible.y % 2 == 0;
}

Placement PlaceOnCanvas(int frameWidth, int frameHeight, CropRect crop, Fit fit, int canvasWidth, int canvasHeight,
                        int displayWidth, int displayHeight) {
    Placement placement;
    placement.canvasWidth = canvasWidth;
    placement.canvasHeight = canvasHeight;
    placement.crop = crop.Empty() ? CropRect{0, 0, frameWidth, frameHeight} : crop;
    // The crop as it is shown: scaled on each axis as the whole frame is for display.
    int shownWidth = placement.crop.width, shownHeight = placement.crop.height;
    if (displayWidth > 0 && displayHeight > 0 && (displayWidth != frameWidth || displayHeight != frameHeight)) {
        shownWidth = std::max(1, static_cast<int>(std::lround(static_cast<double>(shownWidth) * displayWidth / frameWidth)));
        shownHeight =
            std::max(1, static_cast<int>(std::lround(static_cast<double>(shownHeight) * displayHeight / frameHeight)));
    }
    placement.rect = FitRect(shownWidth, shownHeight, fit, canvasWidth, canvasHeight);
    const PlacedRect& rect = placement.rect;
    const int x0 = std::clamp(rect.x, 0, canvasWidth), x1 = std::clamp(rect.x + rect.width, 0, canvasWidth);
    const int y0 = std::clamp(rect.y, 0, canvasHeight), y1 = std::clamp(rect.y + rect.height, 0, canvasHeight);
    if (x1 > x0 && y1 > y0) placement.area = {x0, canvasHeight - y1, x1 - x0, y1 - y0};
    return placement;
}

Placer::Placer(int frameWidth, int frameHeight, CropRect crop, Fit fit, int canvasWidth, int canvasHeight,
               int displayWidth, int displayHeight)
    : Placer(frameWidth, frameHeight,
             PlaceOnCanvas(frameWidth, frameHeight, crop, fit, canvasWidth, canvasHeight, displayWidth, displayHeight)) {}

Placer::Placer(int frameWidth, int frameHeight, const Placement& geometry)
    : frameWidth(frameWidth), frameHeight(frameHeight), placement(geometry) {
    const int canvasWidth = placement.canvasWidth, canvasHeight = placement.canvasHeight;
    const CropRect& source = placement.crop;
    const PlacedRect& rect = placement.rect;
    horizontal = MakeAxis(source.x, source.width, rect.x, rect.width, canvasWidth);
    vertical = MakeAxis(source.y, source.height, rect.y, rect.height, canvasHeight);

    // The horizontal taps again, all of one count where that count is small: each column's
    // window is moved inside the source span and its weights padded with zeros, so that the
    // loop over a row has a fixed number of taps per pixel.
    if (horizontal.taps.empty()) return;
    const int spanBegin = horizontal.taps.front().first;
    const int spanEnd = horizontal.taps.back().first + horizontal.taps.back().count;
    int most = 0;
    for (const Taps& taps : horizontal.taps) most = std::max(most, taps.count);
    if (most > kMostFixedTaps || spanEnd - spanBegin < most) return;
    fixedTaps = most;
    for (const Taps& taps : horizontal.taps) {
        const int start = std::max(spanBegin, std::min(taps.first, spanEnd - most));
        fixedFirst.push_back(start - spanBegin);
        const size_t at = fixedWeights.size();
        fixedWeights.resize(at + most, 0);
        for (int k = 0; k < taps.count; ++k) fixedWeights[at + taps.first - start + k] = horizontal.weights[taps.weightOffset + k];
    }
}

namespace {

// True when every pixel of the row has alpha 255. The pixels are and-ed together as whole
// words, a block at a time, which the compiler turns into vector code.
bool Opaque(const uint8_t* row, size_t pixels) {
    constexpr size_t kBlock = 16;
    uint32_t all = ~0u;
    size_t i = 0;
    for (; i + kBlock <= pixels; i += kBlock) {
        uint32_t words[kBlock];
        std::memcpy(words, row + i * 4, sizeof words);
        for (size_t k = 0; k < kBlock; ++k) all &= words[k];
    }
    for (; i < pixels; ++i) {
        uint32_t word;
        std::memcpy(&word, row + i * 4, 4);
        all &= word;
    }
    uint8_t bytes[4];
    std::memcpy(bytes, &all, 4);
    return bytes[3] == 255;
}

// One pixel of the horizontal pass: `count` taps from `pixel` on, with 6 more bits than 8-bit
// colour kept.
inline void HorizontalTaps(const uint8_t* pixel, const int16_t* weight, int count, uint16_t* out) {
    constexpr int32_t half = 1 << (kIntermediateShift - 1);
    int32_t r = 0, g = 0, b = 0, a = 0;
    for (int k = 0; k < count; ++k, pixel += 4) {
        const int32_t w = weight[k];
        r += w * pixel[0];
        g += w * pixel[1];
        b += w * pixel[2];
        a += w * pixel[3];
    }
    out[0] = static_cast<uint16_t>((r + half) >> kIntermediateShift);
    out[1] = static_cast<uint16_t>((g + half) >> kIntermediateShift);
    out[2] = static_cast<uint16_t>((b + half) >> kIntermediateShift);
    out[3] = static_cast<uint16_t>((a + half) >> kIntermediateShift);
}

// One source row through the horizontal taps when every pixel has `N` of them, a count the
// compiler knows; `first` counts from the start of the span.
template <int N>
void FixedTapsRow(const uint8_t* span, const int* first, const int16_t* weight, int columns, uint16_t* out) {
    for (int i = 0; i < columns; ++i, weight += N, out += 4) {
        HorizontalTaps(span + static_cast<size_t>(first[i]) * 4, weight, N, out);
    }
}

}  // namespace

PlacedRect Placer::PictureArea() const { return placement.area; }

void Placer::Place(const host::Image& frame, host::Image& canvas) const {
    Scratch scratch;
    Place(frame, canvas, scratch);
}

void Placer::Place(const host::Image& frame, host::Image& canvas, Scratch& scratch) const {
    const PlacedRect area = PictureArea();
    const int canvasWidth = placement.canvasWidth, canvasHeight = placement.canvasHeight;
    if (canvas.width != canvasWidth || canvas.height != canvasHeight) {
        canvas = host::Image(canvasWidth, canvasHeight);
    } else if (area.width == 0) {
        std::fill(canvas.rgba.begin(), canvas.rgba.end(), 0);
    } else {
        // Only the margins: the picture's area is written whole below.
        const size_t rowBytes = static_cast<size_t>(canvasWidth) * 4;
        std::fill(canvas.rgba.begin(), canvas.rgba.begin() + rowBytes * area.y, 0);
        std::fill(canvas.rgba.begin() + rowBytes * (area.y + area.height), canvas.rgba.end(), 0);
        for (int y = area.y; y < area.y + area.height; ++y) {
            uint8_t* row = canvas.Pixel(0, y);
            std::fill(row, row + static_cast<size_t>(area.x) * 4, 0);
            std::fill(row + static_cast<size_t>(area.x + area.width) * 4, row + rowBytes, 0);
        }
    }
    if (area.width == 0) return;
    PlaceInto(frame, canvas.Pixel(area.x, area.y), static_cast<size_t>(canvasWidth) * 4, scratch);
}

void Placer::PlacePicture(const host::Image& frame, host::Image& picture, Scratch& scratch) const {
    const PlacedRect area = PictureArea();
    if (picture.width != area.width || picture.height != area.height) picture = host::Image(area.width, area.height);
    if (area.width == 0) return;
    PlaceInto(frame, picture.rgba.data(), static_cast<size_t>(area.width) * 4, scratch);
}

void Placer::PlaceInto(const host::Image& frame, uint8_t* bottomRow, size_t stride, Scratch& scratch) const {
    const int columns = horizontal.canvasEnd - horizontal.canvasBegin;
    const int rows = vertical.canvasEnd - vertical.canvasBegin;
    const auto& premultiply = PremultiplyTable();

    // The source rows that the visible canvas rows need, and the columns of each.
    const int firstRow = vertical.taps.front().first;
    const int lastRow = vertical.taps.back().first + vertical.taps.back().count - 1;
    const int firstColumn = horizontal.taps.front().first;
    const int lastColumn = horizontal.taps.back().first + horizontal.taps.back().count - 1;
    const size_t spanBytes = static_cast<size_t>(lastColumn - firstColumn + 1) * 4;
    const size_t betweenRow = static_cast<size_t>(columns) * 4;
    scratch.between.resize(static_cast<size_t>(lastRow - firstRow + 1) * betweenRow);
    scratch.premultiplied.resize(spanBytes);

    // Horizontal pass: premultiplied, 6 extra bits of precision. An opaque row is its own
    // premultiplied row; others are premultiplied once, before the taps read them.
    for (int y = firstRow; y <= lastRow; ++y) {
        const uint8_t* span = frame.rgba.data() + (static_cast<size_t>(y) * frameWidth + firstColumn) * 4;
        if (!Opaque(span, spanBytes / 4)) {
            uint8_t* out = scratch.premultiplied.data();
            for (size_t i = 0; i < spanBytes; i += 4) {
                const uint8_t* scaled = premultiply.data() + span[i + 3] * 256;
                out[i] = scaled[span[i]];
                out[i + 1] = scaled[span[i + 1]];
                out[i + 2] = scaled[span[i + 2]];
                out[i + 3] = span[i + 3];
            }
            span = out;
        }
        uint16_t* out = scratch.between.data() + static_cast<size_t>(y - firstRow) * betweenRow;
        switch (fixedTaps) {
            case 1: FixedTapsRow<1>(span, fixedFirst.data(), fixedWeights.data(), columns, out); continue;
            case 2: FixedTapsRow<2>(span, fixedFirst.data(), fixedWeights.data(), columns, out); continue;
            case 3: FixedTapsRow<3>(span, fixedFirst.data(), fixedWeights.data(), columns, out); continue;
            case 4: FixedTapsRow<4>(span, fixedFirst.data(), fixedWeights.data(), columns, out); continue;
            default: break;
        }
        for (int i = 0; i < columns; ++i) {
            const Taps& taps = horizontal.taps[i];
            HorizontalTaps(span + static_cast<size_t>(taps.first - firstColumn) * 4,
                           horizontal.weights.data() + taps.weightOffset, taps.count, out + i * 4);
        }
    }

    // Vertical pass, into the rows bottom-up, in blocks of a fixed number of values that the
    // compiler turns into vector code.
    constexpr size_t kBlock = 16;
    constexpr int32_t half = 1 << (kFinalShift - 1);
    for (int j = 0; j < rows; ++j) {
        const Taps& taps = vertical.taps[j];
        const int16_t* weight = vertical.weights.data() + taps.weightOffset;
        const uint16_t* first = scratch.between.data() + static_cast<size_t>(taps.first - firstRow) * betweenRow;
        uint8_t* out = bottomRow + stride * static_cast<size_t>(rows - 1 - j);
        size_t c = 0;
        for (; c + kBlock <= betweenRow; c += kBlock) {
            int32_t sum[kBlock] = {};
            for (int k = 0; k < taps.count; ++k) {
                const uint16_t* in = first + k * betweenRow + c;
                const int32_t w = weight[k];
                for (size_t i = 0; i < kBlock; ++i) sum[i] += w * in[i];
            }
            for (size_t i = 0; i < kBlock; ++i) out[c + i] = static_cast<uint8_t>(std::min(255, (sum[i] + half) >> kFinalShift));
        }
        for (; c < betweenRow; ++c) {
            int32_t sum = 0;
            for (int k = 0; k < taps.count; ++k) sum += weight[k] * first[k * betweenRow + c];
            out[c] = static_cast<uint8_t>(std::min(255, (sum + half) >> kFinalShift));
        }
    }
}

}  // namespace corvanecli
