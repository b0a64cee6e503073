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

class CpuBackdrop {
public:
    // `threads` in all; 0 for one a core.
    explicit CpuBackdrop(int threads = 0);

    // Draws one frame of `input` with `settings` into `output` (any size; the input is stretched
    // over it bilinearly, as the plugin draws it over the host's viewport).
    void Render(const CpuPicture& input, const corvane::FrameSettings& settings, const CpuCanvas& output);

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
};

}  // namespace corvanecli
