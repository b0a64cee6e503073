// The record a plugin registers once, at load time: who it is (codes 0 and 13)
// and the factory that makes its instances.
#pragma once

#include "ffgl/FFGLABI.h"

namespace ffgl {

class CFFGLPlugin;
using PluginFactory = FFResult (*)(CFFGLPlugin** instance);

class CFFGLPluginInfo {
public:
    CFFGLPluginInfo(PluginFactory factory, const char* uniqueId, const char* name, uint32_t apiMajorVersion,
                    uint32_t apiMinorVersion, uint32_t pluginMajorVersion, uint32_t pluginMinorVersion,
                    uint32_t pluginType, const char* description, const char* about);

    const PluginInfoStruct* GetPluginInfo() const { return &info; }
    const PluginExtendedInfoStruct* GetPluginExtendedInfo() const { return &extendedInfo; }
    PluginFactory GetFactory() const { return factory; }

    // The one registered plugin of this binary, or null before static initialisation made it.
    static const CFFGLPluginInfo* Registered();

private:
    PluginFactory factory;
    PluginInfoStruct info{};
    PluginExtendedInfoStruct extendedInfo{};
};

}  // namespace ffgl
