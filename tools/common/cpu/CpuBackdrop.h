// The effect's frame drawn by the CPU: the same picture the plugin draws through GL, from the same
// frame settings, for machines whose only GL is a software one.
//
// The steps are the plugin's: content detection (Auto Background), the blur plan and its reduced
// target, the background sampled into it (fit, zoom, offset, rotation, mirrored edges, a box
// filter where the picture shrinks), the two Gaussian passes, and the composite: the input
// untouched over the backdrop at its opacity, premultiplied over. Where the rotation is none,
// each sampling tap's place along x depends on the column alone and along y on the row alone, so
// both are worked out once a frame into per-column and per-row tables.
//
// Work is split into bands of rows over a thread pool that lives as long as the renderer; the
// scratch memory is kept between frames and grows only when a frame's size does, so a steady
// frame allocates nothing and starts no thread. The inner loops are compiled twice (x86-64-v3,
// that is AVX2 and FMA, and the baseline) and the machine's best is picked at load.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "params/FrameSettings.h"
#include "tools/common/cpu/ThreadPool.h"

namespace corvanecli {

// How a picture's channels are stored: premultiplied RGBA, 8 or 16 bits unsigned normalised, or
// 32-bit float (values beyond 0..1 and non-finite ones kept).
enum class CpuTexels { Rgba8, Rgba16, RgbaF32 };

// A picture as the GL holds a texture: rows bottom-up. The visible width x height may lie in the
// lower-left corner of a larger texture of hardwareWidth x hardwareHeight (0: the picture's own
// size); only the picture's stretch over the output reaches beyond it, as a GL fetch clamped to
// the texture's edge does.
struct CpuPicture {
    const void* data = nullptr;
    int width = 0;
    int height = 0;
    CpuTexels format = CpuTexels::Rgba8;
    int hardwareWidth = 0;
    int hardwareHeight = 0;

    int Stride() const { return hardwareWidth > width ? hardwareWidth : width; }
    int Rows() const { return hardwareHeight > height ? hardwareHeight : height; }
};

struct CpuCanvas {
    void* data = nullptr;
    int width = 0;
    int height = 0;
    CpuTexels format = CpuTexels::Rgba8;
};

// An opaque picture as 8-bit Y'CbCr planes, rows top-down, as a video decoder hands them out, and
// where it lies on a canvas that is transparent around it. The chroma planes are of half the
// picture's size each way (4:2:0: (width + 1) / 2 x (height + 1) / 2 samples, each the colour of
// a 2x2 block of pixels) or of its full size (4:4:4). A 4:2:0 picture's corner lies on the
// canvas's chroma grid: `left` and `top` are even. The picture lies inside the canvas.
struct YuvPicture {
    const uint8_t* luma = nullptr;
    const uint8_t* cb = nullptr;
    const uint8_t* cr = nullptr;
    int width = 0;
    int height = 0;
    bool subsampled = true;  // 4:2:0, else 4:4:4
    int left = 0;            // canvas pixels from the canvas's top-left corner
    int top = 0;
    int lumaBlack = 16;      // the luma level of black: 16 in limited range, 0 in full range
};

// A frame as 8-bit Y'CbCr 4:2:0 planes of an even size, rows top-down, in the picture's coding:
// what an encoder takes.
struct YuvCanvas {
    uint8_t* luma = nullptr;
    uint8_t* cb = nullptr;
    uint8_t* cr = nullptr;
    int width = 0;
    int height = 0;
};

class CpuBackdrop {
public:
    // `threads` in all; 0 for one a core.
    explicit CpuBackdrop(int threads = 0);

    // Draws one frame of `input` with `settings` into `output` (any size; the input is stretched
    // over it bilinearly, as the plugin draws it over the host's viewport).
    void Render(const CpuPicture& input, const corvane::FrameSettings& settings, const CpuCanvas& output);

    // The same frame drawn in Y'CbCr: `input` placed on a canvas of the output's size, the rest
    // of which is transparent, drawn over black. Every step is linear in the colour values, and
    // Y'CbCr is a linear coding of the same R'G'B' ones, so the planes are those of the RGBA
    // frame's colours coded as the picture's are (within rounding), without the RGBA frame. The
    // opaque picture's content rectangle (Auto Background) is where it lies.
    void Render(const YuvPicture& input, const corvane::FrameSettings& settings, const YuvCanvas& output);

    // What draws, e.g. "cpu (AVX2, 2 threads)".
    std::string Name() const;
    // "AVX2" where the x86-64-v3 code runs, else "SSE2".
    static const char* InstructionSet();

    // The content rectangle the last frame with Auto Background found: minX, minY, maxX, maxY,
    // inclusive, rows from the bottom.
    struct Bounds {
        int minX = 0, minY = 0, maxX = 0, maxY = 0;
    };
    Bounds LastBounds() const { return bounds; }

    // One sampling tap along an axis: the two texels the bilinear fetch blends, the weight of the
    // second, and whether the tap counts (contain leaves out taps beyond the fitted picture).
    struct AxisTap {
        int i0 = 0, i1 = 0;
        float f = 0.0f;
        bool counts = true;
    };
    // The same tap on a picture's Y'CbCr planes: the two luma samples (clamped into the picture)
    // and their coverage (1 on the picture, 0 on the transparent canvas around it), and the two
    // chroma samples at the tap's position.
    struct PlaneTap {
        int l0 = 0, l1 = 0;
        float lf = 0.0f;
        float w0 = 0.0f, w1 = 0.0f;
        int k0 = 0, k1 = 0;
        float kf = 0.0f;
        bool counts = true;
    };

private:
    Bounds DetectContent(const CpuPicture& input);

    ThreadPool pool;
    Bounds bounds;
    // Kept between frames; each grows to the largest frame seen.
    std::vector<float> targetA, targetB;     // the reduced background and the blur's middle step
    std::vector<float> scratch;              // rows a thread works on, per thread
    std::vector<AxisTap> columnTaps, rowTaps;  // separable sampling
    std::vector<AxisTap> fgColumns, fgRows, bgColumns, bgRows;  // bilinear fetches of the composite
    std::vector<uint8_t> columnProfile, rowProfile;
    // The Y'CbCr frame's: the taps on the picture's planes; the target's rows enlarged, per thread;
    // the target texel each output column reads (and the two columns of each chroma block), and
    // the weight of the next one.
    std::vector<PlaneTap> planeColumnTaps, planeRowTaps;
    std::vector<float> enlarged;
    std::vector<int32_t> enlargeAt;
    std::vector<float> enlargeWeight;
};

}  // namespace corvanecli
