/*
 * Draws the control panel and the playback bar anew for each frame, and turns widget use and key
 * presses into requests. BuildPanel goes first and hands the area it leaves to BuildPlaybackBar,
 * which returns what remains for the view. Both read ControlsState and write what the user asked
 * for into ControlsRequests; only the selected row and the preset path are changed in the state
 * itself. ApplyKeys fills the same requests from the keyboard, so a shortcut and its button reach
 * the application in the same form.
 */
#include "tools/corvane-preview/ui/Controls.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

#include "tools/common/effect/ParameterSettings.h"

namespace corvanecli {

namespace {

constexpr float kBarHeight = 44.0f;
constexpr float kLabelWidth = 130.0f;  // room for the parameters' names right of their widgets
const ImVec4 kSelected(0.20f, 0.36f, 0.58f, 1.0f);
const ImVec4 kChangedByEffect(1.00f, 0.78f, 0.30f, 1.0f);
const ImVec4 kError(1.00f, 0.45f, 0.40f, 1.0f);

constexpr Fit kFits[] = {Fit::Contain, Fit::Cover, Fit::Stretch, Fit::None};

// Matches the start of the name only. Panel leaves these rows out.
bool IsAbout(const host::ParameterDescription& parameter) { return parameter.name.rfind(".about", 0) == 0; }

// Decides which rows the Up and Down keys stop at; section labels and other types are passed over.
bool IsAdjustable(const host::ParameterDescription& parameter) {
    return !IsHostOnly(parameter) && (parameter.type == ffgl::kTypeStandard || parameter.type == ffgl::kTypeBoolean ||
                                      parameter.type == ffgl::kTypeOption);
}

// A range may be given with its ends swapped, so Low and High sort them; sliders and std::clamp
// need low before high. Without a range the parameter runs from 0 to 1.
float Low(const host::ParameterDescription& p) { return p.range ? std::min(p.range->min, p.range->max) : 0.0f; }
float High(const host::ParameterDescription& p) { return p.range ? std::max(p.range->min, p.range->max) : 1.0f; }

// Decimals that resolve about a thousandth of the range: 1 for 0 to 100, 3 for 0 to 1.
int Decimals(const host::ParameterDescription& p) {
    const double span = High(p) - Low(p);
    // A span of zero has no logarithm, so it gets no decimals. Otherwise a span of 50 gives
    // log10(0.05), about -1.3, whose floor is -2: two decimals. A span of 10000 would give -1 and
    // is raised to 0.
    if (!(span > 0.0)) return 0;
    return std::clamp(static_cast<int>(-std::floor(std::log10(span / 1000.0))), 0, 6);
}

float Rounded(float value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return static_cast<float>(std::round(value * scale) / scale);
}

// The element the value selects, or the nearest one.
int ElementIndex(const host::ParameterDescription& p, float value) {
    int best = 0;
    for (size_t i = 0; i < p.elements.size(); ++i) {
        // The strict comparison keeps the earlier element on a tie: with values 0, 1 and 2, a
        // value of 0.5 selects the first and 1.4 the second. An empty list gives 0, so callers
        // check for elements before they use the index.
        if (std::fabs(p.elements[i].value - value) < std::fabs(p.elements[best].value - value)) best = static_cast<int>(i);
    }
    return best;
}

// Text shown through printf-style formatting as it is.
std::string Escaped(const std::string& text) {
    std::string escaped;
    // The slider takes its text as a format string, so a display of "50%" must go in as "50%%" to
    // show one percent sign.
    for (char c : text) escaped += c == '%' ? std::string("%%") : std::string(1, c);
    return escaped;
}

// Draws the widget that suits the parameter's type and asks for a new value when the user changes
// it. The row keeps its old value here; the widgets work on local copies.
void ParameterWidget(ControlsState& state, ControlsRequests& requests, int rowIndex) {
    const ParameterRow& row = state.rows[rowIndex];
    const host::ParameterDescription& p = *row.parameter;
    // Read once and kept, because a click further down can change state.selected, and the colour
    // pops at the end must match the pushes made here.
    const bool selected = rowIndex == state.selected;
    if (selected) ImGui::PushStyleColor(ImGuiCol_FrameBg, kSelected);
    if (row.changedByEffect) ImGui::PushStyleColor(ImGuiCol_Text, kChangedByEffect);
    ImGui::SetNextItemWidth(kPanelWidth - kLabelWidth);
    const char* label = p.name.c_str();
    if (p.type == ffgl::kTypeStandard) {
        float value = row.value;
        const int decimals = Decimals(p);
        // The plugin's own text when it gives one; else the number, as a host's slider shows it.
        const std::string format = row.display.empty() ? "%." + std::to_string(decimals) + "f" : Escaped(row.display);
        // ImGui would normally round to the precision of the format, but the format may be the
        // plugin's own text, which holds no number format. Rounding is therefore turned off here
        // and done by Rounded. The clamp flag also holds values typed into the slider to the
        // range.
        const ImGuiSliderFlags flags = ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoRoundToFormat;
        if (ImGui::SliderFloat(label, &value, Low(p), High(p), format.c_str(), flags)) {
            // Clamped after rounding, since rounding can pass the end: with a range of 0 to 1.2346
            // and three decimals, the top rounds to 1.235 and is brought back.
            requests.values.emplace_back(p.index, std::clamp(Rounded(value, decimals), Low(p), High(p)));
        }
    } else if (p.type == ffgl::kTypeBoolean) {
        bool on = row.value >= 0.5f;
        if (ImGui::Checkbox(label, &on)) requests.values.emplace_back(p.index, on ? 1.0f : 0.0f);
    } else if (p.type == ffgl::kTypeOption && !p.elements.empty()) {
        const int current = ElementIndex(p, row.value);
        if (ImGui::BeginCombo(label, p.elements[current].name.c_str())) {
            for (size_t i = 0; i < p.elements.size(); ++i) {
                if (ImGui::Selectable(p.elements[i].name.c_str(), static_cast<int>(i) == current)) {
                    // The request carries the element's value, not its place in the list; the two
                    // need not be equal.
                    requests.values.emplace_back(p.index, p.elements[i].value);
                }
            }
            ImGui::EndCombo();
        }
    }
    // Using a widget with the mouse also makes its row the one that the Left and Right keys
    // change.
    if (ImGui::IsItemActivated()) state.selected = rowIndex;
    if (row.changedByEffect) ImGui::PopStyleColor();
    if (selected) ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) {
        if (p.type == ffgl::kTypeStandard) {
            ImGui::SetTooltip("%s: %s to %s, default %s%s", p.name.c_str(), ValueText(p, Low(p)).c_str(),
                              ValueText(p, High(p)).c_str(), ValueText(p, p.defaultValue).c_str(),
                              row.changedByEffect ? "; just changed by the effect" : "");
        } else {
            ImGui::SetTooltip("%s: default %s%s", p.name.c_str(), ValueText(p, p.defaultValue).c_str(),
                              row.changedByEffect ? "; just changed by the effect" : "");
        }
    }
}

void Heading(const char* text) {
    ImGui::Spacing();
    ImGui::TextDisabled("%s", text);
    ImGui::Separator();
}

void Panel(ControlsState& state, ControlsRequests& requests, int width, int height) {
    const ImGuiWindowFlags fixed = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    // In a window narrower than the panel, the panel shrinks to the window, so its left edge does
    // not go below zero.
    const float panelWidth = static_cast<float>(std::min(kPanelWidth, width));
    ImGui::SetNextWindowPos(ImVec2(static_cast<float>(width) - panelWidth, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(panelWidth, static_cast<float>(height)));
    ImGui::Begin("Controls", nullptr, fixed);
    ImGui::PushItemWidth(kPanelWidth - kLabelWidth);

    ImGui::TextUnformatted(state.about.c_str());
    Heading("Input");
    ImGui::TextWrapped("%s", state.inputName.c_str());
    ImGui::TextDisabled("%s", state.inputFacts.c_str());
    ImGui::TextDisabled("Drop a picture or clip on the window to open it.");

    Heading("Output");
    if (!state.sizes.empty()) {
        // The index is clamped before use, so a choice outside the list shows the nearest end
        // instead of reading past it.
        const SizeChoice& current = state.sizes[std::clamp(state.sizeChoice, 0, static_cast<int>(state.sizes.size()) - 1)];
        const std::string shown = current.label + "  " + Describe(current.size);
        if (ImGui::BeginCombo("Size", shown.c_str())) {
            for (size_t i = 0; i < state.sizes.size(); ++i) {
                const std::string item = state.sizes[i].label + "  " + Describe(state.sizes[i].size);
                if (ImGui::Selectable(item.c_str(), static_cast<int>(i) == state.sizeChoice)) {
                    requests.sizeChoice = static_cast<int>(i);
                }
            }
            ImGui::EndCombo();
        }
    }
    if (ImGui::BeginCombo("Fit", FitName(state.fit))) {
        for (Fit fit : kFits) {
            if (ImGui::Selectable(FitName(fit), fit == state.fit)) requests.fit = fit;
        }
        ImGui::EndCombo();
    }
    ImGui::TextDisabled("Drawn by %s", state.renderer.c_str());

    for (size_t i = 0; i < state.rows.size(); ++i) {
        const host::ParameterDescription& p = *state.rows[i].parameter;
        if (IsAbout(p)) continue;
        if (IsHostOnly(p)) {
            // A section label: its text is its one element's name.
            Heading(p.elements.empty() ? "" : p.elements.front().name.c_str());
            continue;
        }
        // ImGui tells widgets apart by their labels. The row number added here keeps two
        // parameters with the same name separate.
        ImGui::PushID(static_cast<int>(i));
        ParameterWidget(state, requests, static_cast<int>(i));
        ImGui::PopID();
    }

    Heading("Compare and keep");
    if (ImGui::Button("Reset to defaults")) requests.reset = true;
    ImGui::SameLine();
    // The checkbox flips a copy. The state follows only when the application carries out the
    // request.
    bool before = state.before;
    if (ImGui::Checkbox("Before (B): the input alone", &before)) requests.toggleBefore = true;
    ImGui::SetNextItemWidth(panelWidth - 2.0f * ImGui::GetStyle().WindowPadding.x);
    // The ## part gives the field an identity without showing a label. Typing changes presetPath
    // directly, with no request.
    ImGui::InputText("##preset", &state.presetPath);
    if (ImGui::Button("Save preset (Ctrl+S)")) requests.savePreset = true;
    ImGui::SameLine();
    if (ImGui::Button("Copy command (Ctrl+C)")) requests.copyCommand = true;
    if (!state.status.empty()) {
        if (state.statusIsError) ImGui::PushStyleColor(ImGuiCol_Text, kError);
        ImGui::TextWrapped("%s", state.status.c_str());
        if (state.statusIsError) ImGui::PopStyleColor();
    }
    if (ImGui::CollapsingHeader("Keys")) {
        ImGui::TextDisabled(
            "Space       play, pause\n"
            ", and .     a frame back, on\n"
            "Home        the first frame\n"
            "Up, Down    choose a parameter\n"
            "Left, Right change it (Shift: more)\n"
            "B           before / after\n"
            "Ctrl+R      reset to defaults\n"
            "Ctrl+S      save the preset\n"
            "Ctrl+C      copy the command\n"
            "Ctrl+Q      quit");
    }
    ImGui::PopItemWidth();
    ImGui::End();
}

void PlaybackBar(ControlsState& state, ControlsRequests& requests, float width, float top) {
    const ImGuiWindowFlags fixed = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoScrollbar;
    ImGui::SetNextWindowPos(ImVec2(0.0f, top));
    ImGui::SetNextWindowSize(ImVec2(width, kBarHeight));
    ImGui::Begin("Playback", nullptr, fixed);
    if (ImGui::Button(state.playing ? "Pause" : "Play", ImVec2(52.0f, 0.0f))) requests.togglePlay = true;
    ImGui::SameLine();
    if (ImGui::ArrowButton("back", ImGuiDir_Left)) requests.step = -1;
    ImGui::SameLine();
    if (ImGui::ArrowButton("on", ImGuiDir_Right)) requests.step = 1;
    ImGui::SameLine();
    char times[96];
    const int written = std::snprintf(times, sizeof times, "%.2f / %.2f s", state.seconds, state.loopSeconds);
    // The frame rate is added only while playing something that moves. It is written over the
    // first text's end, giving for example "1.50 / 3.00 s  30 fps".
    if (state.playing && state.moving && written > 0) {
        std::snprintf(times + written, sizeof times - written, "  %.0f fps", state.shownFps);
    }
    // Measured from a fixed sample rather than the current text, so the scrub bar keeps its width
    // while the digits change.
    const float textWidth = ImGui::CalcTextSize("0000.00 / 0000.00 s  00 fps").x;
    ImGui::SetNextItemWidth(std::max(40.0f, ImGui::GetContentRegionAvail().x - textWidth - 8.0f));
    int64_t frame = state.frame;
    // Frames count from 0, so 90 frames end at 89. A count of 0 still gives the valid range 0 to
    // 0.
    const int64_t first = 0, last = std::max<int64_t>(0, state.frameCount - 1);
    if (ImGui::SliderScalar("##frame", ImGuiDataType_S64, &frame, &first, &last, "frame %lld")) requests.seek = frame;
    ImGui::SameLine();
    ImGui::TextUnformatted(times);
    ImGui::End();
}

// The next (or previous) row the keyboard can change, from `from`; `from` when there is none.
int NextAdjustable(const ControlsState& state, int from, int direction) {
    const int count = static_cast<int>(state.rows.size());
    // Starting from -1 with direction 1 looks at row 0 first, which is how the first selection is
    // made. The search stops at either end without wrapping round. The direction must be 1 or -1,
    // as 0 would stay on one row.
    for (int i = from + direction; i >= 0 && i < count; i += direction) {
        if (IsAdjustable(*state.rows[i].parameter)) return i;
    }
    return from;
}

// Moves the selected row one step from its current value. Only sliders heed `larger`; a switch
// goes on for right and off for left, and an option moves to the neighbouring element.
void Adjust(const ControlsState& state, ControlsRequests& requests, int direction, bool larger) {
    // No row may be selected yet, and the index may lie beyond the current list.
    if (state.selected < 0 || state.selected >= static_cast<int>(state.rows.size())) return;
    const ParameterRow& row = state.rows[state.selected];
    const host::ParameterDescription& p = *row.parameter;
    float value = row.value;
    if (p.type == ffgl::kTypeStandard) {
        // A hundredth of the range, or a tenth when larger: with 0 to 100, a value of 40 goes to
        // 41, or to 50.
        const float step = (High(p) - Low(p)) / 100.0f * (larger ? 10.0f : 1.0f);
        value = std::clamp(Rounded(value + direction * step, Decimals(p)), Low(p), High(p));
    } else if (p.type == ffgl::kTypeBoolean) {
        value = direction > 0 ? 1.0f : 0.0f;
    } else if (p.type == ffgl::kTypeOption && !p.elements.empty()) {
        const int index = std::clamp(ElementIndex(p, value) + direction, 0, static_cast<int>(p.elements.size()) - 1);
        value = p.elements[index].value;
    }
    // At the end of a range or list the clamp gives back the old value, and then nothing is asked
    // for.
    if (value != row.value) requests.values.emplace_back(p.index, value);
}

}  // namespace

UnitRect BuildPanel(ControlsState& state, ControlsRequests& requests, int width, int height) {
    // Selects the first row the keyboard can change; with none, the selection stays at -1 and is
    // tried again on the next call.
    if (state.selected < 0) state.selected = NextAdjustable(state, -1, 1);
    Panel(state, requests, width, height);
    // The space left of the panel: a window 1280 wide leaves 900, and one narrower than the panel
    // leaves 0.
    return {0, 0, std::max(0, width - kPanelWidth), height};
}

UnitRect BuildPlaybackBar(ControlsState& state, ControlsRequests& requests, const UnitRect& area) {
    // The bar takes the bottom 44 units: an area from 0 to 720 puts its top at 676, which is also
    // the height left for the view. An area too low for the bar puts it at the window's top.
    const float barTop = std::max(0.0f, static_cast<float>(area.y + area.height) - kBarHeight);
    PlaybackBar(state, requests, static_cast<float>(area.width), barTop);
    return {area.x, area.y, area.width, static_cast<int>(barTop) - area.y};
}

void ApplyKeys(const std::vector<KeyPress>& keys, ControlsState& state, ControlsRequests& requests) {
    if (state.selected < 0) state.selected = NextAdjustable(state, -1, 1);
    for (const KeyPress& press : keys) {
        // With Ctrl held only these four keys count. The `continue` keeps the rest from acting as
        // plain keys, so Ctrl+B does not switch the comparison.
        if (press.control) {
            if (press.key == Key::R) requests.reset = true;
            if (press.key == Key::S) requests.savePreset = true;
            if (press.key == Key::C) requests.copyCommand = true;
            if (press.key == Key::Q) requests.quit = true;
            continue;
        }
        switch (press.key) {
            // Flipped rather than set, so two presses handled together cancel out, as they would
            // one at a time.
            case Key::Space: requests.togglePlay = !requests.togglePlay; break;
            // Steps add up over the presses: two commas and a period ask for one frame back.
            case Key::Comma: requests.step -= 1; break;
            case Key::Period: requests.step += 1; break;
            // Steps taken before a jump count from where it lands.
            case Key::Home:
                requests.seek = 0;
                requests.step = 0;
                break;
            case Key::End:
                requests.seek = std::max<int64_t>(0, state.frameCount - 1);
                requests.step = 0;
                break;
            // The selection moves at once, so a Left or Right later in the same batch changes the
            // newly selected row.
            case Key::Up: state.selected = NextAdjustable(state, state.selected, -1); break;
            case Key::Down: state.selected = NextAdjustable(state, state.selected, 1); break;
            case Key::Left:
            case Key::Right: {
                // Several presses before the next frame add up.
                ControlsState ahead = state;
                // Puts the values already asked for into a copy of the state, in order, so the
                // latest one counts. With a range of 0 to 100 and a value of 40, two Right presses
                // ask for 41 and then 42; without this both would ask for 41.
                for (const auto& [index, value] : requests.values) {
                    for (ParameterRow& row : ahead.rows) {
                        if (row.parameter->index == index) row.value = value;
                    }
                }
                Adjust(ahead, requests, press.key == Key::Right ? 1 : -1, press.shift);
                break;
            }
            case Key::B: requests.toggleBefore = !requests.toggleBefore; break;
            default: break;
        }
    }
}

}  // namespace corvanecli
