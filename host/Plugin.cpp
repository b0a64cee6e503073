/*
 * Wraps the FFGL calling convention, where a function code and an FFMixed value go in and an
 * FFMixed comes out, in typed C++ methods. Plugin makes the calls that concern the plugin as a
 * whole, and its Instantiate yields an Instance, whose calls also carry the instance id. Both
 * share ownership of the PluginLibrary, so an Instance can outlive the Plugin that made it.
 * Pointer answers are tested with IsFailedPointer before use, and text is copied into strings,
 * while many integer results are passed on raw, including the failure code.
 */
#include "host/Plugin.h"

#include <cstring>

namespace host {

using ffgl::FFMixed;
using ffgl::MixedFromPointer;
using ffgl::MixedFromUInt;

namespace {

// A fixed-size character field that may lack a terminator.
std::string FixedString(const char* field, size_t size) {
    // The length test comes first so that a full field is never read past its end: four characters
    // in a field of 4 give all four, while "AB" followed by zeros gives "AB".
    size_t length = 0;
    while (length < size && field[length] != '\0') ++length;
    return std::string(field, length);
}

// The text is copied at once, so the result does not depend on how long the plugin keeps its
// buffer. A successful answer must point to a terminated string.
std::optional<std::string> TextAnswer(FFMixed answer) {
    if (IsFailedPointer(answer)) return std::nullopt;
    return std::string(static_cast<const char*>(answer.PointerValue));
}

// Upper bound of 65536 on the count a plugin may report, checked by Events before it allocates.
constexpr uint32_t kMaxEvents = 1u << 16;

bool IsTextType(uint32_t type) { return type == ffgl::kTypeText || type == ffgl::kTypeFile; }

}  // namespace

// Returns string literals, so the caller has nothing to free. A type code not listed here gives
// "unknown" rather than an error.
const char* ParameterTypeName(uint32_t type) {
    switch (type) {
        case ffgl::kTypeBoolean: return "boolean";
        case ffgl::kTypeEvent: return "event";
        case ffgl::kTypeRed: return "red";
        case ffgl::kTypeGreen: return "green";
        case ffgl::kTypeBlue: return "blue";
        case ffgl::kTypeXPos: return "x position";
        case ffgl::kTypeYPos: return "y position";
        case ffgl::kTypeStandard: return "standard";
        case ffgl::kTypeOption: return "option";
        case ffgl::kTypeBuffer: return "buffer";
        case ffgl::kTypeInteger: return "integer";
        case ffgl::kTypeFile: return "file";
        case ffgl::kTypeText: return "text";
        case ffgl::kTypeHue: return "hue";
        case ffgl::kTypeSaturation: return "saturation";
        case ffgl::kTypeBrightness: return "brightness";
        case ffgl::kTypeAlpha: return "alpha";
        default: return "unknown";
    }
}

bool IsFailedPointer(FFMixed answer) {
    // Failure is 0xFFFFFFFF in the low word; plugins that set only the 32-bit member leave the
    // upper half undefined, so only the low word is compared.
    return answer.PointerValue == nullptr || answer.UIntValue == ffgl::kFail;
}

// --- Plugin ----------------------------------------------------------------------------------

std::unique_ptr<Plugin> Plugin::Load(const std::string& path, std::string& error) {
    std::shared_ptr<PluginLibrary> library = PluginLibrary::Load(path, error);
    if (!library) return nullptr;
    return std::make_unique<Plugin>(std::move(library));
}

Plugin::Plugin(std::shared_ptr<PluginLibrary> lib) : library(std::move(lib)) {}

// The answer points to memory the plugin provides, so the struct is copied out. The text fields
// are then read from the copy with their sizes as limits.
std::optional<PluginInfo> Plugin::Info() const {
    FFMixed answer = library->Call(ffgl::kGetInfo, MixedFromUInt(0));
    if (IsFailedPointer(answer)) return std::nullopt;
    PluginInfo info;
    std::memcpy(&info.raw, answer.PointerValue, sizeof info.raw);
    info.uniqueId = FixedString(info.raw.PluginUniqueID, sizeof info.raw.PluginUniqueID);
    info.name = FixedString(info.raw.PluginName, sizeof info.raw.PluginName);
    return info;
}

std::optional<PluginExtendedInfo> Plugin::ExtendedInfo() const {
    FFMixed answer = library->Call(ffgl::kGetExtendedInfo, MixedFromUInt(0));
    if (IsFailedPointer(answer)) return std::nullopt;
    ffgl::PluginExtendedInfoStruct raw;
    std::memcpy(&raw, answer.PointerValue, sizeof raw);
    PluginExtendedInfo info;
    info.majorVersion = raw.PluginMajorVersion;
    info.minorVersion = raw.PluginMinorVersion;
    // Either text pointer may be null, in which case the string stays empty; building a
    // std::string from null would be undefined behaviour.
    if (raw.Description) info.description = raw.Description;
    if (raw.About) info.about = raw.About;
    return info;
}

ffgl::FFResult Plugin::Initialise() const { return library->Call(ffgl::kInitialise, MixedFromUInt(0)).UIntValue; }

ffgl::FFResult Plugin::Deinitialise() const {
    return library->Call(ffgl::kDeinitialise, MixedFromUInt(0)).UIntValue;
}

// Can return kFail instead of a count, so compare before looping up to it, as DescribeParameters
// does.
uint32_t Plugin::NumParameters() const { return library->Call(ffgl::kGetNumParameters, MixedFromUInt(0)).UIntValue; }

std::optional<std::string> Plugin::ParameterName(uint32_t index) const {
    return TextAnswer(library->Call(ffgl::kGetParameterName, MixedFromUInt(index)));
}

// Sends the same code as ParameterDefaultText, but reads the answer as a float. The caller must
// choose by parameter type, since a text parameter answers with a pointer.
float Plugin::ParameterDefault(uint32_t index) const {
    return ffgl::FloatFromMixed(library->Call(ffgl::kGetParameterDefault, MixedFromUInt(index)));
}

std::optional<std::string> Plugin::ParameterDefaultText(uint32_t index) const {
    return TextAnswer(library->Call(ffgl::kGetParameterDefault, MixedFromUInt(index)));
}

uint32_t Plugin::ParameterType(uint32_t index) const {
    return library->Call(ffgl::kGetParameterType, MixedFromUInt(index)).UIntValue;
}

uint32_t Plugin::NumElements(uint32_t index) const {
    return library->Call(ffgl::kGetNumParameterElements, MixedFromUInt(index)).UIntValue;
}

std::optional<std::string> Plugin::ElementName(uint32_t index, uint32_t element) const {
    // The plugin receives the address of this local, which is valid only until the call returns.
    ffgl::GetElementStruct query{index, element};
    return TextAnswer(library->Call(ffgl::kGetParameterElementName, MixedFromPointer(&query)));
}

float Plugin::ElementValue(uint32_t index, uint32_t element) const {
    ffgl::GetElementStruct query{index, element};
    return ffgl::FloatFromMixed(library->Call(ffgl::kGetParameterElementValue, MixedFromPointer(&query)));
}

// The answer itself carries only success or failure; the plugin writes the range into query, which
// is why the result is read from there.
std::optional<ffgl::RangeStruct> Plugin::Range(uint32_t index) const {
    ffgl::GetRangeStruct query{index, {0.0f, 0.0f}};
    if (library->Call(ffgl::kGetRange, MixedFromPointer(&query)).UIntValue != ffgl::kSuccess) return std::nullopt;
    return query.range;
}

uint32_t Plugin::Capability(uint32_t capability) const {
    return library->Call(ffgl::kGetPluginCaps, MixedFromUInt(capability)).UIntValue;
}

std::optional<std::string> Plugin::ShortName() const {
    return TextAnswer(library->Call(ffgl::kGetPluginShortName, MixedFromUInt(0)));
}

// Gathers one entry per parameter by calling the single query methods in turn. A name the plugin
// fails to give becomes an empty string, so positions in the list still match parameter indices.
std::vector<ParameterDescription> Plugin::DescribeParameters() const {
    std::vector<ParameterDescription> parameters;
    const uint32_t count = NumParameters();
    // kFail is the largest 32-bit value, so taken as a count it would send the loop through
    // billions of calls.
    if (count == ffgl::kFail) return parameters;
    for (uint32_t i = 0; i < count; ++i) {
        ParameterDescription parameter;
        parameter.index = i;
        parameter.name = ParameterName(i).value_or("");
        parameter.type = ParameterType(i);
        // Text and file parameters have a string as default and no range is asked for. For them
        // defaultValue and range keep their initial values, and for the other types defaultText
        // does.
        if (IsTextType(parameter.type)) {
            parameter.defaultText = ParameterDefaultText(i);
        } else {
            parameter.defaultValue = ParameterDefault(i);
            parameter.range = Range(i);
        }
        if (parameter.type == ffgl::kTypeOption) {
            const uint32_t elements = NumElements(i);
            // The kFail test turns a failed element count into an empty list.
            for (uint32_t e = 0; elements != ffgl::kFail && e < elements; ++e) {
                parameter.elements.push_back({ElementName(i, e).value_or(""), ElementValue(i, e)});
            }
        }
        parameters.push_back(std::move(parameter));
    }
    return parameters;
}

// If answer is given it receives the raw reply even when instantiation fails, so the caller can
// inspect what the plugin returned. The pointer in a good reply becomes the id of the new
// Instance.
std::unique_ptr<Instance> Plugin::Instantiate(const ffgl::FFGLViewportStruct& viewport, FFMixed* answer) const {
    FFMixed reply = library->Call(ffgl::kInstantiateGL, MixedFromPointer(&viewport));
    if (answer) *answer = reply;
    if (IsFailedPointer(reply)) return nullptr;
    return std::make_unique<Instance>(library, reply.PointerValue);
}

// --- Instance --------------------------------------------------------------------------------

Instance::Instance(std::shared_ptr<PluginLibrary> lib, ffgl::FFInstanceID instance)
    : library(std::move(lib)), id(instance) {}

// After an explicit Deinstantiate the id is null, so this does not reach the plugin a second time.
Instance::~Instance() { Deinstantiate(); }

// The id is cleared only after the call, which needs it, and is cleared whatever the plugin
// answers, so there is no retry. A second call returns kFail without contacting the plugin.
ffgl::FFResult Instance::Deinstantiate() {
    if (!id) return ffgl::kFail;
    ffgl::FFResult result = Call(ffgl::kDeinstantiateGL, MixedFromUInt(0)).UIntValue;
    id = nullptr;
    return result;
}

// Adds the instance id to each call. It does not check for null, so the other methods are meant
// for use before Deinstantiate.
FFMixed Instance::Call(uint32_t code, FFMixed input) const { return library->Call(code, input, id); }

ffgl::FFResult Instance::SetParameter(uint32_t index, float value) {
    ffgl::SetParameterStruct change{index, ffgl::MixedFromFloat(value)};
    return Call(ffgl::kSetParameter, MixedFromPointer(&change)).UIntValue;
}

// Uses the same code as SetParameter, with a pointer in place of the float. The characters belong
// to text and are guaranteed only for the duration of the call.
ffgl::FFResult Instance::SetParameterText(uint32_t index, const std::string& text) {
    ffgl::SetParameterStruct change{index, MixedFromPointer(text.c_str())};
    return Call(ffgl::kSetParameter, MixedFromPointer(&change)).UIntValue;
}

float Instance::GetParameter(uint32_t index) const {
    return ffgl::FloatFromMixed(Call(ffgl::kGetParameter, MixedFromUInt(index)));
}

std::optional<std::string> Instance::Display(uint32_t index) const {
    return TextAnswer(Call(ffgl::kGetParameterDisplay, MixedFromUInt(index)));
}

ffgl::FFResult Instance::ProcessOpenGL(const ffgl::ProcessOpenGLStruct* frame) {
    return Call(ffgl::kProcessOpenGL, MixedFromPointer(frame)).UIntValue;
}

// seconds is passed by address, as FFMixed carries either a 32-bit value or a pointer and the time
// is a double.
ffgl::FFResult Instance::SetTime(double seconds) {
    return Call(ffgl::kSetTime, MixedFromPointer(&seconds)).UIntValue;
}

ffgl::FFResult Instance::Resize(const ffgl::FFGLViewportStruct& viewport) {
    return Call(ffgl::kResize, MixedFromPointer(&viewport)).UIntValue;
}

// Asks twice: first with a null buffer to learn the count, then with a buffer of that size to be
// filled. An empty vector means there were no events, while nullopt means a call failed or the
// count was too large.
std::optional<std::vector<ParameterEvent>> Instance::Events() {
    ffgl::GetParamEventsStruct query{0, nullptr};
    if (Call(ffgl::kGetParameterEvents, MixedFromPointer(&query)).UIntValue != ffgl::kSuccess) return std::nullopt;
    std::vector<ParameterEvent> events;
    if (query.numEvents == 0) return events;
    if (query.numEvents > kMaxEvents) return std::nullopt;  // not a plausible parameter count

    std::vector<ffgl::ParamEventStruct> raw(query.numEvents, ffgl::ParamEventStruct{0, 0});
    query.events = raw.data();
    if (Call(ffgl::kGetParameterEvents, MixedFromPointer(&query)).UIntValue != ffgl::kSuccess) return std::nullopt;
    // The second call may change numEvents, so the smaller number is used. With room for 5, an
    // answer of 3 reads 3 and an answer of 9 reads 5, never past the buffer.
    const size_t written = query.numEvents < raw.size() ? query.numEvents : raw.size();
    for (size_t i = 0; i < written; ++i) events.push_back({raw[i].ParameterNumber, raw[i].eventFlags});
    return events;
}

}  // namespace host
