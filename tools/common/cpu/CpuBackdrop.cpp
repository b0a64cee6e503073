/*
 * Draws an RGBA frame: the picture over a background sampled from that same picture, blurred where
 * the blur plan asks for it. Render finds the content rectangle if told to, derives the geometry
 * and the blur plan, then takes one of two paths: it fills and blurs a reduced target and enlarges
 * it row by row, or it samples the background directly at the output's size. Both paths hand bands
 * of output rows to the pool. The threads share the tap tables and write only to their own scratch
 * and output rows, so tables and scratch must be sized and filled before the bands start.
 */
#include "tools/common/cpu/CpuBackdrop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/BlurPlan.h"
#include "tools/common/cpu/BackdropSteps.h"
#include "tools/common/cpu/Simd.h"

namespace corvanecli {

namespace {

using namespace backdrop;

constexpr float kThreshold = 0.02f;  // alpha at or below 2 % is not content

// ---- Texels -------------------------------------------------------------------------------

CORVANE_INLINE void Load(const uint8_t* p, float* out) {
    for (int c = 0; c < 4; ++c) out[c] = static_cast<float>(p[c]) * (1.0f / 255.0f);
}
CORVANE_INLINE void Load(const uint16_t* p, float* out) {
    for (int c = 0; c < 4; ++c) out[c] = static_cast<float>(p[c]) * (1.0f / 65535.0f);
}
CORVANE_INLINE void Load(const float* p, float* out) {
    // Floats pass unscaled and unclamped, so values beyond 0..1 and non-finite ones travel on to
    // the sums.
    for (int c = 0; c < 4; ++c) out[c] = p[c];
}

// The bilinear fetch of texels (x0|x1, y0|y1) of an RGBA picture, added to sum.
template <class T>
CORVANE_INLINE void AddFetch(const T* texels, int stride, const AxisTap& x, const AxisTap& y, float* sum) {
    float a[4], b[4], c[4], d[4];
    // Widened to size_t before the multiplication, so the offset of a high row in a large picture
    // does not overflow an int.
    const T* row0 = texels + static_cast<size_t>(y.i0) * stride * 4;
    const T* row1 = texels + static_cast<size_t>(y.i1) * stride * 4;
    Load(row0 + x.i0 * 4, a);
    Load(row0 + x.i1 * 4, b);
    Load(row1 + x.i0 * 4, c);
    Load(row1 + x.i1 * 4, d);
    // Two blends along x, then one along y. The result is added, not assigned: the caller zeroes
    // `sum` first and scales by the number of taps afterwards.
    for (int ch = 0; ch < 4; ++ch) sum[ch] += Lerp(Lerp(a[ch], b[ch], x.f), Lerp(c[ch], d[ch], x.f), y.f);
}

// An RGBA picture as the background's taps read it.
template <class T>
struct RgbaTexels {
    using Tap = AxisTap;
    // First texel of the bottom row; not owned, so it must outlive the row being drawn.
    const T* data;
    int stride;  // texels a row holds
    // An RGBA picture needs no tap conversion, so the argument itself comes back; the reference
    // lives only as long as the tap passed in.
    static const AxisTap& Column(const AxisTap& x) { return x; }
    static const AxisTap& Row(const AxisTap& y) { return y; }
    CORVANE_INLINE void AddFetch(const AxisTap& x, const AxisTap& y, float* sum) const {
        // The qualification is needed: inside the struct the plain name finds this member and
        // hides the free function.
        corvanecli::AddFetch(data, stride, x, y, sum);
    }
};

CORVANE_CLONES void BackgroundRow8(const uint8_t* texels, int stride, const Geometry& g, const Taps& t, int row,
                                   int targetW, int targetH, const AxisTap* columns, const AxisTap* rows, float* out) {
    BackgroundRow(RgbaTexels<uint8_t>{texels, stride}, g, t, row, targetW, targetH, columns, rows, out);
}
CORVANE_CLONES void BackgroundRow16(const uint16_t* texels, int stride, const Geometry& g, const Taps& t, int row,
                                    int targetW, int targetH, const AxisTap* columns, const AxisTap* rows, float* out) {
    BackgroundRow(RgbaTexels<uint16_t>{texels, stride}, g, t, row, targetW, targetH, columns, rows, out);
}
CORVANE_CLONES void BackgroundRowF(const float* texels, int stride, const Geometry& g, const Taps& t, int row,
                                   int targetW, int targetH, const AxisTap* columns, const AxisTap* rows, float* out) {
    BackgroundRow(RgbaTexels<float>{texels, stride}, g, t, row, targetW, targetH, columns, rows, out);
}

// Chooses the texel type once a row, so the tap loops hold no format test. Null `columns` and
// `rows` are passed through and make BackgroundRow work out each tap itself.
void PictureBackgroundRow(const CpuPicture& input, const Geometry& g, const Taps& t, int row, int targetW, int targetH,
                          const AxisTap* columns, const AxisTap* rows, float* out) {
    const int stride = input.Stride();
    switch (input.format) {
        case CpuTexels::Rgba8:
            return BackgroundRow8(static_cast<const uint8_t*>(input.data), stride, g, t, row, targetW, targetH, columns,
                                  rows, out);
        case CpuTexels::Rgba16:
            return BackgroundRow16(static_cast<const uint16_t*>(input.data), stride, g, t, row, targetW, targetH,
                                   columns, rows, out);
        case CpuTexels::RgbaF32:
            return BackgroundRowF(static_cast<const float*>(input.data), stride, g, t, row, targetW, targetH, columns,
                                  rows, out);
    }
}

// ---- Composite ----------------------------------------------------------------------------

// fg + bg * opacity * (1 - fg.a) into `fg`.
CORVANE_CLONES void Over(float* fg, const float* bg, float opacity, int width) {
    for (int x = 0; x < width; ++x) {
        // Taken before the loop below overwrites the foreground's alpha. With alpha 0.25 and
        // opacity 0.8, keep is 0.8 * 0.75 = 0.6, so an opaque background gives a final alpha of
        // 0.25 + 0.6 = 0.85.
        const float keep = opacity * (1.0f - fg[x * 4 + 3]);
        for (int ch = 0; ch < 4; ++ch) fg[x * 4 + ch] += bg[x * 4 + ch] * keep;
    }
}

// Clamped to 0..1 as a GL unorm target clamps (a value that is not a number becomes 0), then
// rounded to the nearest level.
CORVANE_INLINE float Unit(float v) {
    // The order of the comparison matters: a NaN fails `v > 0` and takes the 0 branch, whereas
    // std::max(v, 0.0f) would hand the NaN on to the integer conversion. Positive infinity passes
    // here and becomes 1 on the next line.
    const float low = v > 0.0f ? v : 0.0f;
    return low < 1.0f ? low : 1.0f;
}

CORVANE_CLONES void Store8(const float* in, int n, uint8_t* out) {
    // Adding 0.5 before the truncating cast rounds to nearest: 0.5 gives 127.5 + 0.5 = 128. The
    // clamp bounds the sum at 255.5, which truncates to 255 and still fits the byte.
    for (int v = 0; v < n; ++v) out[v] = static_cast<uint8_t>(static_cast<int32_t>(Unit(in[v]) * 255.0f + 0.5f));
}
CORVANE_CLONES void Store16(const float* in, int n, uint16_t* out) {
    for (int v = 0; v < n; ++v) out[v] = static_cast<uint16_t>(static_cast<int32_t>(Unit(in[v]) * 65535.0f + 0.5f));
}

// Four channels of a pixel at once; GCC's vector extensions, lowered to the best the clone has.
typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));
// One stored 8-bit pixel, four bytes wide, so a memcpy of its size moves exactly one pixel.
typedef uint8_t Byte4 __attribute__((vector_size(4)));

CORVANE_INLINE Float4 LoadPixel(const float* p) {
    Float4 v;
    // Copied rather than read through a Float4 pointer, which would promise 16-byte alignment that
    // a pixel in a float row need not have.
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
    // Alpha goes through the same sum as the colours, which is right for premultiplied values;
    // this is the formula of Over for one pixel.
    Float4 v = f + bg * keep;
    v = v > 0.0f ? v : 0.0f;  // not a number becomes 0, as a GL unorm target makes it
    v = v < 1.0f ? v : 1.0f;
    // After the clamp the levels lie in 0..255, so narrowing them to bytes below loses nothing.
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
        // Only the blend along x is left to do here. At the target's edges the clamped tap names
        // the same texel twice, and a finite value comes out unchanged.
        const Float4 a = LoadPixel(blended + c.i0 * 4), b = LoadPixel(blended + c.i1 * 4);
        OverPixel8(fg + x * 4, a + c.f * (b - a), opacity, out + x * 4);
    }
}

CORVANE_CLONES void Convert8(const uint8_t* in, int n, float* out) {
    // `n` counts channel values, not pixels: four times the row's width.
    for (int v = 0; v < n; ++v) out[v] = static_cast<float>(in[v]) * (1.0f / 255.0f);
}
CORVANE_CLONES void Convert16(const uint16_t* in, int n, float* out) {
    for (int v = 0; v < n; ++v) out[v] = static_cast<float>(in[v]) * (1.0f / 65535.0f);
}

// One row of a picture stretched over `width` pixels, bilinearly, as floats.
template <class T>
void StretchRow(const T* texels, int stride, const AxisTap* columns, const AxisTap& row, int width, float* out) {
    for (int x = 0; x < width; ++x) {
        // Zeroed for each pixel because AddFetch accumulates; with a single fetch per pixel no
        // weight has to be applied afterwards.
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
    // Must agree with `stretched` in Render: the tap tables are filled only when a size differs,
    // and this branch is what keeps them from being read otherwise.
    if (input.width == outWidth && input.height == outHeight) {
        // Steps by the stride, since the picture may lie in a wider texture: with 100 visible
        // texels in rows of 128, row 3 starts at value 3 * 128 * 4 = 1536.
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
    // Done once per output row at the target's width, so the enlargement that follows blends two
    // texels per pixel instead of four.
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

// Writes a finished float row in the canvas's format. Canvas rows are packed, `width * 4` values
// apart, unlike the input's rows. Float output is copied as it is, without the clamp and rounding
// of the integer formats.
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
// Rounds to the nearest 8-bit level in integers: 128 gives (32640 + 32767) / 65535 = 0, 129 gives
// (32895 + 32767) / 65535 = 1, and 65535 gives 255.
CORVANE_INLINE uint8_t ProfileLevel(uint16_t a) { return static_cast<uint8_t>((a * 255u + 32767u) / 65535u); }
CORVANE_INLINE uint8_t ProfileLevel(float a) {
    const float c = std::min(std::max(a, 0.0f), 1.0f);
    return static_cast<uint8_t>(c * 255.0f + 0.5f);
}

// Step that leaves at most 512 regular samples along an axis, rounded up: 512 gives 1, 513 gives
// 2, and 1920 gives 2431 / 512 = 4, that is 480 samples.
int Stride(int size) { return size <= 512 ? 1 : (size + 511) / 512; }

// The column profile (the highest alpha of each column over the sampled rows: every stride-th
// and the last) and the row profile (likewise over the sampled columns).
template <class T>
void Profiles(const T* texels, int width, int height, int stride, uint8_t* columns, uint8_t* rows) {
    // Only the samples taken across a column or row are thinned; each column and each row still
    // gets its own level. Width and height must be at least 1, because the last row and column are
    // read unconditionally.
    const int rowStride = Stride(height), colStride = Stride(width);
    // The columns are built up by maximum over several rows and the buffer still holds the
    // previous frame's levels, so it has to be cleared. The row levels are assigned outright.
    std::fill(columns, columns + width, uint8_t{0});
    auto columnsOf = [&](int y) {
        const T* row = texels + static_cast<size_t>(y) * stride * 4;
        for (int x = 0; x < width; ++x) columns[x] = std::max(columns[x], ProfileLevel(row[x * 4 + 3]));
    };
    for (int y = 0; y < height; y += rowStride) columnsOf(y);
    // The stride can step past the last row: at height 1080 it is 3 and the loop ends at row 1077,
    // not 1079. Visiting a row twice does no harm to a maximum.
    columnsOf(height - 1);
    for (int y = 0; y < height; ++y) {
        const T* row = texels + static_cast<size_t>(y) * stride * 4;
        // Starts from the last column for the same reason, as the loop may not land on it.
        uint8_t a = ProfileLevel(row[(width - 1) * 4 + 3]);
        for (int x = 0; x < width; x += colStride) a = std::max(a, ProfileLevel(row[x * 4 + 3]));
        rows[y] = a;
    }
}

// In whole levels the limit falls between 5 (0.0196, not content) and 6 (0.0235, content).
bool IsContent(uint8_t level) { return static_cast<float>(level) / 255.0f > kThreshold; }

}  // namespace

CpuBackdrop::CpuBackdrop(int threads) : pool(threads) {}

const char* SimdInstructionSet() {
#if defined(__x86_64__) && defined(CORVANE_THREAD_SANITIZER_BUILD)
    return "SSE2";
#elif defined(__x86_64__)
    __builtin_cpu_init();
    // Both features are required, because the faster code uses fused multiply-add as well as AVX2.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? "AVX2" : "SSE2";
#else
    return "NEON";
#endif
}

const char* CpuBackdrop::InstructionSet() { return SimdInstructionSet(); }

std::string CpuBackdrop::Name() const {
    // Asked of the pool, since the constructor's argument may be 0 for one thread a core.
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
    // -1 means nothing found yet. The first hit sets the lower bound and later hits move the upper
    // one, so empty gaps inside the content stay part of the rectangle.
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
    // Without content the whole picture counts, so the geometry never gets an empty rectangle.
    // Either axis alone can come up empty: a small mark on a row the stride skips can show in the
    // row profile and not in the column profile.
    if (x0 < 0 || y0 < 0) return {0, 0, w - 1, h - 1};
    return {x0, y0, x1, y1};
}

void CpuBackdrop::Render(const CpuPicture& input, const corvane::FrameSettings& settings, const CpuCanvas& output) {
    const int outW = output.width, outH = output.height;
    // Nothing is drawn and the output keeps its contents. The detection below depends on this
    // check, as it reads the last row and column.
    if (outW <= 0 || outH <= 0 || input.width <= 0 || input.height <= 0) return;
    const bool useBounds = settings.autoBackground != 0;
    // Stored in the member only when Auto Background is on, so LastBounds keeps the earlier result
    // through frames without it.
    if (useBounds) bounds = DetectContent(input);
    const Geometry g(useBounds ? &bounds : nullptr, input.width, input.height, settings, outW, outH);
    const corvane::BlurPlan plan = corvane::PlanBlur(settings.bgBlur, outW, outH);
    // Compared with exactly 0: the tables hold one coordinate per axis, so even a tiny rotation
    // has to take the path that works out each tap.
    const bool separable = settings.bgRotationSin == 0.0f;

    // Per thread: two rows of the output and one of the padded blur.
    const int threads = pool.Threads();
    // One size serves all three rows of a thread, so it covers the wider of an output row and a
    // blur row with 33 texels of padding at either end.
    const size_t rowFloats = static_cast<size_t>(std::max(outW, plan.width + 2 * 33)) * 4;
    scratch.resize(rowFloats * 3 * threads);
    // Slots 0 and 1 hold the foreground and background rows; slot 2 holds the padded blur row and
    // later the blended target rows. Thread 1's slot 2 is row 1 * 3 + 2 = 5 of the scratch.
    auto threadRow = [&](int thread, int which) { return scratch.data() + rowFloats * (thread * 3 + which); };
    // Rounded up so that a short last band is drawn too: 1081 rows make 136 bands, the last of a
    // single row.
    const int outPieces = (outH + kRowsPerPiece - 1) / kRowsPerPiece;

    const bool stretched = input.width != outW || input.height != outH;
    if (stretched) {
        // The limit is the whole texture's size rather than the visible one, so a tap at the
        // visible edge can blend in the texel beyond it.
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
        // The order is fixed: the foreground fills `fg`, Over adds the background to it in place,
        // and only then is the sum converted and stored.
        ForegroundRow(picture, y, outW, outH, fgColumns.data(), fgRows.data(), fg);
        Over(fg, bg, opacity, outW);
        StoreRow(fg, outW, canvas, y);
    };

    if (plan.enabled) {
        const int tw = plan.width, th = plan.height;
        const Taps taps = TargetTaps(g, plan);
        if (separable) FillAxisTaps(g, taps, tw, th, columnTaps, rowTaps);
        // Null tables are the signal for the rotated case; the tables' old contents from an
        // earlier frame are then left unread.
        const AxisTap* columns = separable ? columnTaps.data() : nullptr;
        const AxisTap* rows = separable ? rowTaps.data() : nullptr;
        // Starting at thread 0's slot 2 and stepping by three rows lands on slot 2 of each thread,
        // the same place threadRow(t, 2) gives.
        BlurredBackground(pool, plan, targetA, targetB, threadRow(0, 2), rowFloats * 3, [&](int r, float* out) {
            PictureBackgroundRow(input, g, taps, r, tw, th, columns, rows, out);
        });
        // The composite enlarges the target with its linear filter, clamped at its edges.
        FillStretchTaps(tw, outW, bgColumns);
        FillStretchTaps(th, outH, bgRows);
        pool.Run(outPieces, [&](int piece, int thread) {
            float* fg = threadRow(thread, 0);
            float* bg = threadRow(thread, 1);
            // Reuses the padded blur row, which is free once BlurredBackground has returned.
            float* blended = threadRow(thread, 2);
            const int end = std::min(outH, (piece + 1) * kRowsPerPiece);
            for (int y = piece * kRowsPerPiece; y < end; ++y) {
                const AxisTap& r = bgRows[static_cast<size_t>(y)];
                BlendRows(targetA.data() + static_cast<size_t>(r.i0) * tw * 4,
                          targetA.data() + static_cast<size_t>(r.i1) * tw * 4, r.f, tw * 4, blended);
                // Enlarges and composites in one pass, leaving `fg` and `bg` unused. Composite's
                // own 8-bit branch therefore serves only the path without blur.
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
    // The output itself takes the target's place here, so the tables are sized by its width and
    // height and a background row needs no enlarging.
    if (separable) FillAxisTaps(g, taps, outW, outH, columnTaps, rowTaps);
    const AxisTap* columns = separable ? columnTaps.data() : nullptr;
    const AxisTap* rows = separable ? rowTaps.data() : nullptr;
    pool.Run(outPieces, [&](int piece, int thread) {
        float* fg = threadRow(thread, 0);
        float* bg = threadRow(thread, 1);
        const int end = std::min(outH, (piece + 1) * kRowsPerPiece);
        for (int y = piece * kRowsPerPiece; y < end; ++y) {
            PictureBackgroundRow(input, g, taps, y, outW, outH, columns, rows, bg);
            Composite(input, y, fg, bg, settings.bgOpacity, output);
        }
    });
}

}  // namespace corvanecli
