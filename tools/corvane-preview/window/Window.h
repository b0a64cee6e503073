// The preview's window: an OpenGL 4.1 core context to draw in, the keyboard, files dropped on it,
// the clipboard, and the frames of the controls' toolkit (Dear ImGui) drawn over the picture.
//
// Everything that depends on the window system lives behind this header, in one file per
// system (Window_glfw.cpp for GLFW on Linux), so that another system is one more file.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace corvanecli {

// The keys the preview answers to.
enum class Key { Space, Left, Right, Up, Down, Home, End, Comma, Period, B, C, Q, R, S };

struct KeyPress {
    Key key;
    bool control = false;
    bool shift = false;
};

class Window {
public:
    // Opens a window of `width` x `height` screen units with an OpenGL 4.1 core context (forward
    // compatible) current on the calling thread, and the controls' toolkit ready. Throws a
    // run-time Failure that says why when no window can be opened (no display, no such context).
    static std::unique_ptr<Window> Open(const std::string& title, int width, int height);
    virtual ~Window() = default;

    // Handles what happened since the last call, waiting up to `waitSeconds` for something to
    // happen first (0: not at all).
    virtual void HandleEvents(double waitSeconds) = 0;
    // The user asked to close the window (the window manager's close, or RequestClose()).
    virtual bool ShouldClose() const = 0;
    virtual void RequestClose() = 0;

    // Keys pressed since the last call, leaving out those typed into a text field (but for
    // Ctrl+S, Ctrl+R and Ctrl+Q, which mean nothing there).
    virtual std::vector<KeyPress> TakeKeys() = 0;
    // Files dropped on the window since the last call.
    virtual std::vector<std::string> TakeDroppedFiles() = 0;

    virtual void SetTitle(const std::string& title) = 0;
    virtual void SetClipboard(const std::string& text) = 0;

    // The size of the drawing area in pixels, and in the screen units the controls use.
    virtual void PixelSize(int& width, int& height) const = 0;
    virtual void UnitSize(int& width, int& height) const = 0;

    // A frame: BeginFrame() before the controls are built; DrawControls() draws them over whatever
    // was drawn into the default framebuffer; Present() shows the result.
    virtual void BeginFrame() = 0;
    virtual void DrawControls() = 0;
    virtual void Present() = 0;
};

}  // namespace corvanecli
