/*
 * Does the arithmetic of the CPU backdrop: where the source picture lies in the output, which
 * source texels each target texel averages, and the two-pass blur of the reduced target. Geometry
 * comes first, Taps derives its sampling grid from it, and FillAxisTaps turns both into per-column
 * and per-row lookups. BlurTarget works on a filled RGBA float target and leaves the result in the
 * same buffer. Values are cut to half-float precision before the blur and after each pass.
 */
#include "tools/common/cpu/BackdropSteps.h"

#include <cstring>

namespace corvanecli::backdrop {

// The bounds are inclusive, hence the + 1. For a 100x50 source on a 200x200 output the ratios are
// 2 and 4: stretch uses both, contain takes 2 and leaves bars, and the remaining mode takes 4 and
// fills the output.
Geometry::Geometry(const CpuBackdrop::Bounds* bounds, int inputWidth, int inputHeight, const corvane::FrameSettings& s,
                   int outWidth, int outHeight) {
    inW = inputWidth;
    inH = inputHeight;
    if (bounds) {
        rectX = static_cast<float>(bounds->minX);
        rectY = static_cast<float>(bounds->minY);
        rectW = static_cast<float>(bounds->maxX + 1) - rectX;
        rectH = static_cast<float>(bounds->maxY + 1) - rectY;
    } else {
        rectW = static_cast<float>(inputWidth);
        rectH = static_cast<float>(inputHeight);
    }
    outW = static_cast<float>(outWidth);
    outH = static_cast<float>(outHeight);
    // An empty rectangle counts as one texel, which keeps the ratios finite.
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
    // An offset of 1 moves the centre by half the output, onto its edge.
    centerX = outW * 0.5f + s.bgOffsetX * outW * 0.5f;
    centerY = outH * 0.5f + s.bgOffsetY * outH * 0.5f;
    cosA = s.bgRotationCos;
    sinA = s.bgRotationSin;
    contain = s.bgMode == corvane::kContain;
    // These are the centres of the rectangle's first and last texels: x 10 and width 4 give 10.5
    // and 13.5. Below one texel of width both meet at the same point, so the low limit never
    // passes the high one.
    loX = rectX + 0.5f;
    loY = rectY + 0.5f;
    hiX = rectX + std::max(rectW - 0.5f, 0.5f);
    hiY = rectY + std::max(rectH - 0.5f, 0.5f);
}

Taps::Taps(const Geometry& g, float footprintX, float footprintY) : footX(footprintX), footY(footprintY) {
    // A footprint covers footprint / scale source texels, and one tap is planned for every two of
    // them. A footprint of 24 at scale 2 spans 12 texels and gets 6 taps, each cell 4 output
    // pixels wide; at scale 0.5 it would want 24 and is held to 16.
    nX = std::clamp(static_cast<int>(std::ceil(footprintX / g.sX * 0.5f)), 1, 16);
    nY = std::clamp(static_cast<int>(std::ceil(footprintY / g.sY * 0.5f)), 1, 16);
    cellX = footprintX / static_cast<float>(nX);
    cellY = footprintY / static_cast<float>(nY);
    // The inverse of the rotation and scale: one output pixel along x moves the source position by
    // (alongXx, alongXy), and one along y by (alongYx, alongYy).
    alongXx = g.cosA / g.sX;
    alongXy = -g.sinA / g.sY;
    alongYx = g.sinA / g.sX;
    alongYy = g.cosA / g.sY;
}

// Source x is computed from the column alone and source y from the row alone, leaving out the
// cross terms alongXy and alongYx. That is exact only while the rotation's sine is 0.
void FillAxisTaps(const Geometry& g, const Taps& t, int targetW, int targetH, std::vector<AxisTap>& columns,
                  std::vector<AxisTap>& rows) {
    columns.resize(static_cast<size_t>(targetW) * t.nX);
    rows.resize(static_cast<size_t>(targetH) * t.nY);
    for (int col = 0; col < targetW; ++col) {
        const float px = (static_cast<float>(col) + 0.5f) / static_cast<float>(targetW) * g.outW;
        // The first tap sits half a cell inside the footprint's left edge. With 4 columns over 16
        // pixels, a footprint of 4 and 2 taps, column 0 is centred at 2 and its taps fall at 1 and
        // 3.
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

// Linear lookups that stretch `size` texels over `count` samples. A `limit` above `size` lets the
// last samples blend with texels beyond `size`; otherwise the edge texel repeats.
void FillStretchTaps(int size, int count, std::vector<AxisTap>& taps, int limit) {
    if (limit < size) limit = size;
    taps.resize(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        const float pos = (static_cast<float>(k) + 0.5f) / static_cast<float>(count) * static_cast<float>(size) - 0.5f;
        // Floor, not a cast, because the position can be negative: with size 4 and count 8, sample
        // 0 lies at -0.25, giving base -1 and fraction 0.75, and both indices clamp to 0.
        const float base = std::floor(pos);
        AxisTap tap;
        tap.f = pos - base;
        const int i = static_cast<int>(base);
        tap.i0 = std::clamp(i, 0, limit - 1);
        tap.i1 = std::clamp(i + 1, 0, limit - 1);
        taps[static_cast<size_t>(k)] = tap;
    }
}

// Cuts each value in place to one a half float can hold, always towards zero: 1.0009 becomes 1,
// since the next half is about 1.00098.
CORVANE_CLONES void StoreHalf(float* values, size_t n) {
    for (size_t v = 0; v < n; ++v) {
        const float x = values[v];
        uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        // With the sign bit off, comparing the bits as integers orders the values by size; the
        // sign is put back at the end.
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

namespace {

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

    // Sigma must be above 0, and the radius at most 32, which fills all 16 pairs. With sigma 1 and
    // radius 2 the weights 0.607 and 0.135 merge into 0.742 at offset 1.182; the sum is 1 + 2 *
    // 0.742 = 2.484, so the centre gets 0.403 and each side 0.299.
    Gaussian(float sigma, int radius) {
        const float k = 1.0f / (2.0f * sigma * sigma);
        float wsum = 1.0f;
        for (int i = 1; i <= radius; i += 2) {
            const float w1 = std::exp(-static_cast<float>(i * i) * k);
            // An odd radius leaves the last pair with one texel: its second weight is 0 and the
            // fetch lies exactly on texel i.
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
            // Four floats make a texel, so + 4 and - 4 reach the same channel one texel further
            // out. The padding must therefore cover pair.i + 1 texels.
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

}  // namespace

// targetB is scratch of the same size as targetA. `padded` needs one stretch of paddedStride
// floats per pool thread, each holding at least (width + 2 * pad) * 4.
void BlurTarget(ThreadPool& pool, const corvane::BlurPlan& plan, float* targetA, float* targetB, float* padded,
                size_t paddedStride) {
    const int tw = plan.width, th = plan.height;
    const size_t targetFloats = static_cast<size_t>(tw) * th * 4;
    StoreHalf(targetA, targetFloats);
    const Gaussian alongX(plan.sigmaX, plan.radiusX), alongY(plan.sigmaY, plan.radiusY);
    const int pieces = (th + kRowsPerPiece - 1) / kRowsPerPiece;
    // Along x into B, then along y back into A; each pass reads one texel beyond its radius.
    const int pad = plan.radiusX + 1;
    pool.Run(pieces, [&](int piece, int thread) {
        // Indexed by thread, not by piece, so pieces running at the same time never share a padded
        // row.
        float* rowPadded = padded + paddedStride * static_cast<size_t>(thread);
        const int end = std::min(th, (piece + 1) * kRowsPerPiece);
        for (int r = piece * kRowsPerPiece; r < end; ++r) {
            const float* row = targetA + static_cast<size_t>(r) * tw * 4;
            for (int k = 0; k < pad; ++k) {
                std::memcpy(rowPadded + k * 4, row, 4 * sizeof(float));
                std::memcpy(rowPadded + (pad + tw + k) * 4, row + (tw - 1) * 4, 4 * sizeof(float));
            }
            std::memcpy(rowPadded + pad * 4, row, static_cast<size_t>(tw) * 4 * sizeof(float));
            BlurRowX(rowPadded, pad, alongX, tw, targetB + static_cast<size_t>(r) * tw * 4);
        }
    });
    StoreHalf(targetB, targetFloats);
    // This pass reads rows of targetB that other pieces wrote, so the whole first pass must be
    // finished. Each piece writes only its own rows of targetA.
    pool.Run(pieces, [&](int piece, int) {
        const int end = std::min(th, (piece + 1) * kRowsPerPiece);
        const int n = tw * 4;
        // Clamping the row number repeats the top and bottom rows, as the padding does for the row
        // ends.
        auto row = [&](int r) { return targetB + static_cast<size_t>(std::clamp(r, 0, th - 1)) * n; };
        for (int r = piece * kRowsPerPiece; r < end; ++r) {
            float* out = targetA + static_cast<size_t>(r) * n;
            // Scale overwrites the row's old contents, so it has to come before the pairs are
            // added.
            Scale(row(r), alongY.centre, n, out);
            for (int p = 0; p < alongY.count; ++p) {
                const Pair& pair = alongY.pairs[p];
                AddPair(row(r + pair.i), row(r + pair.i + 1), pair.f, pair.w, n, out);
                AddPair(row(r - pair.i), row(r - pair.i - 1), pair.f, pair.w, n, out);
            }
        }
    });
    StoreHalf(targetA, targetFloats);
}

}  // namespace corvanecli::backdrop
