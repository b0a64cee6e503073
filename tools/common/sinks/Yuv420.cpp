#include "tools/common/sinks/Yuv420.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvanecli {

void PackYuv420(const uint8_t* rgba, int width, int height, const YuvCoding& coding, std::vector<uint8_t>& planes) {
    // Fixed point with 16 fraction bits: each level is the weighted sum of the channels plus the
    // offset, rounded once; chroma sums a 2x2 block (two bits more) and its offset of 128 keeps
    // every sum positive before the shift.
    const double kr = coding.bt709 ? 0.2126 : 0.299, kb = coding.bt709 ? 0.0722 : 0.114, kg = 1.0 - kr - kb;
    const double lumaScale = (coding.fullRange ? 255.0 : 219.0) / 255.0;
    const double chromaScale = (coding.fullRange ? 255.0 : 224.0) / 255.0;
    const int lumaOffset = coding.fullRange ? 0 : 16;
    auto fixed = [](double value) { return static_cast<int32_t>(std::lround(value * 65536.0)); };
    const int32_t yr = fixed(lumaScale * kr), yg = fixed(lumaScale * kg), yb = fixed(lumaScale * kb);
    const double u = chromaScale / (2.0 * (1.0 - kb)), v = chromaScale / (2.0 * (1.0 - kr));
    const int32_t ur = fixed(-u * kr), ug = fixed(-u * kg), ub = fixed(u * (1.0 - kb));
    const int32_t vr = fixed(v * (1.0 - kr)), vg = fixed(-v * kg), vb = fixed(-v * kb);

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
