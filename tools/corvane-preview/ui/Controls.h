// The controls: a panel on the right with the input, the output, every parameter as a host shows
// it, and the preset and command buttons; a playback bar under the view; the keyboard shortcuts.
// Built with Dear ImGui between the window's BeginFrame() and DrawControls(). The controls only ask:
// what they ask for comes back as requests, which the application carries out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/Plugin.h"
#include "tools/common/placement/Placement.h"
#include "tools/common/cli/Arguments.h"
#include "tools/corvane-preview/window/Window.h"

namespace corvanecli {

struct SizeChoice {
    std::string label;  // "16:9"
    Size size;
};

// One parameter as the plugin describes it, with what the running instance says of it.
struct ParameterRow {
    const host::ParameterDescription* parameter = nullptr;
    float value = 0.0f;
    std::string display;              // the plugin's own value text; empty when it gives none
    bool changedByEffect = false;     // the effect changed it by itself a moment ago
};

struct ControlsState {
    std::string about;       // "Corvane Backdrop v1.2"
    std::string inputName;   // the file, or "the built-in sample"
    std::string inputFacts;  // "1080x1920, 30 fps, 90 frames"
    std::string renderer;    // what draws the effect: "cpu (AVX2, 2 threads)", "the plugin through GL on ..."
    std::vector<SizeChoice> sizes;
    int sizeChoice = 0;
    Fit fit = Fit::Contain;
    std::vector<ParameterRow> rows;  // in the plugin's order, section labels included
    int selected = -1;               // the row the keyboard changes
    bool before = false;
    bool playing = true;
    int64_t frame = 0;
    int64_t frameCount = 1;
    double seconds = 0.0;      // where the frame starts
    double loopSeconds = 0.0;  // length of the loop
    double shownFps = 0.0;     // frames shown in the last second
    bool moving = false;       // frames differ over time (a clip, or an animation)
    std::string presetPath;    // edited in place
    std::string status;
    bool statusIsError = false;
};

struct ControlsRequests {
    std::vector<std::pair<uint32_t, float>> values;  // parameter index, new value
    bool reset = false;
    bool toggleBefore = false;
    bool togglePlay = false;
    std::optional<int64_t> seek;   // a frame chosen on the scrub bar (or Home, End)
    int step = 0;                  // frames back (negative) or on, after any seek
    std::optional<int> sizeChoice;
    std::optional<Fit> fit;
    bool savePreset = false;
    bool copyCommand = false;
    bool quit = false;
};

// The panel's width in screen units.
constexpr int kPanelWidth = 380;

// Screen units from the window's top-left corner.
struct UnitRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Builds this frame's panel for a window of `width` x `height` screen units. Returns the area
// left for the view and the playback bar.
UnitRect BuildPanel(ControlsState& state, ControlsRequests& requests, int width, int height);
// Builds the playback bar at the bottom of `area` (after the frame to show is known, so that it
// tells where that frame is). Returns the area left for the view.
UnitRect BuildPlaybackBar(ControlsState& state, ControlsRequests& requests, const UnitRect& area);

// The keyboard shortcuts, as requests.
void ApplyKeys(const std::vector<KeyPress>& keys, ControlsState& state, ControlsRequests& requests);

}  // namespace corvanecli
