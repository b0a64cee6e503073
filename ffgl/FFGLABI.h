// The FFGL 2.x binary interface: function codes, structures and constants that
// a host and a plugin exchange through plugMain. Plain data only; both the
// plugin side and the headless host include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
// The calling convention is part of the contract, so both sides must declare it alike. The size
// check on FFMixed admits only 64-bit builds, and there Windows compilers accept __stdcall and
// ignore it.
#define FFGL_CALL __stdcall
#else
#define FFGL_CALL
#endif

namespace ffgl {

// Every non-text value travels as IEEE float bits in the low 32 bits; pointers use the whole word.
union FFMixed {
    uint32_t UIntValue;
    void* PointerValue;
};
// A 32-bit target stops here, because its void* would make the union four bytes and shift every
// structure that holds one.
static_assert(sizeof(FFMixed) == 8 && alignof(FFMixed) == 8, "FFMixed is one 64-bit word");

using FFInstanceID = void*;
using FFResult = uint32_t;

constexpr FFResult kSuccess = 0;
// All bits set keeps failure apart from small results that share the return word, such as the
// input status 1. Read as a float, the same pattern is a NaN.
constexpr FFResult kFail = 0xFFFFFFFFu;
constexpr uint32_t kTrue = 1;
constexpr uint32_t kFalse = 0;

// These numbers are the protocol itself, so an entry keeps its value for good. The sequence has
// gaps, for example from 23 to 31, which is why each value is written out. The 32-bit underlying
// type matches the functionCode argument of plugMain.
enum FunctionCode : uint32_t {
    kGetInfo = 0,
    kInitialiseV1 = 1,
    kDeinitialise = 2,
    kProcessFrameRetired = 3,
    kGetNumParameters = 4,
    kGetParameterName = 5,
    kGetParameterDefault = 6,
    kGetParameterDisplay = 7,
    kSetParameter = 8,
    kGetParameter = 9,
    kGetPluginCaps = 10,
    kInstantiateRetired = 11,
    kDeinstantiateRetired = 12,
    kGetExtendedInfo = 13,
    kProcessFrameCopyRetired = 14,
    kGetParameterType = 15,
    kGetInputStatus = 16,
    kProcessOpenGL = 17,
    kInstantiateGL = 18,
    kDeinstantiateGL = 19,
    kSetTime = 20,
    kConnect = 21,
    kDisconnect = 22,
    kResize = 23,
    kGetNumParameterElements = 31,
    kGetPluginShortName = 33,
    kInitialise = 34,
    kGetParameterElementName = 35,
    kGetParameterElementValue = 36,
    kSetBeatInfo = 38,
    kSetHostInfo = 39,
    kSetSampleRate = 40,
    kGetRange = 41,
    kGetParameterVisibility = 45,
    kGetParameterEvents = 46,
};

// The values are sparse, jumping from 14 to 100 and then to 200, so they cannot serve as indexes
// into a compact table.
enum ParameterType : uint32_t {
    kTypeBoolean = 0,
    kTypeEvent = 1,
    kTypeRed = 2,
    kTypeGreen = 3,
    kTypeBlue = 4,
    kTypeXPos = 5,
    kTypeYPos = 6,
    kTypeStandard = 10,
    kTypeOption = 11,
    kTypeBuffer = 12,
    kTypeInteger = 13,
    kTypeFile = 14,
    kTypeText = 100,
    kTypeHue = 200,
    kTypeSaturation = 201,
    kTypeBrightness = 202,
    kTypeAlpha = 203,
};

enum Capability : uint32_t {
    kCapSetTime = 5,
    kCapMinInputFrames = 10,
    kCapMaxInputFrames = 11,
    kCapTopLeftTextureOrientation = 16,
};

enum PluginType : uint32_t { kEffect = 0, kSource = 1, kMixer = 2 };

// Each flag is a separate bit, so one event can report several changes: visibility and value
// together give 0x1 | 0x4 = 0x5. The 64-bit underlying type matches eventFlags.
enum ParamEventFlags : uint64_t {
    kEventVisibility = 0x1,
    kEventDisplayName = 0x2,
    kEventValue = 0x4,
    kEventElements = 0x8,
};

struct PluginInfoStruct {
    uint32_t APIMajorVersion;
    uint32_t APIMinorVersion;
    // Four characters fill this array and leave no terminator, so it must be read by length and
    // not as a C string. The name below has the same limit at 16 characters.
    char PluginUniqueID[4];
    char PluginName[16];
    uint32_t PluginType;
};

// The two versions take bytes 0 to 7 and the two text pointers 8 to 23. The size field at 24 is
// followed by four bytes of padding, which puts the data block at 32.
struct PluginExtendedInfoStruct {
    uint32_t PluginMajorVersion;
    uint32_t PluginMinorVersion;
    const char* Description;
    const char* About;
    uint32_t FreeFrameExtendedDataSize;
    void* FreeFrameExtendedDataBlock;
};

struct FFGLViewportStruct {
    uint32_t x, y, width, height;
};

struct FFGLTextureStruct {
    uint32_t Width;
    uint32_t Height;
    uint32_t HardwareWidth;
    uint32_t HardwareHeight;
    uint32_t Handle;
};

// The textures arrive as an array of pointers to structures, not as an array of structures, so
// each entry needs a second dereference. Padding after the count puts that array pointer at offset
// 8.
struct ProcessOpenGLStruct {
    uint32_t numInputTextures;
    FFGLTextureStruct** inputTextures;
    uint32_t HostFBO;
};

// FFMixed needs 8-byte alignment, so the value starts at offset 8, after four bytes of padding.
struct SetParameterStruct {
    uint32_t ParameterNumber;
    FFMixed NewParameterValue;
};

struct RangeStruct {
    float min;
    float max;
};

struct GetRangeStruct {
    uint32_t parameterNumber;
    RangeStruct range;
};

struct GetElementStruct {  // input of element name (35) and element value (36)
    uint32_t ParameterNumber;
    uint32_t ElementNumber;
};

// The 64-bit flags force four bytes of padding after the number, so consecutive events in an array
// lie 16 bytes apart.
struct ParamEventStruct {
    uint32_t ParameterNumber;
    uint64_t eventFlags;
};

struct GetParamEventsStruct {
    uint32_t numEvents;
    ParamEventStruct* events;
};

// These checks turn a changed field, packing option or alignment into a compile error instead of
// misread memory at run time. Here 4 + 4 + 4 + 16 puts the type at offset 28, and its four bytes
// end the structure at 32.
static_assert(sizeof(PluginInfoStruct) == 32, "PluginInfoStruct layout");
static_assert(offsetof(PluginInfoStruct, PluginName) == 12, "PluginInfoStruct layout");
static_assert(offsetof(PluginInfoStruct, PluginType) == 28, "PluginInfoStruct layout");
static_assert(sizeof(PluginExtendedInfoStruct) == 40, "PluginExtendedInfoStruct layout");
static_assert(offsetof(PluginExtendedInfoStruct, FreeFrameExtendedDataBlock) == 32, "layout");
static_assert(sizeof(FFGLViewportStruct) == 16, "FFGLViewportStruct layout");
static_assert(sizeof(FFGLTextureStruct) == 20, "FFGLTextureStruct layout");
static_assert(sizeof(ProcessOpenGLStruct) == 24, "ProcessOpenGLStruct layout");
static_assert(offsetof(ProcessOpenGLStruct, HostFBO) == 16, "ProcessOpenGLStruct layout");
static_assert(sizeof(SetParameterStruct) == 16, "SetParameterStruct layout");
static_assert(sizeof(GetRangeStruct) == 12, "GetRangeStruct layout");
static_assert(sizeof(ParamEventStruct) == 16, "ParamEventStruct layout");
static_assert(sizeof(GetParamEventsStruct) == 16, "GetParamEventsStruct layout");

// Float values travel as their bit pattern in the low word.
inline FFMixed MixedFromFloat(float value) {
    FFMixed m{};
    // Writing the pointer member clears all eight bytes. The later write to UIntValue covers only
    // four, so without this step the upper half would not be guaranteed zero.
    m.PointerValue = nullptr;
    static_assert(sizeof(float) == sizeof(uint32_t), "32-bit float");
    uint32_t bits;
    // Copying bytes keeps the exact pattern without breaking the aliasing rules: 1.0f becomes
    // 0x3F800000, where a cast would give 1.
    std::memcpy(&bits, &value, sizeof bits);
    m.UIntValue = bits;
    return m;
}

// Only the low 32 bits are read, and nothing is converted. A word made by MixedFromUInt(1)
// therefore comes back as a tiny denormal and not as 1.0f, so sender and receiver must agree on
// the kind of value.
inline float FloatFromMixed(FFMixed m) {
    float value;
    uint32_t bits = m.UIntValue;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline FFMixed MixedFromUInt(uint32_t value) {
    FFMixed m{};
    m.PointerValue = nullptr;
    m.UIntValue = value;
    return m;
}

// The const is dropped only because the union member is a plain void*. No ownership passes, so the
// target must outlive the receiver's use of it.
inline FFMixed MixedFromPointer(const void* pointer) {
    FFMixed m{};
    m.PointerValue = const_cast<void*>(pointer);
    return m;
}

}  // namespace ffgl

extern "C" {
using PlugMainFn = ffgl::FFMixed(FFGL_CALL*)(uint32_t functionCode, ffgl::FFMixed input, ffgl::FFInstanceID instance);
using LogCallbackFn = void(FFGL_CALL*)(const char* message);
using SetLogCallbackFn = void(FFGL_CALL*)(LogCallbackFn callback);
}
