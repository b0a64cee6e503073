#include "tools/common/sinks/Yuv420.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvanecli {

namespace {

// The weights that make a level of each plane from R', G' and B' levels, and its offset.
struct Weights {
    double luma[3], cb[3], cr[3];
    int lumaOffset;

    explicit Weights(const YuvCoding& coding) {
        const double kr = coding.bt709 ? 0.2126 : 0.299, kb = coding.bt709 ? 0.0722 : 0.114, kg = 1.0 - kr - kb;
        const double lumaScale = (coding.fullRange ? 255.0 : 219.0) / 255.0;
        const double chromaScale = (coding.fullRange ? 255.0 : 224.0) / 255.0;
        lumaOffset = coding.fullRange ? 0 : 16;
        const double u = chromaScale / (2.0 * (1.0 - kb)), v = chromaScale / (2.0 * (1.0 - kr));
        const double l[3] = {lumaScale * kr, lumaScale * kg, lumaScale * kb};
        const double b[3] = {-u * kr, -u * kg, u * (1.0 - kb)};
        const double r[3] = {v * (1.0 - kr), -v * kg, -v * kb};
        for (int c = 0; c < 3; ++c) {
            luma[c] = l[c];
            cb[c] = b[c];
            cr[c] = r[c];
        }
    }
};

uint8_t Level(double v) { return static_cast<uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0)); }

}  // namespace

void PackPlanes(const uint8_t* rgba, int width, int height, const PlaneFormat& format, std::vector<uint8_t>& planes) {
    const Weights w(format.coding);
    const int step = format.subsampled ? 2 : 1;
    const int chromaWidth = (width + step - 1) / step, chromaHeight = (height + step - 1) / step;
    const size_t lumaBytes = static_cast<size_t>(width) * height;
    const size_t chromaBytes = static_cast<size_t>(chromaWidth) * chromaHeight;
    planes.resize(lumaBytes + 2 * chromaBytes);
    // Pixel (x, y) from the top-left corner; the picture's rows go bottom-up.
    auto pixel = [&](int x, int y) { return rgba + (static_cast<size_t>(height - 1 - y) * width + x) * 4; };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = pixel(x, y);
            planes[static_cast<size_t>(y) * width + x] =
                Level(w.lumaOffset + w.luma[0] * p[0] + w.luma[1] * p[1] + w.luma[2] * p[2]);
        }
    }
    for (int j = 0; j < chromaHeight; ++j) {
        for (int i = 0; i < chromaWidth; ++i) {
            double mean[3] = {0, 0, 0};
            int count = 0;
            for (int y = j * step; y < std::min(height, (j + 1) * step); ++y) {
                for (int x = i * step; x < std::min(width, (i + 1) * step); ++x, ++count) {
                    for (int c = 0; c < 3; ++c) mean[c] += pixel(x, y)[c];
                }
            }
            for (double& m : mean) m /= count;
            const size_t at = static_cast<size_t>(j) * chromaWidth + i;
            planes[lumaBytes + at] = Level(128.0 + w.cb[0] * mean[0] + w.cb[1] * mean[1] + w.cb[2] * mean[2]);
            planes[lumaBytes + chromaBytes + at] = Level(128.0 + w.cr[0] * mean[0] + w.cr[1] * mean[1] + w.cr[2] * mean[2]);
        }
    }
}

void PackYuv420(const uint8_t* rgba, int width, int height, const YuvCoding& coding, std::vector<uint8_t>& planes) {
    // Fixed point with 16 fraction bits: each level is the weighted sum of the channels plus the
    // offset, rounded once; chroma sums a 2x2 block (two bits more) and its offset of 128 keeps
    // every sum positive before the shift.
    const Weights w(coding);
    const int lumaOffset = w.lumaOffset;
    auto fixed = [](double value) { return static_cast<int32_t>(std::lround(value * 65536.0)); };
    const int32_t yr = fixed(w.luma[0]), yg = fixed(w.luma[1]), yb = fixed(w.luma[2]);
    const int32_t ur = fixed(w.cb[0]), ug = fixed(w.cb[1]), ub = fixed(w.cb[2]);
    const int32_t vr = fixed(w.cr[0]), vg = fixed(w.cr[1]), vb = fixed(w.cr[2]);

    // One pass over the frame, two picture rows at a time: each pixel is read once, for its luma
    // and for its block's chroma.
    const size_t lumaBytes = static_cast<size_t>(width) * height;
    const int chromaWidth = width / 2, chromaHeight = height / 2;
    const size_t chromaBytes = static_cast<size_t>(chromaWidth) * chromaHeight;
    planes.resize(lumaBytes + 2 * chromaBytes);
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    const int32_t lumaStart = (lumaOffset << 16) + (1 << 15);
    const int32_t chromaStart = (128 << 18) + (1 << 17);
    for (int y = 0; y < chromaHeight; ++y) {
        // Picture rows 2y and 2y + 1 from the top; the frame's rows go bottom-up.
        const uint8_t* upper = rgba + rowBytes * static_cast<size_t>(height - 1 - 2 * y);
        const uint8_t* lower = upper - rowBytes;
        uint8_t* lumaUpper = planes.data() + static_cast<size_t>(2 * y) * width;
        uint8_t* lumaLower = lumaUpper + width;
        uint8_t* uOut = planes.data() + lumaBytes + static_cast<size_t>(y) * chromaWidth;
        uint8_t* vOut = uOut + chromaBytes;
        for (int x = 0; x < chromaWidth; ++x) {
            uint32_t pixels[4];  // the 2x2 block: upper left, upper right, lower left, lower right
            std::memcpy(&pixels[0], upper + x * 8, 8);
            std::memcpy(&pixels[2], lower + x * 8, 8);
            int32_t lumas[4], r = 0, g = 0, b = 0;
            for (int k = 0; k < 4; ++k) {
                uint8_t channels[4];
                std::memcpy(channels, &pixels[k], 4);
                lumas[k] = (lumaStart + yr * channels[0] + yg * channels[1] + yb * channels[2]) >> 16;
                r += channels[0];
                g += channels[1];
                b += channels[2];
            }
            lumaUpper[2 * x] = static_cast<uint8_t>(lumas[0]);
            lumaUpper[2 * x + 1] = static_cast<uint8_t>(lumas[1]);
            lumaLower[2 * x] = static_cast<uint8_t>(lumas[2]);
            lumaLower[2 * x + 1] = static_cast<uint8_t>(lumas[3]);
            uOut[x] = static_cast<uint8_t>(std::min(255, (chromaStart + ur * r + ug * g + ub * b) >> 18));
            vOut[x] = static_cast<uint8_t>(std::min(255, (chromaStart + vr * r + vg * g + vb * b) >> 18));
        }
    }
}

}  // namespace corvanecli
