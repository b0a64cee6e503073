// The frame drawn in Y'CbCr: from an opaque picture's planes straight into the output's 4:2:0
// planes, with no RGBA frame on the way.
//
// The background is the RGBA frame's: the same geometry, taps, reduced target and Gaussian, read
// from the planes. A tap's texels hold the picture's Y', Cb and Cr less their black (in levels)
// and the picture's coverage, as the RGBA canvas holds premultiplied colours and alpha; the
// transparent canvas around the picture is zero in all four. Chroma is fetched from the chroma
// planes at the tap's own position.
//
// The composite: where the picture lies, its own samples; elsewhere the background at its
// opacity, over black. The output's chroma sample is the mean of its 2x2 pixels, as a 4:2:0
// packing of the RGBA frame makes it: where a block lies partly on the picture, the mean of the
// picture's pixels and the background's.
//
// With a blur, the reduced target's rows are first enlarged along x, once per band of output
// rows, into levels at the background's opacity; each output row is then a blend of two such
// rows: two loads and a multiply-add a sample, with no table lookup.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/BlurPlan.h"
#include "tools/common/cpu/BackdropSteps.h"
#include "tools/common/cpu/CpuBackdrop.h"
#include "tools/common/cpu/Simd.h"

namespace corvanecli {

namespace {

using namespace backdrop;

constexpr int kChromaRowsPerBand = 16;  // without a blur, output chroma rows a piece of work draws
constexpr float kChromaBlack = 128.0f;

using PlaneTap = CpuBackdrop::PlaneTap;

// How the canvas's texels along an axis map onto the picture's: luma index = sign * texel +
// offset, and a texel centre's position p (texel + 0.5) lies at sign * p + offset + (1 - sign) / 2
// in the picture, whose chroma samples are `scale` of its pixels.
struct AxisMap {
    int sign = 1;
    int offset = 0;
    int size = 1;
    int chromaSize = 1;
    float scale = 1.0f;

    PlaneTap Map(const AxisTap& tap) const {
        PlaneTap out;
        out.counts = tap.counts;
        const int l0 = sign * tap.i0 + offset, l1 = sign * tap.i1 + offset;
        out.w0 = l0 >= 0 && l0 < size ? 1.0f : 0.0f;
        out.w1 = l1 >= 0 && l1 < size ? 1.0f : 0.0f;
        out.l0 = std::clamp(l0, 0, size - 1);
        out.l1 = std::clamp(l1, 0, size - 1);
        out.lf = tap.f;
        const float p = static_cast<float>(tap.i0) + tap.f + 0.5f;
        const float picture = static_cast<float>(sign) * p + static_cast<float>(offset) + (sign < 0 ? 1.0f : 0.0f);
        const float c = picture * scale - 0.5f;
        const float base = std::floor(c);
        out.kf = c - base;
        const int k = static_cast<int>(base);
        out.k0 = std::clamp(k, 0, chromaSize - 1);
        out.k1 = std::clamp(k + 1, 0, chromaSize - 1);
        return out;
    }
};

// The canvas as the background's taps read it: the picture's Y', Cb and Cr less their black,
// and its coverage, where it lies; zero around it. `kOnPicture`: every texel a tap blends with a
// weight lies on the picture, as with Auto Background, whose taps stay within the picture's
// rectangle; then nothing is weighed by coverage, to the same result.
template <bool kOnPicture>
struct YuvTexels {
    using Tap = PlaneTap;
    const uint8_t* luma;
    const uint8_t* cb;
    const uint8_t* cr;
    int width;        // luma samples a row
    int chromaWidth;  // chroma samples a row
    float lumaBlack;
    AxisMap columns, rows;

    PlaneTap Column(const AxisTap& x) const { return columns.Map(x); }
    PlaneTap Row(const AxisTap& y) const { return rows.Map(y); }

    CORVANE_INLINE void AddFetch(const PlaneTap& x, const PlaneTap& y, float* sum) const {
        const uint8_t* row0 = luma + static_cast<size_t>(y.l0) * width;
        const uint8_t* row1 = luma + static_cast<size_t>(y.l1) * width;
        if constexpr (kOnPicture) {
            auto at = [](const uint8_t* row, int i) { return static_cast<float>(row[i]); };
            sum[0] += Lerp(Lerp(at(row0, x.l0), at(row0, x.l1), x.lf), Lerp(at(row1, x.l0), at(row1, x.l1), x.lf), y.lf) -
                      lumaBlack;
            auto chroma = [&](const uint8_t* plane) {
                const uint8_t* r0 = plane + static_cast<size_t>(y.k0) * chromaWidth;
                const uint8_t* r1 = plane + static_cast<size_t>(y.k1) * chromaWidth;
                return Lerp(Lerp(at(r0, x.k0), at(r0, x.k1), x.kf), Lerp(at(r1, x.k0), at(r1, x.k1), x.kf), y.kf) -
                       kChromaBlack;
            };
            sum[1] += chroma(cb);
            sum[2] += chroma(cr);
            sum[3] += 1.0f;
            return;
        }
        auto level = [&](const uint8_t* row, int i, float cover) {
            return cover * (static_cast<float>(row[i]) - lumaBlack);
        };
        const float a = level(row0, x.l0, x.w0 * y.w0), b = level(row0, x.l1, x.w1 * y.w0);
        const float c = level(row1, x.l0, x.w0 * y.w1), d = level(row1, x.l1, x.w1 * y.w1);
        const float coverage = Lerp(x.w0, x.w1, x.lf) * Lerp(y.w0, y.w1, y.lf);
        sum[0] += Lerp(Lerp(a, b, x.lf), Lerp(c, d, x.lf), y.lf);
        auto chroma = [&](const uint8_t* plane) {
            const uint8_t* r0 = plane + static_cast<size_t>(y.k0) * chromaWidth;
            const uint8_t* r1 = plane + static_cast<size_t>(y.k1) * chromaWidth;
            const float top = Lerp(static_cast<float>(r0[x.k0]), static_cast<float>(r0[x.k1]), x.kf);
            const float bottom = Lerp(static_cast<float>(r1[x.k0]), static_cast<float>(r1[x.k1]), x.kf);
            return coverage * (Lerp(top, bottom, y.kf) - kChromaBlack);
        };
        sum[1] += chroma(cb);
        sum[2] += chroma(cr);
        sum[3] += coverage;
    }
};

CORVANE_CLONES void BackgroundRowOnPicture(const YuvTexels<true>& texels, const Geometry& g, const Taps& t, int row,
                                           int targetW, int targetH, const PlaneTap* columns, const PlaneTap* rows,
                                           float* out) {
    BackgroundRow(texels, g, t, row, targetW, targetH, columns, rows, out);
}
CORVANE_CLONES void BackgroundRowAnywhere(const YuvTexels<false>& texels, const Geometry& g, const Taps& t, int row,
                                          int targetW, int targetH, const PlaneTap* columns, const PlaneTap* rows,
                                          float* out) {
    BackgroundRow(texels, g, t, row, targetW, targetH, columns, rows, out);
}

// A row of the background read from the canvas: `onPicture` where every tap stays on the picture.
void YuvBackgroundRow(const YuvTexels<false>& texels, bool onPicture, const Geometry& g, const Taps& t, int row,
                      int targetW, int targetH, const PlaneTap* columns, const PlaneTap* rows, float* out) {
    if (onPicture) {
        const YuvTexels<true> inside{texels.luma, texels.cb, texels.cr, texels.width, texels.chromaWidth,
                                     texels.lumaBlack, texels.columns, texels.rows};
        return BackgroundRowOnPicture(inside, g, t, row, targetW, targetH, columns, rows, out);
    }
    BackgroundRowAnywhere(texels, g, t, row, targetW, targetH, columns, rows, out);
}

void MapTaps(const std::vector<AxisTap>& taps, const AxisMap& map, std::vector<PlaneTap>& out) {
    out.resize(taps.size());
    for (size_t i = 0; i < taps.size(); ++i) out[i] = map.Map(taps[i]);
}

// A level rounded to the nearest of 0..255.
CORVANE_INLINE uint8_t Level(float v) {
    const int level = static_cast<int>(v + 0.5f);
    return static_cast<uint8_t>(level < 0 ? 0 : level > 255 ? 255 : level);
}

// The target enlarged along x, as the GL's linear filter enlarges it, clamped at its edges: output
// column k blends texels at[k] and at[k] + 1 of the target row padded with a copy of its edge
// texel on each side, by weight[k]. `at` and `weight` get `count` of those, then the even and the
// odd column of each chroma block, `count` / 2 each.
void FillEnlargement(int size, int count, std::vector<int32_t>& at, std::vector<float>& weight) {
    at.resize(static_cast<size_t>(count) * 2);
    weight.resize(static_cast<size_t>(count) * 2);
    for (int k = 0; k < count; ++k) {
        const float pos = (static_cast<float>(k) + 0.5f) / static_cast<float>(count) * static_cast<float>(size) - 0.5f;
        const float base = std::floor(pos);
        at[k] = static_cast<int32_t>(base) + 1;  // -1 .. size - 1, then past the left copy
        weight[k] = pos - base;
        const size_t block = static_cast<size_t>(count) + (k % 2) * (count / 2) + k / 2;
        at[block] = at[k];
        weight[block] = weight[k];
    }
}

// One channel of a target row (four floats a texel), padded with its edge texels.
void PaddedChannel(const float* target, int width, int channel, float* padded) {
    padded[0] = target[channel];
    for (int i = 0; i < width; ++i) padded[i + 1] = target[i * 4 + channel];
    padded[width + 1] = target[(width - 1) * 4 + channel];
}

// Levels at `scale` of a padded channel enlarged: one a column, or one a block, the mean of its
// two columns.
CORVANE_CLONES void EnlargeColumns(const float* padded, const int32_t* index, const float* weight, float scale, int n,
                                   float* out) {
    for (int x = 0; x < n; ++x) {
        const float a = padded[index[x]], b = padded[index[x] + 1];
        out[x] = scale * Lerp(a, b, weight[x]);
    }
}
CORVANE_CLONES void EnlargeBlocks(const float* padded, const int32_t* even, const float* evenF, const int32_t* odd,
                                  const float* oddF, float scale, int n, float* out) {
    const float half = 0.5f * scale;
    for (int b = 0; b < n; ++b) {
        const float left = Lerp(padded[even[b]], padded[even[b] + 1], evenF[b]);
        const float right = Lerp(padded[odd[b]], padded[odd[b] + 1], oddF[b]);
        out[b] = half * (left + right);
    }
}

// out = (lerp(a0, a1, fa) + lerp(b0, b1, fb)) / 2 over n values: a chroma row, the mean of its two
// pixel rows.
CORVANE_CLONES void BlendRowPairs(const float* a0, const float* a1, float fa, const float* b0, const float* b1, float fb,
                                  int n, float* out) {
    for (int v = 0; v < n; ++v) out[v] = 0.5f * (Lerp(a0[v], a1[v], fa) + Lerp(b0[v], b1[v], fb));
}

// Eight values at once; GCC's vector extensions, lowered to the best the clone has.
typedef float Float8 __attribute__((vector_size(32)));
typedef int32_t Int8 __attribute__((vector_size(32)));
typedef uint8_t Byte32 __attribute__((vector_size(32)));

// Levels of `black` + bg into out[begin, end): rounded to the nearest, within 0..255.
CORVANE_CLONES void StoreLevels(const float* bg, float black, int begin, int end, uint8_t* out) {
    const float offset = black + 0.5f;
    int x = begin;
    for (; x + 8 <= end; x += 8) {
        Float8 v;
        std::memcpy(&v, bg + x, sizeof v);
        v += offset;
        v = v > 0.0f ? v : 0.0f;
        v = v < 255.0f ? v : 255.0f;
        // Each level is the low byte of its 32-bit integer: the eight gathered into the first eight.
        const Byte32 bytes = reinterpret_cast<Byte32>(__builtin_convertvector(v, Int8));
        const Byte32 levels = __builtin_shuffle(bytes, Byte32{0, 4, 8, 12, 16, 20, 24, 28, 0, 0, 0, 0, 0, 0, 0, 0,
                                                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        std::memcpy(out + x, &levels, 8);
    }
    for (; x < end; ++x) {
        const float v = bg[x] + offset;
        const float clamped = v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f;
        out[x] = static_cast<uint8_t>(static_cast<int>(clamped));
    }
}

// Levels of `black` + lerp(a, b, f) into out[begin, end), as StoreLevels stores them: an output
// row of the background blended from two enlarged target rows.
CORVANE_CLONES void StoreBlendedLevels(const float* a, const float* b, float f, float black, int begin, int end,
                                       uint8_t* out) {
    const float offset = black + 0.5f;
    int x = begin;
    for (; x + 8 <= end; x += 8) {
        Float8 va, vb;
        std::memcpy(&va, a + x, sizeof va);
        std::memcpy(&vb, b + x, sizeof vb);
        Float8 v = va + f * (vb - va) + offset;
        v = v > 0.0f ? v : 0.0f;
        v = v < 255.0f ? v : 255.0f;
        const Byte32 bytes = reinterpret_cast<Byte32>(__builtin_convertvector(v, Int8));
        const Byte32 levels = __builtin_shuffle(bytes, Byte32{0, 4, 8, 12, 16, 20, 24, 28, 0, 0, 0, 0, 0, 0, 0, 0,
                                                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        std::memcpy(out + x, &levels, 8);
    }
    for (; x < end; ++x) {
        const float v = Lerp(a[x], b[x], f) + offset;
        const float clamped = v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f;
        out[x] = static_cast<uint8_t>(static_cast<int>(clamped));
    }
}

// A 4:4:4 picture's chroma rows made 4:2:0: the mean of each 2x2 block, rounded.
CORVANE_CLONES void MeanOfBlocks(const uint8_t* upper, const uint8_t* lower, int blocks, uint8_t* out) {
    for (int b = 0; b < blocks; ++b) {
        const int sum = upper[2 * b] + upper[2 * b + 1] + lower[2 * b] + lower[2 * b + 1];
        out[b] = static_cast<uint8_t>((sum + 2) >> 2);
    }
}

// Where the picture lies on the canvas, and how to compose an output row with it.
struct Layout {
    YuvPicture picture;
    int chromaWidth = 0, chromaHeight = 0;
    int outW = 0, outH = 0;

    bool HasRow(int y) const { return y >= picture.top && y < picture.top + picture.height; }
    bool HasColumn(int x) const { return x >= picture.left && x < picture.left + picture.width; }

    // The picture's chroma at canvas pixel (x, y), which it covers.
    int Chroma(const uint8_t* plane, int x, int y) const {
        const int px = x - picture.left, py = y - picture.top;
        const int shift = picture.subsampled ? 1 : 0;
        return plane[static_cast<size_t>(py >> shift) * chromaWidth + (px >> shift)];
    }

    // Output luma row y: the picture where it lies, the background levels `bg` elsewhere.
    // `levels(begin, end, out)` stores the background's levels of columns [begin, end).
    template <class Levels>
    void LumaRow(int y, const Levels& levels, uint8_t* out) const {
        if (!HasRow(y)) return levels(0, outW, out);
        const int left = picture.left, right = picture.left + picture.width;
        levels(0, left, out);
        std::memcpy(out + left, picture.luma + static_cast<size_t>(y - picture.top) * picture.width,
                    static_cast<size_t>(picture.width));
        levels(right, outW, out);
    }

    // Output chroma row c of one plane: the picture's chroma where it covers a whole block, the
    // background chroma `bg` where it covers none, the mean of both where it covers part.
    void ChromaRow(int c, const uint8_t* plane, const float* bg, uint8_t* out) const {
        const int blocks = outW / 2;
        const bool upper = HasRow(2 * c), lower = HasRow(2 * c + 1);
        if (!upper && !lower) return StoreLevels(bg, kChromaBlack, 0, blocks, out);
        // Blocks the picture touches, and those it covers whole.
        const int first = picture.left / 2, end = (picture.left + picture.width + 1) / 2;
        int wholeFirst = (picture.left + 1) / 2, wholeEnd = (picture.left + picture.width) / 2;
        if (!upper || !lower) wholeEnd = wholeFirst;
        StoreLevels(bg, kChromaBlack, 0, first, out);
        StoreLevels(bg, kChromaBlack, end, blocks, out);
        if (wholeEnd > wholeFirst) {
            const int py = 2 * c - picture.top;
            if (picture.subsampled) {
                std::memcpy(out + wholeFirst,
                            plane + static_cast<size_t>(py / 2) * chromaWidth + (2 * wholeFirst - picture.left) / 2,
                            static_cast<size_t>(wholeEnd - wholeFirst));
            } else {
                const uint8_t* row = plane + static_cast<size_t>(py) * chromaWidth + (2 * wholeFirst - picture.left);
                MeanOfBlocks(row, row + chromaWidth, wholeEnd - wholeFirst, out + wholeFirst);
            }
        } else {
            wholeFirst = wholeEnd = end;
        }
        for (int b = first; b < end; ++b) {
            if (b == wholeFirst) b = wholeEnd;
            if (b >= end) break;
            float sum = 0.0f;
            int covered = 0;
            for (int y = 2 * c; y < 2 * c + 2; ++y) {
                for (int x = 2 * b; x < 2 * b + 2; ++x) {
                    if (!HasRow(y) || !HasColumn(x)) continue;
                    sum += static_cast<float>(Chroma(plane, x, y));
                    ++covered;
                }
            }
            const float background = static_cast<float>(4 - covered) * (kChromaBlack + bg[b]);
            out[b] = Level(0.25f * (sum + background));
        }
    }
};

}  // namespace

void CpuBackdrop::Render(const YuvPicture& input, const corvane::FrameSettings& settings, const YuvCanvas& output) {
    const int outW = output.width, outH = output.height;
    if (outW <= 0 || outH <= 0 || input.width <= 0 || input.height <= 0) return;
    Layout layout;
    layout.picture = input;
    layout.chromaWidth = input.subsampled ? (input.width + 1) / 2 : input.width;
    layout.chromaHeight = input.subsampled ? (input.height + 1) / 2 : input.height;
    layout.outW = outW;
    layout.outH = outH;

    // The picture is opaque: its content rectangle is where it lies, in the GL's rows.
    const bool useBounds = settings.autoBackground != 0;
    if (useBounds) {
        bounds = {input.left, outH - input.top - input.height, input.left + input.width - 1, outH - 1 - input.top};
    }
    const Geometry g(useBounds ? &bounds : nullptr, outW, outH, settings, outW, outH);
    const corvane::BlurPlan plan = corvane::PlanBlur(settings.bgBlur, outW, outH);
    const bool separable = settings.bgRotationSin == 0.0f;

    const float chromaScale = input.subsampled ? 0.5f : 1.0f;
    const YuvTexels<false> texels{input.luma,
                           input.cb,
                           input.cr,
                           input.width,
                           layout.chromaWidth,
                           static_cast<float>(input.lumaBlack),
                           {1, -input.left, input.width, layout.chromaWidth, chromaScale},
                           {-1, outH - 1 - input.top, input.height, layout.chromaHeight, chromaScale}};
    auto mapTaps = [&](const Taps& taps, int width, int height) {
        FillAxisTaps(g, taps, width, height, columnTaps, rowTaps);
        MapTaps(columnTaps, texels.columns, planeColumnTaps);
        MapTaps(rowTaps, texels.rows, planeRowTaps);
    };

    const int threads = pool.Threads();
    const float opacity = settings.bgOpacity;
    const float black = static_cast<float>(input.lumaBlack);

    if (plan.enabled) {
        const int tw = plan.width, th = plan.height;
        const size_t paddedFloats = static_cast<size_t>(tw + 2 * 33) * 4;
        scratch.resize(paddedFloats * threads);
        const Taps taps = TargetTaps(g, plan);
        if (separable) mapTaps(taps, tw, th);
        const PlaneTap* columns = separable ? planeColumnTaps.data() : nullptr;
        const PlaneTap* rows = separable ? planeRowTaps.data() : nullptr;
        BlurredBackground(pool, plan, targetA, targetB, scratch.data(), paddedFloats, [&](int r, float* out) {
            YuvBackgroundRow(texels, useBounds, g, taps, r, tw, th, columns, rows, out);
        });

        // Each band enlarges the target rows its output rows blend, along x, once: a few bands a
        // thread, so that few rows are enlarged twice.
        FillEnlargement(tw, outW, enlargeAt, enlargeWeight);
        FillStretchTaps(th, outH, bgRows);
        const int bandRows = 2 * ((outH / 2 + 4 * threads - 1) / (4 * threads));
        const int bands = (outH + bandRows - 1) / bandRows;
        const int mostTargetRows = static_cast<int>(std::ceil(static_cast<double>(bandRows) * th / outH)) + 3;
        const size_t rowFloats = static_cast<size_t>(outW) * 2;  // Y' of every column, Cb and Cr of every block
        const size_t perThread = rowFloats * (mostTargetRows + 2) + (tw + 2);
        enlarged.resize(perThread * threads);
        pool.Run(bands, [&](int band, int thread) {
            const int firstRow = band * bandRows, endRow = std::min(outH, firstRow + bandRows);
            // Rows top-down; the target's and the taps' rows go bottom-up.
            const int lowest = bgRows[static_cast<size_t>(outH - endRow)].i0;
            const int highest = bgRows[static_cast<size_t>(outH - 1 - firstRow)].i1;
            float* rowsOf = enlarged.data() + perThread * thread;
            float* luma = rowsOf + rowFloats * mostTargetRows;
            float* chroma = luma + outW;
            float* padded = luma + rowFloats * 2;
            auto lumaOf = [&](int r) { return rowsOf + rowFloats * (r - lowest); };
            auto cbOf = [&](int r) { return lumaOf(r) + outW; };
            auto crOf = [&](int r) { return lumaOf(r) + outW + outW / 2; };
            const int32_t* at = enlargeAt.data();
            const float* weight = enlargeWeight.data();
            const size_t even = outW, odd = outW + outW / 2;
            for (int r = lowest; r <= highest; ++r) {
                const float* row = targetA.data() + static_cast<size_t>(r) * tw * 4;
                PaddedChannel(row, tw, 0, padded);
                EnlargeColumns(padded, at, weight, opacity, outW, lumaOf(r));
                PaddedChannel(row, tw, 1, padded);
                EnlargeBlocks(padded, at + even, weight + even, at + odd, weight + odd, opacity, outW / 2, cbOf(r));
                PaddedChannel(row, tw, 2, padded);
                EnlargeBlocks(padded, at + even, weight + even, at + odd, weight + odd, opacity, outW / 2, crOf(r));
            }
            for (int y = firstRow; y < endRow; ++y) {
                const AxisTap& tap = bgRows[static_cast<size_t>(outH - 1 - y)];
                const float* a = lumaOf(tap.i0);
                const float* b = lumaOf(tap.i1);
                layout.LumaRow(
                    y, [&](int begin, int end, uint8_t* out) { StoreBlendedLevels(a, b, tap.f, black, begin, end, out); },
                    output.luma + static_cast<size_t>(y) * outW);
            }
            for (int c = firstRow / 2; c < endRow / 2; ++c) {
                const AxisTap& a = bgRows[static_cast<size_t>(outH - 1 - 2 * c)];
                const AxisTap& b = bgRows[static_cast<size_t>(outH - 2 - 2 * c)];
                const size_t offset = static_cast<size_t>(c) * (outW / 2);
                BlendRowPairs(cbOf(a.i0), cbOf(a.i1), a.f, cbOf(b.i0), cbOf(b.i1), b.f, outW / 2, chroma);
                layout.ChromaRow(c, input.cb, chroma, output.cb + offset);
                BlendRowPairs(crOf(a.i0), crOf(a.i1), a.f, crOf(b.i0), crOf(b.i1), b.f, outW / 2, chroma);
                layout.ChromaRow(c, input.cr, chroma, output.cr + offset);
            }
        });
        return;
    }

    // No blur: the background sampled for every output pixel, one pixel's footprint.
    const Taps taps(g, 1.0f, 1.0f);
    if (separable) mapTaps(taps, outW, outH);
    const PlaneTap* columns = separable ? planeColumnTaps.data() : nullptr;
    const PlaneTap* rows = separable ? planeRowTaps.data() : nullptr;
    const size_t rowFloats = static_cast<size_t>(outW) * 4;
    scratch.resize(rowFloats * 4 * threads);
    pool.Run((outH / 2 + kChromaRowsPerBand - 1) / kChromaRowsPerBand, [&](int band, int thread) {
        float* upper = scratch.data() + rowFloats * 4 * thread;
        float* lower = upper + rowFloats;
        float* luma = lower + rowFloats;
        float* chroma = luma + outW;
        const int endChroma = std::min(outH / 2, (band + 1) * kChromaRowsPerBand);
        for (int c = band * kChromaRowsPerBand; c < endChroma; ++c) {
            YuvBackgroundRow(texels, useBounds, g, taps, outH - 1 - 2 * c, outW, outH, columns, rows, upper);
            YuvBackgroundRow(texels, useBounds, g, taps, outH - 2 - 2 * c, outW, outH, columns, rows, lower);
            for (int half = 0; half < 2; ++half) {
                const float* bg = half == 0 ? upper : lower;
                for (int x = 0; x < outW; ++x) luma[x] = opacity * bg[x * 4];
                layout.LumaRow(
                    2 * c + half, [&](int begin, int end, uint8_t* out) { StoreLevels(luma, black, begin, end, out); },
                    output.luma + static_cast<size_t>(2 * c + half) * outW);
            }
            const size_t offset = static_cast<size_t>(c) * (outW / 2);
            for (int channel = 1; channel <= 2; ++channel) {
                for (int b = 0; b < outW / 2; ++b) {
                    const int at = 8 * b + channel;
                    chroma[b] = 0.25f * opacity * (upper[at] + upper[at + 4] + lower[at] + lower[at + 4]);
                }
                layout.ChromaRow(c, channel == 1 ? input.cb : input.cr, chroma,
                                 (channel == 1 ? output.cb : output.cr) + offset);
            }
        }
    });
}

}  // namespace corvanecli
