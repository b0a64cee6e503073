/*
 * Copies a window's pixels out of the X server into an RGBA image. The constructor opens a
 * connection of its own, which each Grab() uses to ask for the window's current size and contents
 * and which the destructor closes. Xlib errors are swallowed, so failures show as null or zero
 * results and end in an empty image.
 */
#include "tools/WindowGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace tooltest {

namespace {

// Where a channel lies in a pixel, from its mask: the shift of its lowest bit.
int Shift(unsigned long mask) {
    // A mask of 0xff0000 gives 16. The test for a zero mask keeps the loop from running forever.
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

// Defined here so that Xlib's types and macros stay out of the header.
struct WindowGrab::Connection {
    Display* display = nullptr;
    Window window = 0;
    bool repeatOff = false;
};

WindowGrab::WindowGrab(const std::string& window) : connection(std::make_unique<Connection>()) {
    connection->display = XOpenDisplay(nullptr);
    if (!connection->display) throw std::runtime_error("cannot open the X display");
    connection->window = static_cast<Window>(std::stoul(window));
    XSetErrorHandler(IgnoreErrors);  // a window that is gone gives an empty grab, not an exit
}

WindowGrab::~WindowGrab() {
    // Key repeat is a setting of the whole display and outlives this connection, so it must be
    // restored before closing.
    if (connection->repeatOff) XAutoRepeatOn(connection->display);
    XCloseDisplay(connection->display);
}

void WindowGrab::HoldKeysWithoutRepeat() {
    XAutoRepeatOff(connection->display);
    // Waits until the server has handled the request, so repeat is off on return.
    XSync(connection->display, False);
    connection->repeatOff = true;
}

host::Image WindowGrab::Grab() {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(connection->display, connection->window, &attributes)) return {};
    XImage* image = XGetImage(connection->display, connection->window, 0, 0, attributes.width, attributes.height,
                              AllPlanes, ZPixmap);
    if (!image) return {};
    host::Image picture(image->width, image->height);
    const int red = Shift(image->red_mask), green = Shift(image->green_mask), blue = Shift(image->blue_mask);
    // 32-bit pixels in this machine's byte order are read in place; anything else through Xlib.
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    for (int y = 0; y < image->height; ++y) {
        // Rows may be padded, so they are stepped by bytes_per_line.
        const uint8_t* row = reinterpret_cast<const uint8_t*>(image->data) + static_cast<size_t>(y) * image->bytes_per_line;
        for (int x = 0; x < image->width; ++x) {
            uint32_t word = 0;
            if (direct) std::memcpy(&word, row + x * 4, 4);
            const unsigned long pixel = direct ? word : XGetPixel(image, x, y);
            uint8_t* out = picture.Pixel(x, y);
            // The cast keeps the low 8 bits, dropping the channels above.
            out[0] = static_cast<uint8_t>(pixel >> red);
            out[1] = static_cast<uint8_t>(pixel >> green);
            out[2] = static_cast<uint8_t>(pixel >> blue);
            out[3] = 255;
        }
    }
    XDestroyImage(image);
    return picture;
}

}  // namespace tooltest
