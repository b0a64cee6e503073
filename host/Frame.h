// Pictures in memory, input textures and output framebuffers for driving a plugin frame by frame.
#pragma once

#include <cstdint>
#include <vector>

#include "ffgl/FFGLABI.h"

namespace host {

class Instance;

// RGBA8, rows bottom-up as OpenGL stores them, premultiplied unless a function says otherwise.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes

    Image() = default;
    Image(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0) {}

    uint8_t* Pixel(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    const uint8_t* Pixel(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Four floats per pixel, rows bottom-up, premultiplied: what a host that processes in high bit
// depth hands over. Values may lie above 1 (HDR) or be infinite or not a number.
struct FloatImage {
    int width = 0;
    int height = 0;
    std::vector<float> rgba;  // width * height * 4 floats

    FloatImage() = default;
    FloatImage(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0.0f) {}

    float* Pixel(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    const float* Pixel(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// The formats of textures and render targets: 8 bits per channel as most hosts use, or half or
// single floats as hosts that process in high bit depth use.
enum class PixelFormat { Rgba8, Rgba16F, Rgba32F };

// The IEEE half-float bits of a float, rounded to nearest (ties to even); values beyond the
// half range become infinite, infinities and NaN stay what they are.
uint16_t HalfFromFloat(float value);
float FloatFromHalf(uint16_t half);

// Straight <-> premultiplied alpha, rounding to nearest. A zero alpha unpremultiplies to zero.
Image Premultiply(Image picture);
Image Unpremultiply(Image picture);
// Top-down <-> bottom-up.
Image FlipRows(Image picture);

// A texture holding a picture in its lower-left corner; the rest of a larger hardware size is
// zero. Linear filtering, clamped to the edge.
class Texture {
public:
    // GL_RGBA8.
    explicit Texture(const Image& picture, int hardwareWidth = 0, int hardwareHeight = 0);
    // GL_RGBA8, GL_RGBA16F or GL_RGBA32F from float pixels. Half floats are converted here
    // (HalfFromFloat) and uploaded as such, so the texels are known exactly; 8 bits are the
    // values clamped to 0..1 and rounded to the nearest n / 255.
    Texture(const FloatImage& picture, PixelFormat format, int hardwareWidth = 0, int hardwareHeight = 0);
    ~Texture();
    Texture(Texture&& other) noexcept;
    Texture& operator=(Texture&& other) noexcept;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // Width/Height: the picture; HardwareWidth/HardwareHeight: the allocation.
    ffgl::FFGLTextureStruct Describe() const { return description; }
    uint32_t Handle() const { return description.Handle; }

private:
    ffgl::FFGLTextureStruct description{};
};

// A texture with a framebuffer around it, the output of a frame: RGBA8 as hosts use, or a
// float format that keeps values that are not numbers or lie outside 0..1.
class RenderTarget {
public:
    using Format = PixelFormat;

    RenderTarget(int width, int height, Format format = Format::Rgba8);
    ~RenderTarget();
    RenderTarget(RenderTarget&& other) noexcept;
    RenderTarget& operator=(RenderTarget&& other) noexcept;
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    // Binds the framebuffer for drawing and reading and sets the viewport (whole target, or the
    // given rectangle). Leaves both bound: this is the state a plugin expects to find.
    void Bind() const;
    void Bind(int x, int y, int w, int h) const;

    // Clears the whole target; the bindings and clear state in use are restored afterwards.
    void Clear(float r, float g, float b, float a) const;

    // glReadPixels of the target (or a rectangle of it); restores the bindings it changes.
    Image Read() const;
    Image Read(int x, int y, int w, int h) const;
    // The whole target into `picture`, whose memory is reused when it has the target's size.
    void ReadInto(Image& picture) const;
    // Every pixel as four floats, rows bottom-up (for the float formats).
    std::vector<float> ReadFloats() const;

    int Width() const { return width; }
    int Height() const { return height; }
    uint32_t Framebuffer() const { return framebuffer; }
    uint32_t TextureHandle() const { return texture; }
    // The colour texture as an input for another frame.
    ffgl::FFGLTextureStruct DescribeTexture() const;

private:
    void Release();

    int width = 0;
    int height = 0;
    uint32_t texture = 0;
    uint32_t framebuffer = 0;
};

// Binds the target, sets the viewport and sends code 17 with one input texture (none when
// `input` is null) and HostFBO = the target's framebuffer. Returns the plugin's result.
ffgl::FFResult RenderFrame(Instance& instance, const ffgl::FFGLTextureStruct* input, RenderTarget& target, int x,
                           int y, int w, int h);
// The same with the viewport covering the whole target.
ffgl::FFResult RenderFrame(Instance& instance, const ffgl::FFGLTextureStruct* input, RenderTarget& target);
// The same without an input texture.
ffgl::FFResult RenderFrame(Instance& instance, RenderTarget& target, int x, int y, int w, int h);

}  // namespace host
