// The view: a rendered frame (a premultiplied texture) fitted into its part of the window with
// its aspect kept, over a checkerboard that shows where the frame is transparent. Drawn with the
// window's own OpenGL context, outside the controls' toolkit.
#pragma once

#include <cstdint>

namespace corvanecli {

// Window pixels, from the bottom-left corner as OpenGL counts them.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The largest rectangle of the picture's aspect inside `area`, centred.
PixelRect FitInside(int pictureWidth, int pictureHeight, const PixelRect& area);

class ViewDrawer {
public:
    // Needs the window's context current. Throws a run-time Failure when its program does not build.
    ViewDrawer();
    ~ViewDrawer();
    ViewDrawer(const ViewDrawer&) = delete;
    ViewDrawer& operator=(const ViewDrawer&) = delete;

    // Clears the default framebuffer of `windowWidth` x `windowHeight` pixels and draws the
    // texture into `shown` (where FitInside puts the picture). Shrinking averages the texels each
    // pixel covers; a texture of the shown size is copied, a texel a pixel.
    void Draw(uint32_t texture, int textureWidth, int textureHeight, const PixelRect& shown, int windowWidth,
              int windowHeight);

private:
    uint32_t program = 0;
    uint32_t vertexArray = 0;
    uint32_t sampler = 0;
    int placeLocation = -1;
    int footprintLocation = -1;
    int tapsLocation = -1;
    uint32_t copyProgram = 0;
    int copyPlaceLocation = -1;
    int copyOriginLocation = -1;
};

}  // namespace corvanecli
