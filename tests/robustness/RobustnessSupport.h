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

// An RGBA32F texture with a framebuffer around it: unlike an RGBA8 target it keeps values that
// are not numbers or lie outside 0..1, so a frame that produces them is seen.
class FloatTarget {
public:
    FloatTarget(int width, int height);
    ~FloatTarget();
    FloatTarget(const FloatTarget&) = delete;
    FloatTarget& operator=(const FloatTarget&) = delete;

    // Binds the framebuffer for drawing and reading and sets the viewport.
    void Bind(int x, int y, int w, int h) const;
    void Bind() const { Bind(0, 0, width, height); }
    // Clears the whole target; bindings, clear colour, mask and scissor are restored.
    void Clear(float r, float g, float b, float a) const;
    // Every pixel, rows bottom-up, four floats each; restores the read binding and pack state.
    std::vector<float> Read() const;

    int Width() const { return width; }
    int Height() const { return height; }
    uint32_t Framebuffer() const { return framebuffer; }

private:
    int width = 0;
    int height = 0;
    uint32_t texture = 0;
    uint32_t framebuffer = 0;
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
