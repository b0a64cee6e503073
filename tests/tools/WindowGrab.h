// A window's pixels as the X server holds them, read straight from the display (XGetImage) in a
// few milliseconds: fast enough to catch a frame that stays on the screen a fraction of a second.
#pragma once

#include <memory>
#include <string>

#include "host/Frame.h"

namespace tooltest {

class WindowGrab {
public:
    // The window of that id (as xdotool prints it) on $DISPLAY. Throws when the display cannot be
    // opened.
    explicit WindowGrab(const std::string& window);
    ~WindowGrab();
    WindowGrab(const WindowGrab&) = delete;
    WindowGrab& operator=(const WindowGrab&) = delete;

    // The window's contents now: RGBA, opaque, rows top-down. Empty when it cannot be read.
    host::Image Grab();

    // A key held down stays one press on the display, for as long as this object lives.
    void HoldKeysWithoutRepeat();

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};

}  // namespace tooltest
