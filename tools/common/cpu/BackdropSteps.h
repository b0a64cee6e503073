// The steps of the CPU renderer's frame that do not depend on how the picture's pixels are stored:
// the frame's geometry as the plugin's shared sampling block computes it, the sampling taps
// (mirrored edges, the box filter), the reduced background target and its two Gaussian passes.
// The RGBA frame (CpuBackdrop.cpp) and the Y'CbCr frame (CpuBackdropYuv.cpp) both draw with them;
// what they differ in is the texel source a tap reads and the composite that writes the output.
//
// The background target holds four floats a texel (premultiplied RGBA, or the picture's Y', Cb,
// Cr less their black and its coverage), stored as the GL's half-float target keeps them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "params/FrameSettings.h"
#include "render/BlurPlan.h"
#include "tools/common/cpu/CpuBackdrop.h"
#include "tools/common/cpu/Simd.h"
#include "tools/common/cpu/ThreadPool.h"

namespace corvanecli::backdrop {

using AxisTap = CpuBackdrop::AxisTap;

constexpr int kRowsPerPiece = 8;

// The GL's linear filter: a + w (b - a), so a non-finite texel gives a non-finite result even
// at weight 0, as the GL's does.
CORVANE_INLINE float Lerp(float a, float b, float w) { return a + w * (b - a); }

// The frame's geometry, as the plugin's shared sampling block computes it, in the GL's
// coordinates: pixels from the bottom-left corner of the canvas.
struct Geometry {
    float rectX = 0, rectY = 0, rectW = 0, rectH = 0;  // content rectangle, input pixels
    float csX = 1, csY = 1;                            // content size, at least 1
    float sX = 1, sY = 1;                              // output pixels per content pixel
    float centerX = 0, centerY = 0;
    float cosA = 1, sinA = 0;
    bool contain = false;
    float loX = 0, loY = 0, hiX = 0, hiY = 0;  // where a fetch's sample point may lie
    int inW = 0, inH = 0;                      // the input texture's visible size
    float outW = 0, outH = 0;

    // `bounds` is the content rectangle (Auto Background), or null for the whole input.
    Geometry(const CpuBackdrop::Bounds* bounds, int inputWidth, int inputHeight, const corvane::FrameSettings& s,
             int outWidth, int outHeight);
};

// The box filter over `footprint` output pixels: n taps per axis on a grid of cells, and the
// content step from one output pixel to the next along x and along y.
struct Taps {
    int nX = 1, nY = 1;
    float cellX = 1, cellY = 1;
    float alongXx = 0, alongXy = 0;  // content step per output pixel in x
    float alongYx = 0, alongYy = 0;  // and in y
    float footX = 1, footY = 1;

    Taps(const Geometry& g, float footprintX, float footprintY);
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

// One row of the background: `targetW` texels of a target of `targetW` x `targetH` that covers
// the output, each the box filter of its own part of the output, into `out` (four floats a
// texel). Separable (no rotation): the taps come from the column and row tables. Otherwise every
// tap is worked out here. `Texels` reads the picture through taps of its own kind (Texels::Tap,
// made from an axis tap by Column and Row): AddFetch(x, y, sum) adds the bilinear fetch of the
// texels the two taps name.
template <class Texels>
CORVANE_INLINE void BackgroundRow(const Texels& texels, const Geometry& g, const Taps& t, int row, int targetW,
                                  int targetH, const typename Texels::Tap* columns, const typename Texels::Tap* rows,
                                  float* out) {
    const float weight = 1.0f / static_cast<float>(t.nX * t.nY);
    if (columns) {
        const typename Texels::Tap* rowTaps = rows + static_cast<size_t>(row) * t.nY;
        for (int col = 0; col < targetW; ++col) {
            const typename Texels::Tap* colTaps = columns + static_cast<size_t>(col) * t.nX;
            float sum[4] = {0, 0, 0, 0};
            for (int j = 0; j < t.nY; ++j) {
                if (!rowTaps[j].counts) continue;
                for (int i = 0; i < t.nX; ++i) {
                    if (colTaps[i].counts) texels.AddFetch(colTaps[i], rowTaps[j], sum);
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
                if (x.counts && y.counts) texels.AddFetch(texels.Column(x), texels.Row(y), sum);
            }
        }
        for (int ch = 0; ch < 4; ++ch) out[col * 4 + ch] = sum[ch] * weight;
    }
}

// The column and row tables of the separable background: tap i of column col (and tap j of row
// row), as the shader's affine tap positions place them.
void FillAxisTaps(const Geometry& g, const Taps& t, int targetW, int targetH, std::vector<AxisTap>& columns,
                  std::vector<AxisTap>& rows);

// The bilinear fetch positions of `size` texels stretched over `count` pixels, clamped to the
// edge of a texture of `limit` texels.
void FillStretchTaps(int size, int count, std::vector<AxisTap>& taps, int limit = 0);

// The blur targets hold half floats, stored truncated toward zero as llvmpipe stores them.
void StoreHalf(float* values, size_t n);

// The two Gaussian passes of `plan` over the target in `targetA` (plan.width x plan.height texels
// of four floats, as the background step left it): along x into `targetB`, then along y back into
// `targetA`, each stored as half floats. Thread t pads its rows in `padded + t * paddedStride`,
// which holds at least (plan.width + 2 * 33) * 4 floats.
void BlurTarget(ThreadPool& pool, const corvane::BlurPlan& plan, float* targetA, float* targetB, float* padded,
                size_t paddedStride);

// The box filter of a texel of the blur plan's reduced target: its footprint is its part of the
// output.
inline Taps TargetTaps(const Geometry& g, const corvane::BlurPlan& plan) {
    return Taps(g, g.outW / static_cast<float>(plan.width), g.outH / static_cast<float>(plan.height));
}

// The frame's blurred background in `targetA` (plan.width x plan.height texels of four floats):
// each texel the box filter of its own part of the output, drawn a row at a time by
// `fillRow(row, out)`, then the two Gaussian passes. Thread t's padded blur row is
// `padded + t * paddedStride`.
template <class FillRow>
void BlurredBackground(ThreadPool& pool, const corvane::BlurPlan& plan, std::vector<float>& targetA,
                       std::vector<float>& targetB, float* padded, size_t paddedStride, FillRow fillRow) {
    const int tw = plan.width, th = plan.height;
    const size_t targetFloats = static_cast<size_t>(tw) * th * 4;
    targetA.resize(targetFloats);
    targetB.resize(targetFloats);
    pool.Run((th + kRowsPerPiece - 1) / kRowsPerPiece, [&](int piece, int) {
        const int end = std::min(th, (piece + 1) * kRowsPerPiece);
        for (int r = piece * kRowsPerPiece; r < end; ++r) fillRow(r, targetA.data() + static_cast<size_t>(r) * tw * 4);
    });
    BlurTarget(pool, plan, targetA.data(), targetB.data(), padded, paddedStride);
}

}  // namespace corvanecli::backdrop
