/*
 * Turns a user's choice of device or renderer into an index or a kind, and words the lists and
 * warnings about devices. The choosers check the text first and ask the host for its device list
 * only when the answer depends on it. A bad choice ends in a usage error that quotes it the way it
 * was given, while a missing device is a machine error, except in the automatic renderer choice,
 * which falls back to the CPU.
 */
#include "tools/common/effect/Devices.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include "tools/common/system/Failure.h"

namespace corvanecli {

namespace {

std::vector<host::Device> Devices() {
    std::string error;
    std::vector<host::Device> devices = host::ListDevices(error);
    if (devices.empty()) MachineError("no OpenGL device can be had: " + error);  // retry elsewhere
    return devices;
}

std::string DeviceCount(size_t count) {
    if (count == 1) return "there is 1 device, numbered 0";
    return "there are " + std::to_string(count) + " devices, numbered 0 to " + std::to_string(count - 1);
}

// The file a path leads to, links followed; the path itself where it leads nowhere.
std::string Resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

}  // namespace

int ChooseDevice(const std::string& choice, const std::string& from) {
    if (choice.empty()) return host::kDefaultDevice;
    // Repeats the choice as the user wrote it: "--device 7" for an option, "CORVANE_DEVICE=7" for
    // an environment variable.
    const std::string named = from.rfind("--", 0) == 0 ? from + " " + choice : from + "=" + choice;
    const bool number = choice.find_first_not_of("0123456789") == std::string::npos;
    // A word with neither digits alone nor a slash can't name a device, so it is refused before
    // any device is listed; "-1" and "gpu0" end here.
    if (!number && choice.find('/') == std::string::npos) {
        UsageError(named + " is not a device: give its number or its render node, such as /dev/dri/renderD128 "
                   "(see --list-devices)");
    }
    const std::vector<host::Device> devices = Devices();
    if (number) {
        // More digits than any list holds is past its end.
        const size_t index = choice.size() > 6 ? devices.size() : std::stoul(choice);
        if (index >= devices.size()) {
            UsageError(named + " does not exist: " + DeviceCount(devices.size()) + " (see --list-devices)");
        }
        return static_cast<int>(index);
    }
    const std::string wanted = Resolved(choice);
    for (const host::Device& device : devices) {
        // Devices without a node are skipped, since an empty path names none. The plain comparison
        // comes first; resolving both sides then lets a link match the node it leads to.
        if (!device.renderNode.empty() && (device.renderNode == choice || Resolved(device.renderNode) == wanted)) {
            return device.index;
        }
    }
    UsageError(named + " is not the render node of any device: " + DeviceCount(devices.size()) +
               " (see --list-devices)");
}

RendererKind ChooseRenderer(const std::string& choice, const std::string& from, int device) {
    if (choice == "gl") return RendererKind::Gl;
    if (choice == "cpu") return RendererKind::Cpu;
    if (!choice.empty() && choice != "auto") {
        const std::string named = from.rfind("--", 0) == 0 ? from + " " + choice : from + "=" + choice;
        UsageError(named + " is not a renderer: use auto, gl or cpu");
    }
    if (device != host::kDefaultDevice) return RendererKind::Gl;
    std::string error;
    // Lists through the host directly, not through Devices(), which would raise a machine error on
    // an empty list; here an empty list just means the CPU draws.
    for (const host::Device& listed : host::ListDevices(error)) {
        if (listed.listed && !listed.software) return RendererKind::Gl;
    }
    return RendererKind::Cpu;
}

std::string DeviceLine(const host::Device& device, const std::string& renderer) {
    return std::to_string(device.index) + " " + (device.renderNode.empty() ? "-" : device.renderNode) + " " +
           (device.software ? "software" : "hardware") + " " + renderer;
}

std::string ListDevicesText() {
    const std::vector<host::Device> devices = Devices();
    // front() is valid because Devices() doesn't return an empty list.
    if (!devices.front().listed) {
        const char* switched = getenv("CORVANE_EGL_DEVICES");
        Note(std::string(switched && std::string(switched) == "off" ? "device enumeration is off (CORVANE_EGL_DEVICES=off)"
                                                                     : "EGL lists no devices") +
             ": the one device is Mesa's surfaceless platform");
    }
    std::string text;
    for (const host::Device& device : devices) {
        host::ContextOptions options;
        options.device = device.index;
        std::string error;
        std::string renderer;
        // A device that gives no context still gets its line, with the reason in place of the
        // renderer, so one failure doesn't end the list.
        if (const std::unique_ptr<host::GLContext> context = host::GLContext::Create(options, error)) {
            renderer = context->Renderer();
        } else {
            renderer = (device.name.empty() ? "" : device.name + " ") + "(no OpenGL 4.1 core context: " + error + ")";
        }
        text += DeviceLine(device, renderer) + "\n";
    }
    return text;
}

std::string DescribeDevice(const host::Device& device) {
    const std::string kind = device.software ? "software" : "hardware";
    if (!device.listed) return "the surfaceless platform (" + kind + ")";
    return "device " + std::to_string(device.index) + " (" +
           (device.renderNode.empty() ? "" : device.renderNode + ", ") + kind + ")";
}

std::string ShortRendererName(const std::string& renderer) {
    // find gives npos, the largest size_t, for a missing mark, so min picks whichever mark comes
    // first, and with neither present substr keeps the whole name.
    const size_t end = std::min(renderer.find(" ("), renderer.find('/'));
    const std::string name = renderer.substr(0, end);
    return name.empty() ? renderer : name;
}

std::optional<std::string> SoftwareWarning(const host::Device& drawing, const std::string& renderer,
                                           const std::vector<host::Device>& listed, bool chosen) {
    if (!drawing.software) return std::nullopt;
    for (const host::Device& device : listed) {
        // The first hardware device in list order is the one the warning names.
        if (device.software) continue;
        std::string text = "rendering in software on " + renderer + " while " + DescribeDevice(device) + " is listed";
        text += chosen ? ": pick it with --device " + std::to_string(device.index)
                       : ": it gives no OpenGL 4.1 core context (see --list-devices)";
        return text;
    }
    return std::nullopt;
}

void WarnIfSoftwareBesideHardware(const host::Device& drawing, const std::string& renderer, int device) {
    static std::atomic<bool> warned{false};
    if (!drawing.software || warned) return;
    std::string error;
    const std::optional<std::string> warning =
        SoftwareWarning(drawing, renderer, host::ListDevices(error), device != host::kDefaultDevice);
    // The exchange lets one thread through when several reach this point together. The flag stays
    // false while there is nothing to warn about, so a later call can still warn.
    if (warning && !warned.exchange(true)) Warn(*warning);
}

}  // namespace corvanecli
