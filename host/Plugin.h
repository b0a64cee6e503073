// Typed wrappers around the FFGL global and per-instance function codes of a loaded plugin.
// Every call goes through plugMain; answers that can fail come back as std::optional or as the
// raw FFResult, so callers (tests in particular) can see exactly what the plugin said.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ffgl/FFGLABI.h"
#include "host/PluginLibrary.h"

namespace host {

struct PluginInfo {
    ffgl::PluginInfoStruct raw{};
    std::string uniqueId;  // up to 4 characters, stops at a zero
    std::string name;      // up to 16 characters, stops at a zero
};

struct PluginExtendedInfo {
    uint32_t majorVersion = 0;
    uint32_t minorVersion = 0;
    std::string description;  // empty when the plugin gives a null pointer
    std::string about;
};

struct ParameterElement {
    std::string name;
    float value = 0.0f;
};

struct ParameterDescription {
    uint32_t index = 0;
    std::string name;
    uint32_t type = 0;
    float defaultValue = 0.0f;              // float parameters
    std::optional<std::string> defaultText;  // text and file parameters
    std::optional<ffgl::RangeStruct> range;
    std::vector<ParameterElement> elements;  // option parameters
};

struct ParameterEvent {
    uint32_t index = 0;
    uint64_t flags = 0;
};

// Readable name of a parameter type code ("standard", "option", ...), or "unknown".
const char* ParameterTypeName(uint32_t type);

// True when a pointer-sized answer means failure (null or the 32-bit failure code).
bool IsFailedPointer(ffgl::FFMixed answer);

class Instance;

class Plugin {
public:
    // Loads the binary (see PluginLibrary::Load).
    static std::unique_ptr<Plugin> Load(const std::string& path, std::string& error);
    explicit Plugin(std::shared_ptr<PluginLibrary> library);

    std::optional<PluginInfo> Info() const;                // 0
    std::optional<PluginExtendedInfo> ExtendedInfo() const;  // 13
    ffgl::FFResult Initialise() const;                     // 34
    ffgl::FFResult Deinitialise() const;                   // 2
    uint32_t NumParameters() const;                        // 4, raw answer
    std::optional<std::string> ParameterName(uint32_t index) const;  // 5
    float ParameterDefault(uint32_t index) const;          // 6, float parameters
    std::optional<std::string> ParameterDefaultText(uint32_t index) const;  // 6, text/file parameters
    uint32_t ParameterType(uint32_t index) const;          // 15, raw answer
    uint32_t NumElements(uint32_t index) const;            // 31, raw answer
    std::optional<std::string> ElementName(uint32_t index, uint32_t element) const;  // 35
    float ElementValue(uint32_t index, uint32_t element) const;                      // 36
    std::optional<ffgl::RangeStruct> Range(uint32_t index) const;                    // 41
    uint32_t Capability(uint32_t capability) const;        // 10, raw answer
    std::optional<std::string> ShortName() const;          // 33

    // Everything a parameter listing needs, one entry per parameter.
    std::vector<ParameterDescription> DescribeParameters() const;

    // 18 with the host's context current. Null on failure; `answer` receives the raw reply.
    std::unique_ptr<Instance> Instantiate(const ffgl::FFGLViewportStruct& viewport,
                                          ffgl::FFMixed* answer = nullptr) const;

    // Raw global call.
    ffgl::FFMixed Call(uint32_t code, ffgl::FFMixed input) const { return library->Call(code, input); }

    const PluginLibrary& Library() const { return *library; }

private:
    std::shared_ptr<PluginLibrary> library;
};

// One instance made by code 18. Keeps the binary loaded; its destructor sends 19.
class Instance {
public:
    Instance(std::shared_ptr<PluginLibrary> library, ffgl::FFInstanceID id);
    ~Instance();

    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    ffgl::FFResult SetParameter(uint32_t index, float value);                // 8
    ffgl::FFResult SetParameterText(uint32_t index, const std::string& text);  // 8, text/file parameters
    float GetParameter(uint32_t index) const;                                  // 9
    std::optional<std::string> Display(uint32_t index) const;                  // 7
    ffgl::FFResult ProcessOpenGL(const ffgl::ProcessOpenGLStruct* frame);      // 17
    ffgl::FFResult SetTime(double seconds);                                    // 20
    ffgl::FFResult Resize(const ffgl::FFGLViewportStruct& viewport);           // 23
    // 46: pending events, or nullopt when the plugin fails either call.
    std::optional<std::vector<ParameterEvent>> Events();
    // 19 now, with its result; the destructor then sends nothing.
    ffgl::FFResult Deinstantiate();

    ffgl::FFMixed Call(uint32_t code, ffgl::FFMixed input) const;
    ffgl::FFInstanceID Id() const { return id; }

private:
    std::shared_ptr<PluginLibrary> library;
    ffgl::FFInstanceID id;
};

}  // namespace host
