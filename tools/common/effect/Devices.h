// The device the effect draws on (a GPU, or Mesa's software renderer): named by a user by number
// or render node, listed for people and scripts, and said wherever it matters.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/GLContext.h"

namespace corvanecli {

// The device `choice` names, as an index for host::ContextOptions::device: its number in the list
// ("0", "1", ...) or its render node ("/dev/dri/renderD129", or a link to it); host::kDefaultDevice
// for an empty choice. `from` says where the choice came from: an option ("--device") or an
// environment variable ("CORVANE_DEVICE"). A usage Failure for a device that does not exist,
// naming how many there are.
int ChooseDevice(const std::string& choice, const std::string& from);

// What draws the effect: the plugin through GL, or the tools' own CPU renderer.
enum class RendererKind { Gl, Cpu };

// The renderer `choice` names: "gl", "cpu", or "auto" (also an empty choice), which draws through
// GL where EGL lists a hardware device, or where a GL device was named (`device` not
// host::kDefaultDevice), and on the CPU where the only GL is a software one or there is none.
// `from` as for ChooseDevice; a usage Failure for any other word.
RendererKind ChooseRenderer(const std::string& choice, const std::string& from, int device);

// One line a device, for --list-devices: "INDEX NODE KIND RENDERER", NODE "-" where the device
// has none, KIND "hardware" or "software", the renderer (which may hold spaces) last.
std::string DeviceLine(const host::Device& device, const std::string& renderer);

// Every device, a line each, with the renderer of a context made on it (or why none could be
// made). Throws a Failure of the machine where no device at all can be had.
std::string ListDevicesText();

// "device 1 (/dev/dri/renderD128, hardware)", "device 0 (software)", or for the display of a
// platform that lists no devices "the surfaceless platform (software)".
std::string DescribeDevice(const host::Device& device);

// The renderer's name without the driver's details after it: "llvmpipe" for "llvmpipe (LLVM
// 15.0.6, 256 bits)", "NVIDIA GeForce RTX 3090" for "NVIDIA GeForce RTX 3090/PCIe/SSE2".
std::string ShortRendererName(const std::string& renderer);

// The warning for rendering in software on `drawing` while `listed` holds a hardware device, or
// nullopt. `chosen`: the user named the device (else the default choice fell to it).
std::optional<std::string> SoftwareWarning(const host::Device& drawing, const std::string& renderer,
                                           const std::vector<host::Device>& listed, bool chosen);

// Says SoftwareWarning for the effect's device, at most once a run. `device` is the device asked
// for (host::kDefaultDevice for the default choice).
void WarnIfSoftwareBesideHardware(const host::Device& drawing, const std::string& renderer, int device);

}  // namespace corvanecli
