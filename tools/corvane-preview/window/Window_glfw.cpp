// The window on GLFW (X11 on Linux), with Dear ImGui's GLFW and OpenGL 3 back ends.
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#ifdef CORVANE_PREVIEW_KEEP_LIBRARIES_LOADED
#include <dlfcn.h>
#include <link.h>
#endif

#include "tools/common/system/Failure.h"
#include "tools/corvane-preview/window/Window.h"

namespace corvanecli {

namespace {

// GLFW reports its failures through a callback; the last one explains the next failed call.
std::string lastError;

// The callback carries no user pointer, so the text goes into a variable of the file; a newer
// error replaces an older one.
void KeepError(int, const char* description) { lastError = description ? description : "unknown GLFW error"; }

// Clearing the message once it is read keeps it from being blamed for a later failure. `otherwise`
// serves when GLFW reported nothing.
std::string TakeError(const char* otherwise) {
    std::string error = lastError.empty() ? otherwise : lastError;
    lastError.clear();
    return error;
}

// Sanitizer builds keep the window system's and the GL driver's libraries mapped until exit,
// which closing the window system would unload: what they still hold then is reachable through
// them, and a leak report can name their code.
void KeepLibrariesLoaded() {
#ifdef CORVANE_PREVIEW_KEEP_LIBRARIES_LOADED
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            // RTLD_NOLOAD loads nothing new and only finds what is already mapped, and
            // RTLD_NODELETE marks that to stay. Entries without a name, such as the main program,
            // are skipped.
            if (info->dlpi_name && info->dlpi_name[0]) dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
#endif
}

// Writes `key` only when it returns true. GLFW names keys by their place on a US keyboard, so on
// another layout the key at that place counts, whatever is printed on it.
bool KeyFor(int glfwKey, Key& key) {
    switch (glfwKey) {
        case GLFW_KEY_SPACE: key = Key::Space; return true;
        case GLFW_KEY_LEFT: key = Key::Left; return true;
        case GLFW_KEY_RIGHT: key = Key::Right; return true;
        case GLFW_KEY_UP: key = Key::Up; return true;
        case GLFW_KEY_DOWN: key = Key::Down; return true;
        case GLFW_KEY_HOME: key = Key::Home; return true;
        case GLFW_KEY_END: key = Key::End; return true;
        case GLFW_KEY_COMMA: key = Key::Comma; return true;
        case GLFW_KEY_PERIOD: key = Key::Period; return true;
        case GLFW_KEY_B: key = Key::B; return true;
        case GLFW_KEY_C: key = Key::C; return true;
        case GLFW_KEY_Q: key = Key::Q; return true;
        case GLFW_KEY_R: key = Key::R; return true;
        case GLFW_KEY_S: key = Key::S; return true;
        default: return false;
    }
}

// Owns the GLFW window and the Dear ImGui context. GLFW's callbacks queue keys and dropped files
// while events are handled, and the Take methods hand the queues over. Close() ends GLFW for the
// whole process, so two of these windows cannot live side by side.
class GlfwWindow : public Window {
public:
    GlfwWindow(const std::string& title, int width, int height) {
        // GLFW allows this before glfwInit, so that a failure of glfwInit itself leaves a message
        // for TakeError.
        glfwSetErrorCallback(KeepError);
        if (!glfwInit()) RunError("cannot open a window: " + TakeError("no window system"));
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        window = glfwCreateWindow(width, height, title.c_str(), nullptr, nullptr);
        // The destructor does not run for a constructor that throws, so GLFW is ended here by
        // hand. The message is taken first, before glfwTerminate can report an error of its own.
        if (!window) {
            const std::string error = TakeError("the window system refused");
            glfwTerminate();
            RunError("cannot open a window with an OpenGL 4.1 core context: " + error);
        }
        glfwMakeContextCurrent(window);
        // Acts on the current context, so it must follow glfwMakeContextCurrent. With 1, swaps
        // wait for the display's refresh.
        glfwSwapInterval(1);
        // The callbacks below are plain functions without captures and find their object through
        // this pointer.
        glfwSetWindowUserPointer(window, this);
        // Set before the toolkit's own, which passes every event on to these.
        glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int, int action, int mods) {
            static_cast<GlfwWindow*>(glfwGetWindowUserPointer(w))->OnKey(key, action, mods);
        });
        // GLFW owns the path strings and keeps them only until the callback returns, so they are
        // copied.
        glfwSetDropCallback(window, [](GLFWwindow* w, int count, const char** paths) {
            auto* self = static_cast<GlfwWindow*>(glfwGetWindowUserPointer(w));
            for (int i = 0; i < count; ++i) self->dropped.emplace_back(paths[i]);
        });

        IMGUI_CHECKVERSION();
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;  // the preview writes no files of its own
        ImGui::StyleColorsDark();
        if (!ImGui_ImplGlfw_InitForOpenGL(window, true) || !ImGui_ImplOpenGL3_Init("#version 410 core")) {
            Close();
            RunError("cannot open a window: the controls cannot draw in its OpenGL context");
        }
        toolkitReady = true;
    }

    ~GlfwWindow() override { Close(); }

    void HandleEvents(double waitSeconds) override {
        // The timed wait returns as soon as an event arrives, so a long wait does not delay a key
        // press.
        if (waitSeconds > 0.0) {
            glfwWaitEventsTimeout(waitSeconds);
        } else {
            glfwPollEvents();
        }
    }
    bool ShouldClose() const override { return glfwWindowShouldClose(window); }
    void RequestClose() override { glfwSetWindowShouldClose(window, GLFW_TRUE); }

    // Moving a vector into the result leaves the member empty, so each key is handed out once; the
    // dropped files below work the same way.
    std::vector<KeyPress> TakeKeys() override { return std::move(keys); }
    std::vector<std::string> TakeDroppedFiles() override { return std::move(dropped); }

    void SetTitle(const std::string& title) override { glfwSetWindowTitle(window, title.c_str()); }
    void SetClipboard(const std::string& text) override { glfwSetClipboardString(window, text.c_str()); }

    void PixelSize(int& width, int& height) const override { glfwGetFramebufferSize(window, &width, &height); }
    void UnitSize(int& width, int& height) const override { glfwGetWindowSize(window, &width, &height); }

    // The back ends go first: ImGui::NewFrame reads the window size, time and input that the GLFW
    // one has just set.
    void BeginFrame() override {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
    }
    // ImGui::Render ends the frame begun in BeginFrame and builds the draw data, so it must come
    // before the back end draws.
    void DrawControls() override {
        ImGui::Render();
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }
    void Present() override { glfwSwapBuffers(window); }

private:
    void OnKey(int glfwKey, int action, int mods) {
        // Only releases are dropped; GLFW's repeats pass, so holding an arrow key queues press
        // after press.
        if (action == GLFW_RELEASE) return;
        Key key;
        if (!KeyFor(glfwKey, key)) return;
        const bool control = (mods & GLFW_MOD_CONTROL) != 0;
        // The key callback is installed before the ImGui context exists, and GetIO may not be
        // called without one.
        const bool typing = ImGui::GetCurrentContext() && ImGui::GetIO().WantTextInput;
        // While a text field has the keyboard, a plain S or Ctrl+C belongs to the field, but
        // Ctrl+S still goes through.
        if (typing && !(control && (key == Key::S || key == Key::R || key == Key::Q))) return;
        keys.push_back({key, control, (mods & GLFW_MOD_SHIFT) != 0});
    }

    // Undoes the constructor in reverse: the back ends need both the ImGui context and the OpenGL
    // context, so they go before either is destroyed.
    void Close() {
        if (toolkitReady) {
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplGlfw_Shutdown();
            toolkitReady = false;
        }
        if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
        if (window) glfwDestroyWindow(window);
        window = nullptr;
        // Must come before glfwTerminate: RTLD_NOLOAD cannot find a library that has already been
        // unloaded.
        KeepLibrariesLoaded();
        glfwTerminate();
    }

    GLFWwindow* window = nullptr;
    bool toolkitReady = false;
    std::vector<KeyPress> keys;
    std::vector<std::string> dropped;
};

}  // namespace

std::unique_ptr<Window> Window::Open(const std::string& title, int width, int height) {
    return std::make_unique<GlfwWindow>(title, width, height);
}

}  // namespace corvanecli
