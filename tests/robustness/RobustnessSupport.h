// Shared by the robustness tests: a float output target, checks of what a frame wrote, and
// test pictures with transparent parts so the backdrop shows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/Frame.h"
#include "host/Plugin.h"

namespace robustness {

// The plugin under test, loaded through plugMain only. Fails the current test when it cannot load.
std::unique_ptr<host::Plugin> LoadPlugin();

// An RGBA32F target: unlike an RGBA8 target it keeps values that are not numbers or lie
// outside 0..1, so a frame that produces them is seen.
struct FloatTarget : host::RenderTarget {
    FloatTarget(int width, int height) : host::RenderTarget(width, height, Format::Rgba32F) {}
};

// Sends code 17 with one input (HostFBO = the target's framebuffer) into the framebuffer and
// viewport bound now. Returns the plugin's answer.
ffgl::FFResult ProcessFrame(host::Instance& instance, const ffgl::FFGLTextureStruct& input, uint32_t hostFramebuffer);

// What a frame left in a float target.
struct PixelReport {
    int notFinite = 0;         // channels that are NaN or infinite
    int outOfRange = 0;        // channels below 0 or above 1 by more than the tolerance
    int notPremultiplied = 0;  // pixels whose colour exceeds their alpha by more than the tolerance
    float largest = 0.0f;      // largest finite channel value
    double alphaSum = 0.0;     // sum of the alpha channel over the pixels, finite ones only

    bool Sane() const { return notFinite == 0 && outOfRange == 0 && notPremultiplied == 0; }
    std::string Describe() const;
};
// Checks every pixel of `rgba` (four floats per pixel) with the given tolerance.
PixelReport Inspect(const std::vector<float>& rgba, float tolerance);

// A premultiplied picture whose left and right quarters are fully transparent and whose middle
// holds an opaque, colourful pattern with a half-transparent band, varied by `seed`.
host::Image BarredPicture(int width, int height, uint32_t seed = 0);

// Resident set size of this process in bytes (from /proc/self/statm), and its peak (VmHWM).
size_t ResidentBytes();
size_t PeakResidentBytes();

}  // namespace robustness
