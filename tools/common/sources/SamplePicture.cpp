/*
 * Paints a landscape purely from formulas, so it needs no file and comes out the same on each run.
 * MakeSamplePicture averages several Scene samples for each pixel, with u and v running from 0 to
 * 1 across the painted area and v growing downwards. Scene picks the frontmost layer at that
 * point: ground, near ridge, far ridge, then sky. Colours stay floats until ToByte clamps and
 * rounds them.
 */
#include "tools/common/sources/SamplePicture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace corvanecli {

namespace {

struct Rgb {
    float r, g, b;
};

Rgb Mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

Rgb Scale(Rgb c, float s) { return {c.r * s, c.g * s, c.b * s}; }

float Fract(float x) { return x - std::floor(x); }

// A saturated colour around the hue circle, hue in turns.
Rgb Hue(float hue) {
    // Each channel is full for a third of the circle, ramps for a sixth on either side and is zero
    // for the rest. Hue 0 gives h = 0, 4 and 2, hence 1, 0 and 0: pure red.
    auto channel = [hue](float offset) {
        const float h = Fract(hue + offset) * 6.0f;
        return std::clamp(std::fabs(h - 3.0f) - 1.0f, 0.0f, 1.0f);
    };
    return {channel(0.0f), channel(2.0f / 3.0f), channel(1.0f / 3.0f)};
}

// Repeatable pseudo-random value in [0, 1) for an integer cell.
float CellNoise(int x, int y) {
    // Unsigned arithmetic, because these products are meant to wrap, which is undefined for signed
    // integers.
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    // Only 16 bits are kept, so the largest result is 65535/65536, just below 1.
    return static_cast<float>((h ^ (h >> 16)) & 0xffffu) / 65536.0f;
}

constexpr float kGroundTop = 0.64f;

Rgb Sky(float u, float v) {
    const Rgb zenith{0.07f, 0.09f, 0.32f};
    const Rgb horizon{0.99f, 0.55f, 0.36f};
    Rgb colour = Mix(zenith, horizon, std::pow(std::clamp(v / kGroundTop, 0.0f, 1.0f), 1.7f));

    // The sun with a soft glow; the mountains drawn later hide its lower part.
    const float du = (u - 0.68f) * 4.0f / 3.0f, dv = v - 0.40f;
    // The 4/3 in du turns widths into picture heights, so the sun comes out round.
    const float distance = std::sqrt(du * du + dv * dv);
    const float glow = std::exp(-distance * distance * 30.0f) * 0.45f;
    colour = Mix(colour, Rgb{1.0f, 0.93f, 0.62f}, std::min(1.0f, glow));
    if (distance < 0.10f) colour = Rgb{1.0f, 0.90f, 0.50f};

    // Stars in the upper sky: a few small dots on a jittered grid.
    if (v < 0.30f) {
        const float cells = 36.0f;
        const int cx = static_cast<int>(u * cells), cy = static_cast<int>(v * cells);
        if (CellNoise(cx, cy) < 0.35f) {
            // The star's centre stays between 0.2 and 0.8 of its cell. That margin, 0.2/36 or
            // about 0.0056, exceeds the radius of 0.0035, so looking at one cell is enough and no
            // star is cut at a border.
            const float sx = (cx + 0.2f + 0.6f * CellNoise(cy, cx)) / cells;
            const float sy = (cy + 0.2f + 0.6f * CellNoise(cx + 7, cy + 3)) / cells;
            const float ds = std::hypot((u - sx) * 4.0f / 3.0f, v - sy);
            if (ds < 0.0035f) colour = Mix(colour, Rgb{1.0f, 1.0f, 0.95f}, 1.0f - v / 0.30f);
        }
    }
    return colour;
}

// Floor of coloured tiles with dark joints and a dot in every tile.
Rgb Ground(float u, float v) {
    const int columns = 12, rows = 5;
    const float gx = u * columns, gy = (v - kGroundTop) / (1.0f - kGroundTop) * rows;
    const int column = static_cast<int>(gx), row = static_cast<int>(gy);
    const float fx = Fract(gx), fy = Fract(gy);
    if (fx < 0.06f || fy < 0.08f) return Rgb{0.07f, 0.07f, 0.10f};
    const Rgb tile = Scale(Hue(column * 0.083f + row * 0.21f), 0.55f + 0.45f * (1.0f - gy / rows));
    // A round dot: the tile is wider than high by this factor.
    const float tileAspect = (4.0f / 3.0f / columns) / ((1.0f - kGroundTop) / rows);
    // The centre is the middle of the tile without its joints: (0.06 + 1) / 2 = 0.53 and (0.08 +
    // 1) / 2 = 0.54.
    const float dot = std::hypot((fx - 0.53f) * tileAspect, fy - 0.54f);
    return dot < 0.2f ? Mix(tile, Rgb{1.0f, 1.0f, 1.0f}, 0.75f) : tile;
}

Rgb Scene(float u, float v) {
    if (v >= kGroundTop) return Ground(u, v);
    const float nearRidge = 0.53f + 0.05f * std::sin(u * 6.0f + 2.5f) + 0.018f * std::sin(u * 31.0f);
    // Mix does not clamp its factor: with the ridge at 0.47, v just under 0.64 gives about 1.4,
    // which runs past the second colour until ToByte clamps it.
    if (v > nearRidge) return Mix(Rgb{0.16f, 0.30f, 0.40f}, Rgb{0.05f, 0.12f, 0.18f}, (v - nearRidge) / 0.12f);
    const float farRidge = 0.45f + 0.06f * std::sin(u * 9.0f + 1.0f) + 0.025f * std::sin(u * 23.0f);
    if (v > farRidge) return Mix(Rgb{0.55f, 0.33f, 0.58f}, Rgb{0.30f, 0.18f, 0.40f}, (v - farRidge) / 0.15f);
    return Sky(u, v);
}

uint8_t ToByte(float value) { return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f)); }

}  // namespace

host::Image MakeSamplePicture() {
    host::Image picture(kSampleWidth, kSampleHeight);
    // Multiplying first keeps this exact: 540 * 4 / 3 = 720, which leaves 120 columns on either
    // side. Those bars are not written here, so they keep what Image starts with.
    const int pictureWidth = kSampleHeight * 4 / 3;
    const int left = (kSampleWidth - pictureWidth) / 2;
    constexpr int kSub = 3;  // 3x3 samples per pixel smooth the edges
    for (int y = 0; y < kSampleHeight; ++y) {
        for (int x = left; x < left + pictureWidth; ++x) {
            Rgb sum{0.0f, 0.0f, 0.0f};
            for (int sy = 0; sy < kSub; ++sy) {
                for (int sx = 0; sx < kSub; ++sx) {
                    // Samples sit at 1/6, 1/2 and 5/6 of a pixel, so u and v stay inside 0 to 1
                    // and Ground never gets a column past the last.
                    const float u = (x - left + (sx + 0.5f) / kSub) / pictureWidth;
                    const float v = (y + (sy + 0.5f) / kSub) / kSampleHeight;
                    const Rgb c = Scene(u, v);
                    sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
                }
            }
            uint8_t* pixel = picture.Pixel(x, y);
            pixel[0] = ToByte(sum.r / (kSub * kSub));
            pixel[1] = ToByte(sum.g / (kSub * kSub));
            pixel[2] = ToByte(sum.b / (kSub * kSub));
            pixel[3] = 255;
        }
    }
    return picture;
}

}  // namespace corvanecli
