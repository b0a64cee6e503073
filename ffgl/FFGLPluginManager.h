// Parameter registry of a plugin instance: what the host learns through the
// metadata codes (names, types, defaults, ranges, option elements), the input
// counts, and the pending parameter events that the host collects with code 46.
#pragma once

#include <string>
#include <vector>

#include "ffgl/FFGLABI.h"

namespace ffgl {

class CFFGLPluginManager {
public:
    struct ElementInfo {
        std::string name;
        float value = 0.0f;
    };

    struct ParamInfo {
        uint32_t index = 0;
        std::string name;
        uint32_t type = kTypeStandard;
        float defaultValue = 0.0f;
        float minValue = 0.0f;  // the range the host sees; 0..1 unless set
        float maxValue = 1.0f;
        std::vector<ElementInfo> elements;  // option parameters only
        uint64_t pendingEvents = 0;
    };

    CFFGLPluginManager() = default;
    virtual ~CFFGLPluginManager() = default;
    CFFGLPluginManager(const CFFGLPluginManager&) = delete;
    CFFGLPluginManager& operator=(const CFFGLPluginManager&) = delete;

    uint32_t GetNumParams() const { return static_cast<uint32_t>(params.size()); }
    uint32_t GetMinInputs() const { return minInputs; }
    uint32_t GetMaxInputs() const { return maxInputs; }

    // The registered record of a parameter index, or null when the index was never registered.
    const ParamInfo* FindParamInfo(uint32_t index) const;
    ParamInfo* FindParamInfo(uint32_t index);

    // ORs flags into the parameter's pending events; unknown indices are ignored.
    void RaiseParamEvent(uint32_t index, uint64_t flags);
    // Number of parameters with pending events.
    uint32_t CountPendingEvents() const;
    // Writes at most `capacity` pending events, clears what it wrote and returns the count written.
    uint32_t TakePendingEvents(ParamEventStruct* events, uint32_t capacity);

    // Registration, done by an instance's constructor.
    void SetMinInputs(uint32_t count) { minInputs = count; }
    void SetMaxInputs(uint32_t count) { maxInputs = count; }

    // A standard (10) default is clamped to 0..1 and a boolean (0) default becomes 1 or 0,
    // as hosts expect of a parameter without a declared range.
    void SetParamInfo(uint32_t index, const char* name, uint32_t type, float defaultValue);
    void SetOptionParamInfo(uint32_t index, const char* name, uint32_t numElements, float defaultValue);
    void SetParamElementInfo(uint32_t index, uint32_t elementIndex, const char* elementName, float elementValue);
    void SetParamRange(uint32_t index, float minValue, float maxValue);

private:
    ParamInfo& Register(uint32_t index);

    std::vector<ParamInfo> params;
    uint32_t minInputs = 0;
    uint32_t maxInputs = 0;
};

}  // namespace ffgl
