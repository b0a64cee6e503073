/*
 * Supplies the pictures fed to a plugin instance and the surfaces it draws on. Texture uploads an
 * image, RenderTarget owns a texture with a framebuffer around it, and RenderFrame binds a target,
 * describes the input in a ProcessOpenGLStruct and calls the instance; the Read methods then fetch
 * the result. Uploads, clears and read-backs put back the GL state they change, while Bind and
 * RenderFrame leave the target bound. Everything but the image and half-float helpers needs a
 * current GL context.
 */
#include "host/Frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "host/HostGL.h"
#include "host/Plugin.h"

namespace host {

namespace {

// Adding 127 rounds to nearest: colour 200 at alpha 128 gives 25727 / 255 = 100. Alpha 255 returns
// the colour unchanged.
uint8_t RoundedProduct(int colour, int alpha) { return static_cast<uint8_t>((colour * alpha + 127) / 255); }

// Alpha must not be 0. Colour 100 at alpha 128 gives 25564 / 128 = 199, so a 200 that was
// premultiplied first comes back one lower. The cap catches colours above their alpha, such as 200
// at alpha 100, which would give 510.
uint8_t RoundedQuotient(int colour, int alpha) {
    return static_cast<uint8_t>(std::min(255, (colour * 255 + alpha / 2) / alpha));
}

GLint GetInteger(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// Tightly packed client memory for uploads and read-backs, restored on scope exit.
class PixelStoreScope {
public:
    // Each value is saved before the first one is changed, so the destructor can restore exactly
    // what the caller had.
    PixelStoreScope(GLenum alignment, GLenum rowLength, GLenum skipPixels, GLenum skipRows, GLenum bufferTarget,
                    GLenum bufferBinding)
        : names{alignment, rowLength, skipPixels, skipRows}, bufferTarget(bufferTarget) {
        for (int i = 0; i < 4; ++i) saved[i] = GetInteger(names[i]);
        savedBuffer = GetInteger(bufferBinding);
        glPixelStorei(alignment, 1);
        glPixelStorei(rowLength, 0);
        glPixelStorei(skipPixels, 0);
        glPixelStorei(skipRows, 0);
        // With a pixel buffer bound, GL would take the client pointer of an upload or read-back as
        // an offset into that buffer.
        glBindBuffer(bufferTarget, 0);
    }
    ~PixelStoreScope() {
        for (int i = 0; i < 4; ++i) glPixelStorei(names[i], saved[i]);
        glBindBuffer(bufferTarget, static_cast<GLuint>(savedBuffer));
    }
    // A copy would restore the saved state a second time, at the wrong moment.
    PixelStoreScope(const PixelStoreScope&) = delete;
    PixelStoreScope& operator=(const PixelStoreScope&) = delete;

private:
    GLenum names[4];
    GLint saved[4] = {};
    GLenum bufferTarget;
    GLint savedBuffer = 0;
};

// The unpack state governs uploads with glTexImage2D and glTexSubImage2D; the pack state below
// governs glReadPixels. The two are independent in GL, so each direction saves only its own.
struct UnpackScope : PixelStoreScope {
    UnpackScope()
        : PixelStoreScope(GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SKIP_ROWS,
                          GL_PIXEL_UNPACK_BUFFER, GL_PIXEL_UNPACK_BUFFER_BINDING) {}
};

struct PackScope : PixelStoreScope {
    PackScope()
        : PixelStoreScope(GL_PACK_ALIGNMENT, GL_PACK_ROW_LENGTH, GL_PACK_SKIP_PIXELS, GL_PACK_SKIP_ROWS,
                          GL_PIXEL_PACK_BUFFER, GL_PIXEL_PACK_BUFFER_BINDING) {}
};

// Restores the 2D texture bound on the active unit.
class TextureBindingScope {
public:
    // Both the query and the restore act on the active texture unit, so that unit must not change
    // while the scope lives.
    TextureBindingScope() : saved(GetInteger(GL_TEXTURE_BINDING_2D)) {}
    ~TextureBindingScope() { glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved)); }
    TextureBindingScope(const TextureBindingScope&) = delete;
    TextureBindingScope& operator=(const TextureBindingScope&) = delete;

private:
    GLint saved;
};

// Restores one framebuffer binding point.
class FramebufferBindingScope {
public:
    // Target and binding must name the same point, for example GL_READ_FRAMEBUFFER with
    // GL_READ_FRAMEBUFFER_BINDING; otherwise the wrong framebuffer would be put back.
    FramebufferBindingScope(GLenum target, GLenum binding) : target(target), saved(GetInteger(binding)) {}
    ~FramebufferBindingScope() { glBindFramebuffer(target, static_cast<GLuint>(saved)); }
    FramebufferBindingScope(const FramebufferBindingScope&) = delete;
    FramebufferBindingScope& operator=(const FramebufferBindingScope&) = delete;

private:
    GLenum target;
    GLint saved;
};

// Acts on the texture currently bound. The minifying filter has to be set because GL's default
// expects mipmaps, and a texture with level 0 alone would be incomplete and sample as black.
void SetSamplingParameters() {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

}  // namespace

// --- Image helpers ---------------------------------------------------------------------------

Image Premultiply(Image picture) {
    // Works on the by-value copy, leaving the caller's picture alone. The bound i + 3 skips an
    // incomplete last pixel.
    for (size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
        const int alpha = picture.rgba[i + 3];
        for (size_t c = 0; c < 3; ++c) picture.rgba[i + c] = RoundedProduct(picture.rgba[i + c], alpha);
    }
    return picture;
}

Image Unpremultiply(Image picture) {
    for (size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
        const int alpha = picture.rgba[i + 3];
        for (size_t c = 0; c < 3; ++c) {
            // Fully transparent pixels hold no recoverable colour, so they become 0, which also
            // avoids dividing by zero.
            picture.rgba[i + c] = alpha == 0 ? 0 : RoundedQuotient(picture.rgba[i + c], alpha);
        }
    }
    return picture;
}

Image FlipRows(Image picture) {
    const size_t rowBytes = static_cast<size_t>(picture.width) * 4;
    // Swaps the outer rows and moves inward. With five rows it swaps 0 with 4 and 1 with 3,
    // leaving row 2 in place; with fewer than two rows it does nothing.
    for (int top = 0, bottom = picture.height - 1; top < bottom; ++top, --bottom) {
        std::swap_ranges(picture.rgba.begin() + top * rowBytes, picture.rgba.begin() + (top + 1) * rowBytes,
                         picture.rgba.begin() + bottom * rowBytes);
    }
    return picture;
}

// --- Half floats ----------------------------------------------------------------------------

uint16_t HalfFromFloat(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    // Taken from the raw bits and not from a comparison, so negative zero keeps its sign.
    const auto sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    if (std::isnan(value)) return static_cast<uint16_t>(sign | 0x7E00u);  // a quiet NaN
    const double magnitude = std::fabs(static_cast<double>(value));
    // 65520 lies halfway between 65504, the largest half, and 65536, and that tie rounds up to
    // infinity. An infinite input ends here too.
    if (magnitude >= 65520.0) return static_cast<uint16_t>(sign | 0x7C00u);  // rounds beyond 65504
    if (magnitude < std::ldexp(1.0, -14)) {
        // Subnormal: whole units of 2^-24; a carry into 0x400 is the smallest normal number.
        return static_cast<uint16_t>(sign | static_cast<uint16_t>(std::nearbyint(magnitude * std::ldexp(1.0, 24))));
    }
    int exponent = 0;
    std::frexp(magnitude, &exponent);  // magnitude in [2^(exponent-1), 2^exponent)
    // 1024 to 2048 units of the spacing; 2048 carries into the next exponent, as it should.
    const auto units = static_cast<uint32_t>(std::nearbyint(std::ldexp(magnitude, 11 - exponent)));
    // The units include the implicit leading 1024, which is subtracted again. For 1.0 the exponent
    // is 1 and the units are 1024, giving 15 << 10 = 0x3C00. For 1.9999 the units round to 2048,
    // and the extra 1024 carries the result to 0x4000, which is 2.0.
    return static_cast<uint16_t>(sign | (((static_cast<uint32_t>(exponent) + 14u) << 10) + units - 1024u));
}

float FloatFromHalf(uint16_t half) {
    const float sign = (half & 0x8000u) ? -1.0f : 1.0f;
    const int exponent = (half >> 10) & 0x1F;
    const int mantissa = half & 0x3FF;
    // Any NaN comes back as a plain one, without its payload or sign.
    if (exponent == 0x1F) return mantissa ? std::nanf("") : sign * INFINITY;
    if (exponent == 0) return sign * std::ldexp(static_cast<float>(mantissa), -24);
    // Puts back the implicit 1024; 25 is the exponent bias of 15 plus the 10 mantissa bits. 0x3C00
    // has exponent 15 and mantissa 0, so it gives 1024 * 2^-10 = 1.
    return sign * std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
}

// --- Texture ---------------------------------------------------------------------------------

namespace {

// A texture of at least the picture's size, zero around the picture: `texels` are its pixels,
// rows bottom-up, four channels of `type` each.
template <typename Channel>
ffgl::FFGLTextureStruct MakeTexture(GLint internalFormat, GLenum type, int width, int height, const Channel* texels,
                                    int hardwareWidth, int hardwareHeight) {
    ffgl::FFGLTextureStruct description{};
    // A hardware size smaller than the picture, such as 0, is raised to the picture's own size.
    const int allocatedWidth = std::max(width, hardwareWidth);
    const int allocatedHeight = std::max(height, hardwareHeight);
    // The picture size and the allocated size are reported separately because texture coordinates
    // span the whole allocation: a picture 640 wide in a texture 1024 wide ends at 0.625.
    description.Width = static_cast<uint32_t>(width);
    description.Height = static_cast<uint32_t>(height);
    description.HardwareWidth = static_cast<uint32_t>(allocatedWidth);
    description.HardwareHeight = static_cast<uint32_t>(allocatedHeight);

    TextureBindingScope restoreBinding;
    UnpackScope tightRows;
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    SetSamplingParameters();
    // Storage allocated without data has undefined contents, so zeros are uploaded first to give
    // the margin around the picture a known value.
    const std::vector<Channel> zeros(static_cast<size_t>(allocatedWidth) * allocatedHeight * 4, Channel{});
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, allocatedWidth, allocatedHeight, 0, GL_RGBA, type, zeros.data());
    // The picture goes to the lower left corner; an empty one has no texels to upload.
    if (width > 0 && height > 0) glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, type, texels);
    description.Handle = name;
    return description;
}

}  // namespace

Texture::Texture(const Image& picture, int hardwareWidth, int hardwareHeight)
    : description(MakeTexture(GL_RGBA8, GL_UNSIGNED_BYTE, picture.width, picture.height, picture.rgba.data(),
                              hardwareWidth, hardwareHeight)) {}

Texture::Texture(const FloatImage& picture, PixelFormat format, int hardwareWidth, int hardwareHeight) {
    switch (format) {
        case PixelFormat::Rgba8: {
            std::vector<uint8_t> bytes(picture.rgba.size());
            for (size_t i = 0; i < bytes.size(); ++i) {
                const float v = picture.rgba[i] > 0.0f ? std::min(picture.rgba[i], 1.0f) : 0.0f;  // NaN gives 0
                // The clamp keeps the product within 0 to 255, so the cast cannot wrap. 0.5 gives
                // 127.5, which lround takes to 128.
                bytes[i] = static_cast<uint8_t>(std::lround(v * 255.0f));
            }
            description = MakeTexture(GL_RGBA8, GL_UNSIGNED_BYTE, picture.width, picture.height, bytes.data(),
                                      hardwareWidth, hardwareHeight);
            break;
        }
        case PixelFormat::Rgba16F: {
            std::vector<uint16_t> halves(picture.rgba.size());
            // Half floats keep values outside 0 to 1, but anything that rounds beyond 65504
            // becomes infinity.
            for (size_t i = 0; i < halves.size(); ++i) halves[i] = HalfFromFloat(picture.rgba[i]);
            description = MakeTexture(GL_RGBA16F, GL_HALF_FLOAT, picture.width, picture.height, halves.data(),
                                      hardwareWidth, hardwareHeight);
            break;
        }
        case PixelFormat::Rgba32F:
            description = MakeTexture(GL_RGBA32F, GL_FLOAT, picture.width, picture.height, picture.rgba.data(),
                                      hardwareWidth, hardwareHeight);
            break;
    }
}

Texture::~Texture() {
    if (description.Handle) glDeleteTextures(1, &description.Handle);
}

// Clearing the source leaves it with handle 0, so its destructor does not delete the texture that
// now belongs here.
Texture::Texture(Texture&& other) noexcept : description(other.description) { other.description = {}; }

Texture& Texture::operator=(Texture&& other) noexcept {
    // The previous texture moves into the other object and is deleted when that one is destroyed.
    std::swap(description, other.description);
    return *this;
}

// --- RenderTarget ----------------------------------------------------------------------------

RenderTarget::RenderTarget(int w, int h, Format format) : width(w), height(h) {
    {
        TextureBindingScope restoreBinding;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        SetSamplingParameters();
        const GLint internalFormat = format == Format::Rgba32F   ? GL_RGBA32F
                                     : format == Format::Rgba16F ? GL_RGBA16F
                                                                 : GL_RGBA8;
        glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, GL_RGBA,
                     format == Format::Rgba8 ? GL_UNSIGNED_BYTE : GL_FLOAT, nullptr);
    }
    // The read binding is left alone, because attaching and clearing need only the draw binding.
    FramebufferBindingScope restoreDraw(GL_DRAW_FRAMEBUFFER, GL_DRAW_FRAMEBUFFER_BINDING);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // The texture was allocated without data, so this gives it defined contents; it must follow
    // the attachment, which makes the framebuffer point at the texture.
    Clear(0.0f, 0.0f, 0.0f, 0.0f);
}

void RenderTarget::Release() {
    if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
    if (texture) glDeleteTextures(1, &texture);
    // The zeros turn a second call into a no-op.
    framebuffer = texture = 0;
}

RenderTarget::~RenderTarget() { Release(); }

RenderTarget::RenderTarget(RenderTarget&& other) noexcept
    : width(other.width), height(other.height), texture(other.texture), framebuffer(other.framebuffer) {
    // The source keeps its size but owns no GL objects any more, so each name is deleted once.
    other.texture = other.framebuffer = 0;
}

RenderTarget& RenderTarget::operator=(RenderTarget&& other) noexcept {
    std::swap(width, other.width);
    std::swap(height, other.height);
    std::swap(texture, other.texture);
    std::swap(framebuffer, other.framebuffer);
    return *this;
}

void RenderTarget::Bind() const { Bind(0, 0, width, height); }

void RenderTarget::Bind(int x, int y, int w, int h) const {
    // Sets the draw and read bindings together and restores neither; the target stays bound for
    // the drawing that follows.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(x, y, w, h);
}

// Saves and restores the state it overrides, so it may be called in the middle of a frame. The
// viewport is not among it, since glClear ignores the viewport.
void RenderTarget::Clear(float r, float g, float b, float a) const {
    FramebufferBindingScope restoreDraw(GL_DRAW_FRAMEBUFFER, GL_DRAW_FRAMEBUFFER_BINDING);
    GLfloat savedColour[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, savedColour);
    GLboolean savedMask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, savedMask);
    const bool scissor = glIsEnabled(GL_SCISSOR_TEST);

    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    // Scissor and colour mask both limit glClear, so leftovers from earlier drawing would leave
    // part of the target or some channels uncleared.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);

    glClearColor(savedColour[0], savedColour[1], savedColour[2], savedColour[3]);
    glColorMask(savedMask[0], savedMask[1], savedMask[2], savedMask[3]);
    if (scissor) glEnable(GL_SCISSOR_TEST);
}

Image RenderTarget::Read() const { return Read(0, 0, width, height); }

// Coordinates count from the lower left corner, so the rows arrive bottom-up. Reading as bytes
// limits the values of a float target to 0 to 1.
Image RenderTarget::Read(int x, int y, int w, int h) const {
    Image picture(w, h);
    FramebufferBindingScope restoreRead(GL_READ_FRAMEBUFFER, GL_READ_FRAMEBUFFER_BINDING);
    PackScope tightRows;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, picture.rgba.data());
    return picture;
}

void RenderTarget::ReadInto(Image& picture) const {
    // Reuses the picture's memory when the size already matches, which spares an allocation when
    // frames are read repeatedly.
    if (picture.width != width || picture.height != height) picture = Image(width, height);
    FramebufferBindingScope restoreRead(GL_READ_FRAMEBUFFER, GL_READ_FRAMEBUFFER_BINDING);
    PackScope tightRows;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, picture.rgba.data());
}

std::vector<float> RenderTarget::ReadFloats() const {
    // The cast comes first so that the product is computed in size_t and not in int.
    std::vector<float> rgba(static_cast<size_t>(width) * height * 4);
    FramebufferBindingScope restoreRead(GL_READ_FRAMEBUFFER, GL_READ_FRAMEBUFFER_BINDING);
    PackScope tightRows;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, rgba.data());
    return rgba;
}

// Lets the result of one frame serve as the input of another. There is no margin, so both sizes
// are equal. The target still owns the texture and must outlive any use of the description.
ffgl::FFGLTextureStruct RenderTarget::DescribeTexture() const {
    const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    return ffgl::FFGLTextureStruct{w, h, w, h, texture};
}

// --- Frames ----------------------------------------------------------------------------------

ffgl::FFResult RenderFrame(Instance& instance, const ffgl::FFGLTextureStruct* input, RenderTarget& target, int x,
                           int y, int w, int h) {
    // Binds before the call, so the instance starts with the target and its viewport rectangle
    // already set.
    target.Bind(x, y, w, h);
    // The instance gets a pointer to a copy, so whatever it writes there does not reach the
    // caller's description. Copy and array live only for this call.
    ffgl::FFGLTextureStruct inputCopy = input ? *input : ffgl::FFGLTextureStruct{};
    ffgl::FFGLTextureStruct* inputs[1] = {&inputCopy};
    ffgl::ProcessOpenGLStruct frame{};
    // Without an input the count is 0 and the array null, as for a plugin that generates its
    // picture.
    frame.numInputTextures = input ? 1u : 0u;
    frame.inputTextures = input ? inputs : nullptr;
    // Names the framebuffer to return to when an instance binds others for its own passes.
    frame.HostFBO = target.Framebuffer();
    return instance.ProcessOpenGL(&frame);
}

ffgl::FFResult RenderFrame(Instance& instance, const ffgl::FFGLTextureStruct* input, RenderTarget& target) {
    return RenderFrame(instance, input, target, 0, 0, target.Width(), target.Height());
}

ffgl::FFResult RenderFrame(Instance& instance, RenderTarget& target, int x, int y, int w, int h) {
    return RenderFrame(instance, nullptr, target, x, y, w, h);
}

}  // namespace host
