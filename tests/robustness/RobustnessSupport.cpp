/*
 * Loads the plugin, sends it single frames and judges the float pixels that come back; it also
 * makes input pictures and reads the process's memory use from /proc. A test describes a picture,
 * passes it to ProcessFrame with a target bound, then hands the pixels read back to Inspect. No
 * state is kept between calls.
 */
#include "robustness/RobustnessSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "support/PluginPaths.h"

namespace robustness {

std::unique_ptr<host::Plugin> LoadPlugin() {
    std::string error;
    auto plugin = host::Plugin::Load(testsupport::kPluginPath, error);
    // This check does not stop the test, so a failed load still returns null and the caller must
    // assert on it.
    EXPECT_NE(plugin, nullptr) << error;
    return plugin;
}

// --- Frames and checks -----------------------------------------------------------------------

ffgl::FFResult ProcessFrame(host::Instance& instance, const ffgl::FFGLTextureStruct& input, uint32_t hostFramebuffer) {
    // The frame holds pointers to non-const structures, so it gets a local copy, valid only during
    // the call.
    ffgl::FFGLTextureStruct description = input;
    ffgl::FFGLTextureStruct* inputs[] = {&description};
    ffgl::ProcessOpenGLStruct frame{1, inputs, hostFramebuffer};
    return instance.ProcessOpenGL(&frame);
}

std::string PixelReport::Describe() const {
    std::ostringstream out;
    out << notFinite << " channels not finite, " << outOfRange << " out of range, " << notPremultiplied
        << " pixels not premultiplied, largest channel " << largest;
    return out.str();
}

PixelReport Inspect(const std::vector<float>& rgba, float tolerance) {
    PixelReport report;
    // An empty vector gives an all-zero report, which counts as sane.
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const float* p = &rgba[i];
        bool finite = true;
        for (int ch = 0; ch < 4; ++ch) {
            if (!std::isfinite(p[ch])) {
                ++report.notFinite;
                finite = false;
                continue;
            }
            if (p[ch] < -tolerance || p[ch] > 1.0f + tolerance) ++report.outOfRange;
            if (p[ch] > report.largest) report.largest = p[ch];
        }
        // A NaN or infinity would spoil alphaSum, so such a pixel skips both the sum and the
        // premultiplied check.
        if (!finite) continue;
        report.alphaSum += p[3];
        if (p[0] > p[3] + tolerance || p[1] > p[3] + tolerance || p[2] > p[3] + tolerance) ++report.notPremultiplied;
    }
    return report;
}

host::Image BarredPicture(int width, int height, uint32_t seed) {
    host::Image picture(width, height);
    // Width 40 fills columns 10 to 29; below width 4 there are no bars.
    const int left = width / 4, right = width - width / 4;
    for (int y = 0; y < height; ++y)
        for (int x = left; x < right; ++x) {
            uint8_t* p = picture.Pixel(x, y);
            // At height 30 the band is rows 12 to 17.
            const int alpha = (y * 5 / std::max(height, 1)) == 2 ? 128 : 255;  // a half-transparent band
            const int r = static_cast<int>((x * 255 / std::max(width, 1) + seed * 37) % 256);
            const int g = static_cast<int>((y * 255 / std::max(height, 1) + seed * 91) % 256);
            const int b = ((x / 3 + y / 3 + static_cast<int>(seed)) % 2) ? 220 : 40;
            // Scaling by alpha keeps colour at or below it: 220 at alpha 128 becomes 110.
            p[0] = static_cast<uint8_t>(r * alpha / 255);
            p[1] = static_cast<uint8_t>(g * alpha / 255);
            p[2] = static_cast<uint8_t>(b * alpha / 255);
            p[3] = static_cast<uint8_t>(alpha);
        }
    return picture;
}

size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t totalPages = 0, residentPages = 0;
    statm >> totalPages >> residentPages;
    return residentPages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

size_t PeakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The kernel reports kB; stoull skips the leading blanks and stops at the unit.
        if (line.rfind("VmHWM:", 0) == 0) return static_cast<size_t>(std::stoull(line.substr(6))) * 1024;
    }
    return 0;
}

}  // namespace robustness
