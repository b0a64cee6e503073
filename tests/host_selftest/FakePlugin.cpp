// A minimal FFGL plugin written by hand for the host library's tests. It answers the codes the
// host wraps with fixed, known values, and its frame clears the viewport rectangle of the host's
// framebuffer to the colour given by its first four parameters.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <cstdio>
#include <cstring>

#include "ffgl/FFGLABI.h"

#if defined(_WIN32)
// C linkage keeps the exported names unmangled, so the host can look them up by their plain
// spelling.
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
// Default visibility keeps the symbol exported even when the library is built with hidden
// visibility.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using namespace ffgl;

// Sizes the parameter table and both per-instance arrays, and is the bound each parameter index is
// checked against.
constexpr uint32_t kParameterCount = 4;
// This index and the next must match the positions of "Mode" and "Opaque" in the table below.
constexpr uint32_t kModeIndex = 2;
constexpr uint32_t kOpaqueIndex = 3;

// What the plugin reports about a parameter. The range is for the host's information; setting a
// value does not clamp to it.
struct Parameter {
    const char* name;
    uint32_t type;
    float defaultValue;
    RangeStruct range;
};

// The position in this table is the parameter's index. Green is the one whose range is not 0 to 1,
// so a host that assumed that range would be found out.
const Parameter kParameters[kParameterCount] = {
    {"Red", kTypeRed, 0.25f, {0.0f, 1.0f}},
    {"Green", kTypeStandard, 0.5f, {-2.0f, 3.0f}},
    {"Mode", kTypeOption, 0.5f, {0.0f, 1.0f}},
    {"Opaque", kTypeBoolean, 1.0f, {0.0f, 1.0f}},
};
// Names and values run in parallel: element 1 is "Mid" with the value 0.5. The count below has to
// change together with both arrays.
const char* const kModeNames[] = {"Low", "Mid", "High"};
const float kModeValues[] = {0.0f, 0.5f, 1.0f};
constexpr uint32_t kModeCount = 3;

// The name fills all 16 characters and the ID all 4: neither has a terminator.
PluginInfoStruct info = {2, 1, {'F', 'A', 'K', 'E'},
                         {'S', 'i', 'x', 't', 'e', 'e', 'n', ' ', 'C', 'h', 'a', 'r', 's', ' ', '!', '!'},
                         kSource};
// The host is given the address of this struct, so it needs static storage to stay valid after the
// call.
PluginExtendedInfoStruct extendedInfo = {1, 7, "Clears to a colour", "Test double", 0, nullptr};

// The address of this object is the instance ID the host holds. `values` has no initialiser and is
// filled from the defaults at instantiation.
struct FakeInstance {
    float values[kParameterCount];
    // One set of event flags for each parameter; zero means there is nothing to report.
    uint64_t pending[kParameterCount] = {};
    // Holds the text whose address the host receives, so the next display query on the same
    // instance overwrites it.
    char display[32] = {};
};

// Shared by all instances in the library: raised at instantiation, lowered at deinstantiation.
int liveInstances = 0;
LogCallbackFn logCallback = nullptr;

FFMixed Fail() { return MixedFromUInt(kFail); }
FFMixed Success() { return MixedFromUInt(kSuccess); }

// Checks the framebuffer and the input first and fails before touching any GL state. A good frame
// is a single clear, confined to the viewport.
FFMixed ProcessFrame(FakeInstance& instance, const ProcessOpenGLStruct* frame) {
    if (!frame) return Fail();
    GLint drawFramebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
    // The host must have bound the framebuffer it names before the call. GL reports the binding as
    // a signed number, hence the cast.
    if (static_cast<uint32_t>(drawFramebuffer) != frame->HostFBO) return Fail();
    // An input is optional, and just the first one is looked at. A handle of 0 is refused because
    // glIsTexture(0) is false, and a picture may not be larger than the texture that holds it.
    if (frame->numInputTextures > 0) {
        const FFGLTextureStruct* input = frame->inputTextures ? frame->inputTextures[0] : nullptr;
        if (!input || !glIsTexture(input->Handle) || input->Width > input->HardwareWidth ||
            input->Height > input->HardwareHeight) {
            return Fail();
        }
    }
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    GLfloat savedClear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, savedClear);

    glEnable(GL_SCISSOR_TEST);
    // glClear ignores the viewport but obeys the scissor rectangle, so the viewport is copied into
    // it.
    glScissor(viewport[0], viewport[1], viewport[2], viewport[3]);
    // Mode supplies the blue channel and Opaque the alpha.
    glClearColor(instance.values[0], instance.values[1], instance.values[kModeIndex], instance.values[kOpaqueIndex]);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(savedClear[0], savedClear[1], savedClear[2], savedClear[3]);
    return Success();
}

// Works in two steps: without an event array it answers how many parameters have events, and with
// one it fills in at most `numEvents` entries. Events that do not fit stay pending: with two
// pending and room for one, the second is delivered by the next call.
FFMixed Events(FakeInstance& instance, GetParamEventsStruct* query) {
    if (!query) return Fail();
    uint32_t pendingCount = 0;
    for (uint64_t flags : instance.pending) pendingCount += flags != 0;
    if (!query->events) {
        query->numEvents = pendingCount;
        return Success();
    }
    uint32_t written = 0;
    for (uint32_t i = 0; i < kParameterCount && written < query->numEvents; ++i) {
        if (!instance.pending[i]) continue;
        query->events[written++] = {i, instance.pending[i]};
        // Cleared just for the event that was handed over, so each is reported once.
        instance.pending[i] = 0;
    }
    query->numEvents = written;
    return Success();
}

// Handles the codes that need an instance; plugMain has already turned away a null one.
FFMixed InstanceCall(uint32_t code, FFMixed input, FakeInstance& instance) {
    switch (code) {
        case kSetParameter: {
            auto* change = static_cast<SetParameterStruct*>(input.PointerValue);
            if (!change || change->ParameterNumber >= kParameterCount) return Fail();
            instance.values[change->ParameterNumber] = FloatFromMixed(change->NewParameterValue);
            // Flags are merged, so several changes between two polls arrive as one event.
            instance.pending[change->ParameterNumber] |= kEventValue;
            // Changing Opaque also reports a visibility change for Green, which lets one call
            // raise events on two parameters.
            if (change->ParameterNumber == kOpaqueIndex) instance.pending[1] |= kEventVisibility;
            return Success();
        }
        case kGetParameter:
            if (input.UIntValue >= kParameterCount) return Fail();
            return MixedFromFloat(instance.values[input.UIntValue]);
        case kGetParameterDisplay:
            // This code answers with a pointer, so failure is a null pointer and not the fail
            // number.
            if (input.UIntValue >= kParameterCount) return MixedFromPointer(nullptr);
            std::snprintf(instance.display, sizeof instance.display, "%.2f", instance.values[input.UIntValue]);
            return MixedFromPointer(instance.display);
        case kProcessOpenGL:
            return ProcessFrame(instance, static_cast<const ProcessOpenGLStruct*>(input.PointerValue));
        case kGetParameterEvents:
            return Events(instance, static_cast<GetParamEventsStruct*>(input.PointerValue));
        case kDeinstantiateGL:
            // The ID dangles from here on; nothing below reads the instance.
            delete &instance;
            --liveInstances;
            return Success();
        default:
            return Fail();
    }
}

FFMixed GlobalCall(uint32_t code, FFMixed input) {
    // Meaningful for the codes whose input is a number; those that take a struct read the pointer
    // instead.
    const uint32_t index = input.UIntValue;
    switch (code) {
        case kGetInfo: return MixedFromPointer(&info);
        case kGetExtendedInfo: return MixedFromPointer(&extendedInfo);
        case kInitialise:
        case kDeinitialise: return Success();
        case kGetNumParameters: return MixedFromUInt(kParameterCount);
        case kGetParameterName:
            return MixedFromPointer(index < kParameterCount ? kParameters[index].name : nullptr);
        case kGetParameterDefault:
            return index < kParameterCount ? MixedFromFloat(kParameters[index].defaultValue) : Fail();
        case kGetParameterType: return index < kParameterCount ? MixedFromUInt(kParameters[index].type) : Fail();
        case kGetNumParameterElements:
            if (index >= kParameterCount) return Fail();
            // The option parameter answers 3, the boolean 0 and the other two 1.
            if (kParameters[index].type == kTypeOption) return MixedFromUInt(kModeCount);
            return MixedFromUInt(kParameters[index].type == kTypeBoolean ? 0 : 1);
        case kGetParameterElementName:
        case kGetParameterElementValue: {
            auto* query = static_cast<GetElementStruct*>(input.PointerValue);
            // The null test comes first, so a missing query is not read. Elements exist for Mode
            // alone.
            const bool valid = query && query->ParameterNumber == kModeIndex && query->ElementNumber < kModeCount;
            if (code == kGetParameterElementName) {
                return MixedFromPointer(valid ? kModeNames[query->ElementNumber] : nullptr);
            }
            return valid ? MixedFromFloat(kModeValues[query->ElementNumber]) : Fail();
        }
        case kGetRange: {
            auto* query = static_cast<GetRangeStruct*>(input.PointerValue);
            if (!query || query->parameterNumber >= kParameterCount) return Fail();
            query->range = kParameters[query->parameterNumber].range;
            return Success();
        }
        case kGetPluginCaps: return MixedFromUInt(index == kCapMaxInputFrames ? 1 : 0);
        case kInstantiateGL: {
            auto* viewport = static_cast<const FFGLViewportStruct*>(input.PointerValue);
            if (!viewport || viewport->width == 0 || viewport->height == 0) return Fail();
            auto* instance = new FakeInstance;
            // Has to run before the ID is handed out, because the values are indeterminate until
            // then.
            for (uint32_t i = 0; i < kParameterCount; ++i) instance->values[i] = kParameters[i].defaultValue;
            ++liveInstances;
            if (logCallback) {
                char message[64];
                std::snprintf(message, sizeof message, "instantiated %ux%u", viewport->width, viewport->height);
                // The message is a local buffer, so a callback that wants to keep the text must
                // copy it.
                logCallback(message);
            }
            return MixedFromPointer(instance);
        }
        default: return Fail();
    }
}

}  // namespace

// Sorts codes by whether they need an instance. A code handled in InstanceCall must also be listed
// here, or it would go to GlobalCall and fail.
FAKE_EXPORT FFMixed plugMain(uint32_t code, FFMixed input, FFInstanceID instance) {
    switch (code) {
        case kSetParameter:
        case kGetParameter:
        case kGetParameterDisplay:
        case kProcessOpenGL:
        case kGetParameterEvents:
        case kDeinstantiateGL:
            if (!instance) return Fail();
            return InstanceCall(code, input, *static_cast<FakeInstance*>(instance));
        default: return GlobalCall(code, input);
    }
}

// A null callback turns logging off.
FAKE_EXPORT void SetLogCallback(LogCallbackFn callback) { logCallback = callback; }

// Lets the tests see whether the host deinstantiated everything it made.
FAKE_EXPORT int FakeLiveInstances() { return liveInstances; }
