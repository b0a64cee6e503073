/*
 * Holds the parameter table that the dispatcher queries. SetParamInfo and SetOptionParamInfo
 * create records through Register, so elements and ranges can be attached only once their index
 * exists. At run time RaiseParamEvent gathers flags in each record, and TakePendingEvents hands
 * them out in registration order.
 */
#include "ffgl/FFGLPluginManager.h"

#include <algorithm>

namespace ffgl {

// Compares the stored index, not the position, so parameters may be registered in any order.
const CFFGLPluginManager::ParamInfo* CFFGLPluginManager::FindParamInfo(uint32_t index) const {
    for (const ParamInfo& param : params)
        if (param.index == index) return &param;
    return nullptr;
}

CFFGLPluginManager::ParamInfo* CFFGLPluginManager::FindParamInfo(uint32_t index) {
    return const_cast<ParamInfo*>(static_cast<const CFFGLPluginManager*>(this)->FindParamInfo(index));
}

// Registering an index again starts from a blank record, dropping its range, elements and pending
// events. The reference holds only until the next registration, which may move the vector.
CFFGLPluginManager::ParamInfo& CFFGLPluginManager::Register(uint32_t index) {
    if (ParamInfo* existing = FindParamInfo(index)) {
        *existing = ParamInfo{};
        existing->index = index;
        return *existing;
    }
    params.push_back(ParamInfo{});
    params.back().index = index;
    return params.back();
}

void CFFGLPluginManager::SetParamInfo(uint32_t index, const char* name, uint32_t type, float defaultValue) {
    ParamInfo& param = Register(index);
    param.name = name;
    param.type = type;
    // A boolean default of 0.5 is stored as 1 and a standard default of 1.7 as 1; other types keep
    // the given value.
    if (type == kTypeBoolean)
        defaultValue = defaultValue >= 0.5f ? 1.0f : 0.0f;
    else if (type == kTypeStandard)
        defaultValue = std::min(1.0f, std::max(0.0f, defaultValue));
    param.defaultValue = defaultValue;
}

void CFFGLPluginManager::SetOptionParamInfo(uint32_t index, const char* name, uint32_t numElements,
                                            float defaultValue) {
    ParamInfo& param = Register(index);
    param.name = name;
    param.type = kTypeOption;
    param.defaultValue = defaultValue;
    // Fixes the element count: the new entries are unnamed with value 0, and SetParamElementInfo
    // fills them but ignores positions beyond the end.
    param.elements.resize(numElements);
}

void CFFGLPluginManager::SetParamElementInfo(uint32_t index, uint32_t elementIndex, const char* elementName,
                                             float elementValue) {
    ParamInfo* param = FindParamInfo(index);
    if (param == nullptr || elementIndex >= param->elements.size()) return;
    param->elements[elementIndex] = ElementInfo{elementName, elementValue};
}

void CFFGLPluginManager::SetParamRange(uint32_t index, float minValue, float maxValue) {
    if (ParamInfo* param = FindParamInfo(index)) {
        param->minValue = minValue;
        param->maxValue = maxValue;
    }
}

void CFFGLPluginManager::RaiseParamEvent(uint32_t index, uint64_t flags) {
    if (ParamInfo* param = FindParamInfo(index)) param->pendingEvents |= flags;
}

uint32_t CFFGLPluginManager::CountPendingEvents() const {
    return static_cast<uint32_t>(
        std::count_if(params.begin(), params.end(), [](const ParamInfo& p) { return p.pendingEvents != 0; }));
}

uint32_t CFFGLPluginManager::TakePendingEvents(ParamEventStruct* events, uint32_t capacity) {
    uint32_t written = 0;
    for (ParamInfo& param : params) {
        // Parameters not reached keep their flags for the next call: with three pending and a
        // capacity of 2, two are written now and one later. A capacity of 0 writes nothing.
        if (written == capacity) break;
        if (param.pendingEvents == 0) continue;
        events[written].ParameterNumber = param.index;
        events[written].eventFlags = param.pendingEvents;
        param.pendingEvents = 0;
        ++written;
    }
    return written;
}

}  // namespace ffgl
