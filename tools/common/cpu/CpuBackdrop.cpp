#include "tools/common/cpu/CpuBackdrop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/BlurPlan.h"
#include "tools/common/cpu/Simd.h"

namespace corvanecli {

namespace {

using AxisTap = CpuBackdrop::AxisTap;

constexpr int kRowsPerPiece = 8;
constexpr float kThreshold = 0.02f;  // alpha at or below 2 % is not content

// ---- Texels -------------------------------------------------------------------------------

CORVANE_INLINE void Load(const uint8_t* p, float* out) {
    for (int c = 0; c < 4; ++c) out[c] = static_cast<float>(p[c]) * (1.0f / 255.0f);
}
CORVANE_INLINE void Load(const uint16_t* p, float* out) {
    for (int c = 0; c < 4; ++c) out[c] = static_cast<float>(p[c]) * (1.0f / 65535.0f);
}
CORVANE_INLINE void Load(const float* p, float* out) {
    for (int c = 0; c < 4; ++c) out[c] = p[c];
}

// The GL's linear filter: a + w (b - a), so a non-finite texel gives a non-finite result even
// at weight 0, as the GL's does.
CORVANE_INLINE float Lerp(float a, float b, float w) { return a + w * (b - a); }

// ---- The frame's geometry, as the plugin's shared sampling block computes it --------------

struct Geometry {
    float rectX = 0, rectY = 0, rectW = 0, rectH = 0;  // content rectangle, input pixels
    float csX = 1, csY = 1;                            // content size, at least 1
    float sX = 1, sY = 1;                              // output pixels per content pixel
    float centerX = 0, centerY = 0;
    float cosA = 1, sinA = 0;
    bool contain = false;
    float loX = 0, loY = 0, hiX = 0, hiY = 0;  // where a fetch's sample point may lie
    int inW = 0, inH = 0;
    int stride = 0;  // texels a row of the input holds
    float outW = 0, outH = 0;

    Geometry(const CpuBackdrop::Bounds* bounds, const CpuPicture& input, const corvane::FrameSettings& s,
             int outWidth, int outHeight) {
        const int width = input.width, height = input.height;
        inW = width;
        inH = height;
        stride = input.Stride();
        if (bounds) {
            rectX = static_cast<float>(bounds->minX);
            rectY = static_cast<float>(bounds->minY);
            rectW = static_cast<float>(bounds->maxX + 1) - rectX;
            rectH = static_cast<float>(bounds->maxY + 1) - rectY;
        } else {
            rectW = static_cast<float>(width);
            rectH = static_cast<float>(height);
        }
        outW = static_cast<float>(outWidth);
        outH = static_cast<float>(outHeight);
        csX = std::max(rectW, 1.0f);
        csY = std::max(rectH, 1.0f);
        const float ratioX = outW / csX, ratioY = outH / csY;
        if (s.bgMode == corvane::kStretch) {
            sX = ratioX;
            sY = ratioY;
        } else if (s.bgMode == corvane::kContain) {
            sX = sY = std::min(ratioX, ratioY);
        } else {
            sX = sY = std::max(ratioX, ratioY);
        }
        sX *= s.bgScale;
        sY *= s.bgScale;
        centerX = outW * 0.5f + s.bgOffsetX * outW * 0.5f;
        centerY = outH * 0.5f + s.bgOffsetY * outH * 0.5f;
        cosA = s.bgRotationCos;
        sinA = s.bgRotationSin;
        contain = s.bgMode == corvane::kContain;
        loX = rectX + 0.5f;
        loY = rectY + 0.5f;
        hiX = rectX + std::max(rectW - 0.5f, 0.5f);
        hiY = rectY + std::max(rectH - 0.5f, 0.5f);
    }
};

// The box filter over `footprint` output pixels: n taps per axis on a grid of cells, and the
// content step from one output pixel to the next along x and along y.
struct Taps {
    int nX = 1, nY = 1;
    float cellX = 1, cellY = 1;
    float alongXx = 0, alongXy = 0;  // content step per output pixel in x
    float alongYx = 0, alongYy = 0;  // and in y
    float footX = 1, footY = 1;

    Taps(const Geometry& g, float footprintX, float footprintY) : footX(footprintX), footY(footprintY) {
        nX = std::clamp(static_cast<int>(std::ceil(footprintX / g.sX * 0.5f)), 1, 16);
        nY = std::clamp(static_cast<int>(std::ceil(footprintY / g.sY * 0.5f)), 1, 16);
        cellX = footprintX / static_cast<float>(nX);
        cellY = footprintY / static_cast<float>(nY);
        alongXx = g.cosA / g.sX;
        alongXy = -g.sinA / g.sY;
        alongYx = g.sinA / g.sX;
        alongYy = g.cosA / g.sY;
    }
};

// A content position along one axis to the texels its fetch blends: folded into the content by
// mirrored repetition (cover, stretch) or left as it is (contain, where a tap beyond the picture
// does not count), kept half a texel inside the content rectangle.
CORVANE_INLINE AxisTap ResolveAxis(float src, float cs, float rectOrigin, float lo, float hi, bool contain,
                                   int size) {
    const float period = 2.0f * cs;
    const float mirrored = cs - std::fabs(src - period * std::floor(src * (1.0f / period)) - cs);
    AxisTap tap;
    tap.counts = !contain || (src >= 0.0f && src < cs);
    const float pos = std::min(std::max(rectOrigin + (contain ? src : mirrored), lo), hi) - 0.5f;
    const float base = std::floor(pos);
    tap.f = pos - base;
    const int i = static_cast<int>(base);
    tap.i0 = std::clamp(i, 0, size - 1);
    tap.i1 = std::clamp(i + 1, 0, size - 1);
    return tap;
}

// The bilinear fetch of texels (x0|x1, y0|y1) of a picture, added to sum.
template <class T>
CORVANE_INLINE void AddFetch(const T* texels, int stride, const AxisTap& x, const AxisTap& y, float* sum) {
    float a[4], b[4], c[4], d[4];
    const T* row0 = texels + static_cast<size_t>(y.i0) * stride * 4;
    const T* row1 = texels + static_cast<size_t>(y.i1) * stride * 4;
    Load(row0 + x.i0 * 4, a);
    Load(row0 + x.i1 * 4, b);
    Load(row1 + x.i0 * 4, c);
    Load(row1 + x.i1 * 4, d);
    for (int ch = 0; ch < 4; ++ch) sum[ch] += Lerp(Lerp(a[ch], b[ch], x.f), Lerp(c[ch], d[ch], x.f), y.f);
}

// One row of the background: `count` texels of a target of `targetW` x `targetH` that covers the
// output, each the box filter of its own part of the output. Separable (no rotation): the taps
// come from the column and row tables. Otherwise every tap is worked out here.
template <class T>
CORVANE_INLINE void BackgroundRowT(const T* texels, const Geometry& g, const Taps& t, int row, int targetW, int targetH,
                                   const AxisTap* columns, const AxisTap* rows, float* out) {
    const float weight = 1.0f / static_cast<float>(t.nX * t.nY);
    if (columns) {
        const AxisTap* rowTaps = rows + static_cast<size_t>(row) * t.nY;
        for (int col = 0; col < targetW; ++col) {
            const AxisTap* colTaps = columns + static_cast<size_t>(col) * t.nX;
            float sum[4] = {0, 0, 0, 0};
            for (int j = 0; j < t.nY; ++j) {
                if (!rowTaps[j].counts) continue;
                for (int i = 0; i < t.nX; ++i) {
                    if (colTaps[i].counts) AddFetch(texels, g.stride, colTaps[i], rowTaps[j], sum);
                }
            }
            for (int ch = 0; ch < 4; ++ch) out[col * 4 + ch] = sum[ch] * weight;
        }
        return;
    }
    const float py = (static_cast<float>(row) + 0.5f) / static_cast<float>(targetH) * g.outH;
    for (int col = 0; col < targetW; ++col) {
        const float px = (static_cast<float>(col) + 0.5f) / static_cast<float>(targetW) * g.outW;
        const float d0x = px - g.centerX + 0.5f * t.cellX - 0.5f * t.footX;
        const float d0y = py - g.centerY + 0.5f * t.cellY - 0.5f * t.footY;
        const float src0x = t.alongXx * d0x + t.alongYx * d0y + g.csX * 0.5f;
        const float src0y = t.alongXy * d0x + t.alongYy * d0y + g.csY * 0.5f;
        const float stepIx = t.alongXx * t.cellX, stepIy = t.alongXy * t.cellX;
        const float stepJx = t.alongYx * t.cellY, stepJy = t.alongYy * t.cellY;
        float sum[4] = {0, 0, 0, 0};
        for (int j = 0; j < t.nY; ++j) {
            for (int i = 0; i < t.nX; ++i) {
                const float fi = static_cast<float>(i), fj = static_cast<float>(j);
                const float srcX = src0x + fi * stepIx + fj * stepJx;
                const float srcY = src0y + fi * stepIy + fj * stepJy;
                const AxisTap x = ResolveAxis(srcX, g.csX, g.rectX, g.loX, g.hiX, g.contain, g.inW);
                const AxisTap y = ResolveAxis(srcY, g.csY, g.rectY, g.loY, g.hiY, g.contain, g.inH);
                if (x.counts && y.counts) AddFetch(texels, g.stride, x, y, sum);
            }
        }
        for (int ch = 0; ch < 4; ++ch) out[col * 4 + ch] = sum[ch] * weight;
    }
}

CORVANE_CLONES void BackgroundRow8(const uint8_t* texels, const Geometry& g, const Taps& t, int row, int targetW,
                                   int targetH, const AxisTap* columns, const AxisTap* rows, float* out) {
    BackgroundRowT(texels, g, t, row, targetW, targetH, columns, rows, out);
}
CORVANE_CLONES void BackgroundRow16(const uint16_t* texels, const Geometry& g, const Taps& t, int row, int targetW,
                                    int targetH, const AxisTap* columns, const AxisTap* rows, float* out) {
    BackgroundRowT(texels, g, t, row, targetW, targetH, columns, rows, out);
}
CORVANE_CLONES void BackgroundRowF(const float* texels, const Geometry& g, const Taps& t, int row, int targetW,
                                   int targetH, const AxisTap* columns, const AxisTap* rows, float* out) {
    BackgroundRowT(texels, g, t, row, targetW, targetH, columns, rows, out);
}

void BackgroundRow(const CpuPicture& input, const Geometry& g, const Taps& t, int row, int targetW, int targetH,
                   const AxisTap* columns, const AxisTap* rows, float* out) {
    switch (input.format) {
        case CpuTexels::Rgba8:
            return BackgroundRow8(static_cast<const uint8_t*>(input.data), g, t, row, targetW, targetH, columns, rows,
                                  out);
        case CpuTexels::Rgba16:
            return BackgroundRow16(static_cast<const uint16_t*>(input.data), g, t, row, targetW, targetH, columns,
                                   rows, out);
        case CpuTexels::RgbaF32:
            return BackgroundRowF(static_cast<const float*>(input.data), g, t, row, targetW, targetH, columns, rows,
                                  out);
    }
}

// The column and row tables of the separable background: tap i of column col (and tap j of row
// row), as the shader's affine tap positions place them.
void FillAxisTaps(const Geometry& g, const Taps& t, int targetW, int targetH, std::vector<AxisTap>& columns,
                  std::vector<AxisTap>& rows) {
    columns.resize(static_cast<size_t>(targetW) * t.nX);
    rows.resize(static_cast<size_t>(targetH) * t.nY);
    for (int col = 0; col < targetW; ++col) {
        const float px = (static_cast<float>(col) + 0.5f) / static_cast<float>(targetW) * g.outW;
        const float d0x = px - g.centerX + 0.5f * t.cellX - 0.5f * t.footX;
        const float src0 = t.alongXx * d0x + g.csX * 0.5f;
        for (int i = 0; i < t.nX; ++i) {
            const float src = src0 + static_cast<float>(i) * (t.alongXx * t.cellX);
            columns[static_cast<size_t>(col) * t.nX + i] = ResolveAxis(src, g.csX, g.rectX, g.loX, g.hiX, g.contain, g.inW);
        }
    }
    for (int row = 0; row < targetH; ++row) {
        const float py = (static_cast<float>(row) + 0.5f) / static_cast<float>(targetH) * g.outH;
        const float d0y = py - g.centerY + 0.5f * t.cellY - 0.5f * t.footY;
        const float src0 = t.alongYy * d0y + g.csY * 0.5f;
        for (int j = 0; j < t.nY; ++j) {
            const float src = src0 + static_cast<float>(j) * (t.alongYy * t.cellY);
            rows[static_cast<size_t>(row) * t.nY + j] = ResolveAxis(src, g.csY, g.rectY, g.loY, g.hiY, g.contain, g.inH);
        }
    }
}

// The bilinear fetch positions of `size` texels stretched over `count` pixels, clamped to the
// edge of a texture of `limit` texels.
void FillStretchTaps(int size, int count, std::vector<AxisTap>& taps, int limit = 0) {
    if (limit < size) limit = size;
    taps.resize(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        const float pos = (static_cast<float>(k) + 0.5f) / static_cast<float>(count) * static_cast<float>(size) - 0.5f;
        const float base = std::floor(pos);
        AxisTap tap;
        tap.f = pos - base;
        const int i = static_cast<int>(base);
        tap.i0 = std::clamp(i, 0, limit - 1);
        tap.i1 = std::clamp(i + 1, 0, limit - 1);
        taps[static_cast<size_t>(k)] = tap;
    }
}

// ---- Gaussian ----------------------------------------------------------------------------

// The plugin's pass: the centre texel, then neighbouring texels i and i + 1 merged into one
// linear fetch on each side, placed between them by their weights. For finite values that is the
// discrete Gaussian over -radius..radius; a fetch blends its two texels as the GL's linear filter
// does, so a non-finite texel reaches as far as it does there.
struct Pair {
    int i = 0;        // the nearer texel of the pair
    float f = 0.0f;   // where between texels i and i + 1 the fetch lies
    float w = 0.0f;   // the pair's weight, normalised
};

struct Gaussian {
    float centre = 1.0f;
    Pair pairs[16];
    int count = 0;

    Gaussian(float sigma, int radius) {
        const float k = 1.0f / (2.0f * sigma * sigma);
        float wsum = 1.0f;
        for (int i = 1; i <= radius; i += 2) {
            const float w1 = std::exp(-static_cast<float>(i * i) * k);
            const float w2 = i + 1 <= radius ? std::exp(-static_cast<float>((i + 1) * (i + 1)) * k) : 0.0f;
            const float wt = w1 + w2;
            const float off = (static_cast<float>(i) * w1 + static_cast<float>(i + 1) * w2) / wt;
            pairs[count++] = {i, off - static_cast<float>(i), wt};
            wsum += 2.0f * wt;
        }
        centre = 1.0f / wsum;
        for (int p = 0; p < count; ++p) pairs[p].w /= wsum;
    }
};

// One row along x: `padded` holds the row with `pad` copies of its edge texels on each side.
CORVANE_CLONES void BlurRowX(const float* padded, int pad, const Gaussian& g, int width, float* out) {
    const int n = width * 4;
    const float* centre = padded + pad * 4;
    for (int v = 0; v < n; ++v) out[v] = g.centre * centre[v];
    for (int p = 0; p < g.count; ++p) {
        const Pair pair = g.pairs[p];
        const float* nearRight = centre + pair.i * 4;
        const float* nearLeft = centre - pair.i * 4;
        for (int v = 0; v < n; ++v) {
            const float right = Lerp(nearRight[v], nearRight[v + 4], pair.f);
            const float left = Lerp(nearLeft[v], nearLeft[v - 4], pair.f);
            out[v] += pair.w * (right + left);
        }
    }
}

// out += w * lerp(a, b, f), a row of n values.
CORVANE_CLONES void AddPair(const float* a, const float* b, float f, float w, int n, float* out) {
    for (int v = 0; v < n; ++v) out[v] += w * Lerp(a[v], b[v], f);
}

CORVANE_CLONES void Scale(const float* in, float w, int n, float* out) {
    for (int v = 0; v < n; ++v) out[v] = w * in[v];
}

// The blur targets hold half floats, stored truncated toward zero as llvmpipe stores them.
CORVANE_CLONES void StoreHalf(float* values, size_t n) {
    for (size_t v = 0; v < n; ++v) {
        const float x = values[v];
        uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        const uint32_t magnitude = bits & 0x7fffffffu;
        if (magnitude >= 0x7f800000u) continue;  // infinite or not a number: kept
        uint32_t kept;
        if (magnitude >= 0x47800000u) {
            kept = 0x477fe000u;  // beyond the largest half: the largest half
        } else if (magnitude >= 0x38800000u) {
            kept = magnitude & ~0x1fffu;  // a normal half keeps 10 of the 23 mantissa bits
        } else {
            // Below the smallest normal half: whole multiples of 2^-24.
            float small;
            std::memcpy(&small, &magnitude, sizeof small);
            const float truncated = std::floor(small * 16777216.0f) / 16777216.0f;
            std::memcpy(&kept, &truncated, sizeof kept);
        }
        bits = (bits & 0x80000000u) | kept;
        std::memcpy(&values[v], &bits, sizeof bits);
    }
}

// ---- Composite ----------------------------------------------------------------------------

// fg + bg * opacity * (1 - fg.a) into `fg`.
CORVANE_CLONES void Over(float* fg, const float* bg, float opacity, int width) {
    for (int x = 0; x < width; ++x) {
        const float keep = opacity * (1.0f - fg[x * 4 + 3]);
        for (int ch = 0; ch < 4; ++ch) fg[x * 4 + ch] += bg[x * 4 + ch] * keep;
    }
}

// Clamped to 0..1 as a GL unorm target clamps (a value that is not a number becomes 0), then
// rounded to the nearest level.
CORVANE_INLINE float Unit(float v) {
    const float low = v > 0.0f ? v : 0.0f;
    return low < 1.0f ? low : 1.0f;
}

CORVANE_CLONES void Store8(const float* in, int n, uint8_t* out) {
    for (int v = 0; v < n; ++v) out[v] = static_cast<uint8_t>(static_cast<int32_t>(Unit(in[v]) * 255.0f + 0.5f));
}
CORVANE_CLONES void Store16(const float* in, int n, uint16_t* out) {
    for (int v = 0; v < n; ++v) out[v] = static_cast<uint16_t>(static_cast<int32_t>(Unit(in[v]) * 65535.0f + 0.5f));
}

// Four channels of a pixel at once; GCC's vector extensions, lowered to the best the clone has.
typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));
typedef uint8_t Byte4 __attribute__((vector_size(4)));

CORVANE_INLINE Float4 LoadPixel(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// fg (8 bits) over bg at `opacity`, stored as 8 bits.
CORVANE_INLINE void OverPixel8(const uint8_t* fg, Float4 bg, float opacity, uint8_t* out) {
    constexpr float kLevel = 1.0f / 255.0f;
    Byte4 bytes;
    std::memcpy(&bytes, fg, sizeof bytes);
    const Float4 f = __builtin_convertvector(bytes, Float4) * kLevel;
    const float keep = opacity * (1.0f - f[3]);
    Float4 v = f + bg * keep;
    v = v > 0.0f ? v : 0.0f;  // not a number becomes 0, as a GL unorm target makes it
    v = v < 1.0f ? v : 1.0f;
    const Int4 levels = __builtin_convertvector(v * 255.0f + 0.5f, Int4);
    const Byte4 stored = __builtin_convertvector(levels, Byte4);
    std::memcpy(out, &stored, sizeof stored);
}

// The composite of an 8-bit input row of the output's size over a background row, into 8 bits, in
// one pass: the tool's usual frame.
CORVANE_CLONES void Over8(const uint8_t* fg, const float* bg, float opacity, int width, uint8_t* out) {
    for (int x = 0; x < width; ++x) OverPixel8(fg + x * 4, LoadPixel(bg + x * 4), opacity, out + x * 4);
}

// The same over the blurred target enlarged: `blended` is the target's two rows already blended
// for this output row, each pixel blends its two columns.
CORVANE_CLONES void OverEnlarged8(const uint8_t* fg, const float* blended, const AxisTap* columns, float opacity,
                                  int width, uint8_t* out) {
    for (int x = 0; x < width; ++x) {
        const AxisTap& c = columns[x];
        const Float4 a = LoadPixel(blended + c.i0 * 4), b = LoadPixel(blended + c.i1 * 4);
        OverPixel8(fg + x * 4, a + c.f * (b - a), opacity, out + x * 4);
    }
}

CORVANE_CLONES void Convert8(const uint8_t* in, int n, float* out) {
    for (int v = 0; v < n; ++v) out[v] = static_cast<float>(in[v]) * (1.0f / 255.0f);
}
CORVANE_CLONES void Convert16(const uint16_t* in, int n, float* out) {
    for (int v = 0; v < n; ++v) out[v] = static_cast<float>(in[v]) * (1.0f / 65535.0f);
}

// One row of a picture stretched over `width` pixels, bilinearly, as floats.
template <class T>
void StretchRow(const T* texels, int stride, const AxisTap* columns, const AxisTap& row, int width, float* out) {
    for (int x = 0; x < width; ++x) {
        float sum[4] = {0, 0, 0, 0};
        AddFetch(texels, stride, columns[x], row, sum);
        std::memcpy(out + x * 4, sum, sizeof sum);
    }
}

// Row `y` of the input as it lies under the output: its own row where the sizes agree, else
// stretched over the output.
void ForegroundRow(const CpuPicture& input, int y, int outWidth, int outHeight, const AxisTap* columns,
                   const AxisTap* rows, float* out) {
    const int n = outWidth * 4;
    if (input.width == outWidth && input.height == outHeight) {
        const size_t offset = static_cast<size_t>(y) * input.Stride() * 4;
        switch (input.format) {
            case CpuTexels::Rgba8: return Convert8(static_cast<const uint8_t*>(input.data) + offset, n, out);
            case CpuTexels::Rgba16: return Convert16(static_cast<const uint16_t*>(input.data) + offset, n, out);
            case CpuTexels::RgbaF32:
                std::memcpy(out, static_cast<const float*>(input.data) + offset, n * sizeof(float));
                return;
        }
    }
    switch (input.format) {
        case CpuTexels::Rgba8:
            return StretchRow(static_cast<const uint8_t*>(input.data), input.Stride(), columns, rows[y], outWidth, out);
        case CpuTexels::Rgba16:
            return StretchRow(static_cast<const uint16_t*>(input.data), input.Stride(), columns, rows[y], outWidth, out);
        case CpuTexels::RgbaF32:
            return StretchRow(static_cast<const float*>(input.data), input.Stride(), columns, rows[y], outWidth, out);
    }
}

// The target's two rows for an output row, blended.
CORVANE_CLONES void BlendRows(const float* row0, const float* row1, float fy, int n, float* blended) {
    for (int v = 0; v < n; ++v) blended[v] = Lerp(row0[v], row1[v], fy);
}

// The blurred target enlarged over one output row, from its blended rows.
CORVANE_CLONES void EnlargeRow(const float* blended, const AxisTap* columns, int width, float* out) {
    for (int x = 0; x < width; ++x) {
        const AxisTap& c = columns[x];
        const Float4 a = LoadPixel(blended + c.i0 * 4), b = LoadPixel(blended + c.i1 * 4);
        const Float4 v = a + c.f * (b - a);
        std::memcpy(out + x * 4, &v, sizeof v);
    }
}

void StoreRow(const float* row, int width, const CpuCanvas& output, int y) {
    const int n = width * 4;
    const size_t offset = static_cast<size_t>(y) * n;
    switch (output.format) {
        case CpuTexels::Rgba8: return Store8(row, n, static_cast<uint8_t*>(output.data) + offset);
        case CpuTexels::Rgba16: return Store16(row, n, static_cast<uint16_t*>(output.data) + offset);
        case CpuTexels::RgbaF32: std::memcpy(static_cast<float*>(output.data) + offset, row, n * sizeof(float)); return;
    }
}

// ---- Detection ----------------------------------------------------------------------------

// An alpha as the plugin's 8-bit profile keeps it.
CORVANE_INLINE uint8_t ProfileLevel(uint8_t a) { return a; }
CORVANE_INLINE uint8_t ProfileLevel(uint16_t a) { return static_cast<uint8_t>((a * 255u + 32767u) / 65535u); }
CORVANE_INLINE uint8_t ProfileLevel(float a) {
    const float c = std::min(std::max(a, 0.0f), 1.0f);
    return static_cast<uint8_t>(c * 255.0f + 0.5f);
}

int Stride(int size) { return size <= 512 ? 1 : (size + 511) / 512; }

// The column profile (the highest alpha of each column over the sampled rows: every stride-th
// and the last) and the row profile (likewise over the sampled columns).
template <class T>
void Profiles(const T* texels, int width, int height, int stride, uint8_t* columns, uint8_t* rows) {
    const int rowStride = Stride(height), colStride = Stride(width);
    std::fill(columns, columns + width, uint8_t{0});
    auto columnsOf = [&](int y) {
        const T* row = texels + static_cast<size_t>(y) * stride * 4;
        for (int x = 0; x < width; ++x) columns[x] = std::max(columns[x], ProfileLevel(row[x * 4 + 3]));
    };
    for (int y = 0; y < height; y += rowStride) columnsOf(y);
    columnsOf(height - 1);
    for (int y = 0; y < height; ++y) {
        const T* row = texels + static_cast<size_t>(y) * stride * 4;
        uint8_t a = ProfileLevel(row[(width - 1) * 4 + 3]);
        for (int x = 0; x < width; x += colStride) a = std::max(a, ProfileLevel(row[x * 4 + 3]));
        rows[y] = a;
    }
}

bool IsContent(uint8_t level) { return static_cast<float>(level) / 255.0f > kThreshold; }

}  // namespace

CpuBackdrop::CpuBackdrop(int threads) : pool(threads) {}

const char* SimdInstructionSet() {
#if defined(__x86_64__) && defined(CORVANE_THREAD_SANITIZER_BUILD)
    return "SSE2";
#elif defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? "AVX2" : "SSE2";
#else
#error "name this target's instruction set"
#endif
}

const char* CpuBackdrop::InstructionSet() { return SimdInstructionSet(); }

std::string CpuBackdrop::Name() const {
    const int threads = pool.Threads();
    return std::string("cpu (") + InstructionSet() + ", " + std::to_string(threads) +
           (threads == 1 ? " thread)" : " threads)");
}

CpuBackdrop::Bounds CpuBackdrop::DetectContent(const CpuPicture& input) {
    const int w = input.width, h = input.height;
    columnProfile.resize(static_cast<size_t>(w));
    rowProfile.resize(static_cast<size_t>(h));
    switch (input.format) {
        case CpuTexels::Rgba8:
            Profiles(static_cast<const uint8_t*>(input.data), w, h, input.Stride(), columnProfile.data(), rowProfile.data());
            break;
        case CpuTexels::Rgba16:
            Profiles(static_cast<const uint16_t*>(input.data), w, h, input.Stride(), columnProfile.data(), rowProfile.data());
            break;
        case CpuTexels::RgbaF32:
            Profiles(static_cast<const float*>(input.data), w, h, input.Stride(), columnProfile.data(), rowProfile.data());
            break;
    }
    int x0 = -1, x1 = -1, y0 = -1, y1 = -1;
    for (int x = 0; x < w; ++x) {
        if (!IsContent(columnProfile[static_cast<size_t>(x)])) continue;
        if (x0 < 0) x0 = x;
        x1 = x;
    }
    for (int y = 0; y < h; ++y) {
        if (!IsContent(rowProfile[static_cast<size_t>(y)])) continue;
        if (y0 < 0) y0 = y;
        y1 = y;
    }
    if (x0 < 0 || y0 < 0) return {0, 0, w - 1, h - 1};
    return {x0, y0, x1, y1};
}

void CpuBackdrop::Render(const CpuPicture& input, const corvane::FrameSettings& settings, const CpuCanvas& output) {
    const int outW = output.width, outH = output.height;
    if (outW <= 0 || outH <= 0 || input.width <= 0 || input.height <= 0) return;
    const bool useBounds = settings.autoBackground != 0;
    if (useBounds) bounds = DetectContent(input);
    const Geometry g(useBounds ? &bounds : nullptr, input, settings, outW, outH);
    const corvane::BlurPlan plan = corvane::PlanBlur(settings.bgBlur, outW, outH);
    const bool separable = settings.bgRotationSin == 0.0f;

    // Per thread: two rows of the output and one of the padded blur.
    const int threads = pool.Threads();
    const size_t rowFloats = static_cast<size_t>(std::max(outW, plan.width + 2 * 33)) * 4;
    scratch.resize(rowFloats * 3 * threads);
    auto threadRow = [&](int thread, int which) { return scratch.data() + rowFloats * (thread * 3 + which); };
    const int outPieces = (outH + kRowsPerPiece - 1) / kRowsPerPiece;

    const bool stretched = input.width != outW || input.height != outH;
    if (stretched) {
        FillStretchTaps(input.width, outW, fgColumns, input.Stride());
        FillStretchTaps(input.height, outH, fgRows, input.Rows());
    }

    // Output row y: the input over the background row `bg`; `fg` is scratch.
    const bool direct8 = !stretched && input.format == CpuTexels::Rgba8 && output.format == CpuTexels::Rgba8;
    auto Composite = [&](const CpuPicture& picture, int y, float* fg, const float* bg, float opacity,
                         const CpuCanvas& canvas) {
        if (direct8) {
            const size_t row = static_cast<size_t>(y) * picture.Stride() * 4;
            Over8(static_cast<const uint8_t*>(picture.data) + row, bg, opacity, outW,
                  static_cast<uint8_t*>(canvas.data) + static_cast<size_t>(y) * outW * 4);
            return;
        }
        ForegroundRow(picture, y, outW, outH, fgColumns.data(), fgRows.data(), fg);
        Over(fg, bg, opacity, outW);
        StoreRow(fg, outW, canvas, y);
    };

    if (plan.enabled) {
        const int tw = plan.width, th = plan.height;
        const size_t targetFloats = static_cast<size_t>(tw) * th * 4;
        targetA.resize(targetFloats);
        targetB.resize(targetFloats);
        // The background, each texel the box filter of its part of the output.
        const Taps taps(g, outW / static_cast<float>(tw), outH / static_cast<float>(th));
        if (separable) FillAxisTaps(g, taps, tw, th, columnTaps, rowTaps);
        const AxisTap* columns = separable ? columnTaps.data() : nullptr;
        const AxisTap* rows = separable ? rowTaps.data() : nullptr;
        const int targetPieces = (th + kRowsPerPiece - 1) / kRowsPerPiece;
        pool.Run(targetPieces, [&](int piece, int) {
            const int end = std::min(th, (piece + 1) * kRowsPerPiece);
            for (int r = piece * kRowsPerPiece; r < end; ++r) {
                BackgroundRow(input, g, taps, r, tw, th, columns, rows, targetA.data() + static_cast<size_t>(r) * tw * 4);
            }
        });
        StoreHalf(targetA.data(), targetFloats);
        // Along x into B, then along y back into A; each pass reads one texel beyond its radius.
        const Gaussian alongX(plan.sigmaX, plan.radiusX), alongY(plan.sigmaY, plan.radiusY);
        const int pad = plan.radiusX + 1;
        pool.Run(targetPieces, [&](int piece, int thread) {
            float* padded = threadRow(thread, 2);
            const int end = std::min(th, (piece + 1) * kRowsPerPiece);
            for (int r = piece * kRowsPerPiece; r < end; ++r) {
                const float* row = targetA.data() + static_cast<size_t>(r) * tw * 4;
                for (int k = 0; k < pad; ++k) {
                    std::memcpy(padded + k * 4, row, 4 * sizeof(float));
                    std::memcpy(padded + (pad + tw + k) * 4, row + (tw - 1) * 4, 4 * sizeof(float));
                }
                std::memcpy(padded + pad * 4, row, static_cast<size_t>(tw) * 4 * sizeof(float));
                BlurRowX(padded, pad, alongX, tw, targetB.data() + static_cast<size_t>(r) * tw * 4);
            }
        });
        StoreHalf(targetB.data(), targetFloats);
        pool.Run(targetPieces, [&](int piece, int) {
            const int end = std::min(th, (piece + 1) * kRowsPerPiece);
            const int n = tw * 4;
            auto row = [&](int r) { return targetB.data() + static_cast<size_t>(std::clamp(r, 0, th - 1)) * n; };
            for (int r = piece * kRowsPerPiece; r < end; ++r) {
                float* out = targetA.data() + static_cast<size_t>(r) * n;
                Scale(row(r), alongY.centre, n, out);
                for (int p = 0; p < alongY.count; ++p) {
                    const Pair& pair = alongY.pairs[p];
                    AddPair(row(r + pair.i), row(r + pair.i + 1), pair.f, pair.w, n, out);
                    AddPair(row(r - pair.i), row(r - pair.i - 1), pair.f, pair.w, n, out);
                }
            }
        });
        StoreHalf(targetA.data(), targetFloats);
        // The composite enlarges the target with its linear filter, clamped at its edges.
        FillStretchTaps(tw, outW, bgColumns);
        FillStretchTaps(th, outH, bgRows);
        pool.Run(outPieces, [&](int piece, int thread) {
            float* fg = threadRow(thread, 0);
            float* bg = threadRow(thread, 1);
            float* blended = threadRow(thread, 2);
            const int end = std::min(outH, (piece + 1) * kRowsPerPiece);
            for (int y = piece * kRowsPerPiece; y < end; ++y) {
                const AxisTap& r = bgRows[static_cast<size_t>(y)];
                BlendRows(targetA.data() + static_cast<size_t>(r.i0) * tw * 4,
                          targetA.data() + static_cast<size_t>(r.i1) * tw * 4, r.f, tw * 4, blended);
                if (direct8) {
                    OverEnlarged8(static_cast<const uint8_t*>(input.data) + static_cast<size_t>(y) * input.Stride() * 4,
                                  blended, bgColumns.data(), settings.bgOpacity, outW,
                                  static_cast<uint8_t*>(output.data) + static_cast<size_t>(y) * outW * 4);
                    continue;
                }
                EnlargeRow(blended, bgColumns.data(), outW, bg);
                Composite(input, y, fg, bg, settings.bgOpacity, output);
            }
        });
        return;
    }

    // No blur: the composite samples the background itself, one output pixel's footprint.
    const Taps taps(g, 1.0f, 1.0f);
    if (separable) FillAxisTaps(g, taps, outW, outH, columnTaps, rowTaps);
    const AxisTap* columns = separable ? columnTaps.data() : nullptr;
    const AxisTap* rows = separable ? rowTaps.data() : nullptr;
    pool.Run(outPieces, [&](int piece, int thread) {
        float* fg = threadRow(thread, 0);
        float* bg = threadRow(thread, 1);
        const int end = std::min(outH, (piece + 1) * kRowsPerPiece);
        for (int y = piece * kRowsPerPiece; y < end; ++y) {
            BackgroundRow(input, g, taps, y, outW, outH, columns, rows, bg);
            Composite(input, y, fg, bg, settings.bgOpacity, output);
        }
    });
}

}  // namespace corvanecli
