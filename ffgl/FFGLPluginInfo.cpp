/*
 * Keeps the plugin record of the binary: the constructor fills the two structs that hosts ask for
 * and publishes its own address, which Registered() hands to the dispatcher later.
 */
#include "ffgl/FFGLPluginInfo.h"

#include <algorithm>
#include <cstring>

namespace ffgl {
namespace {
// Constant-initialised, so it is already null before any static object is constructed.
const CFFGLPluginInfo* registeredPlugin = nullptr;

// The identifier and the name are fixed-size fields without a terminator, zero-padded.
template <size_t N>
void CopyFixed(char (&field)[N], const char* text) {
    std::memset(field, 0, N);
    // Text of N or more characters is cut to N and leaves no zero byte, so a reader must stop at
    // the field size.
    std::memcpy(field, text, std::min(N, std::strlen(text)));
}
}  // namespace

CFFGLPluginInfo::CFFGLPluginInfo(PluginFactory factory, const char* uniqueId, const char* name,
                                 uint32_t apiMajorVersion, uint32_t apiMinorVersion, uint32_t pluginMajorVersion,
                                 uint32_t pluginMinorVersion, uint32_t pluginType, const char* description,
                                 const char* about)
    : factory(factory) {
    info.APIMajorVersion = apiMajorVersion;
    info.APIMinorVersion = apiMinorVersion;
    CopyFixed(info.PluginUniqueID, uniqueId);
    CopyFixed(info.PluginName, name);
    info.PluginType = pluginType;
    extendedInfo.PluginMajorVersion = pluginMajorVersion;
    extendedInfo.PluginMinorVersion = pluginMinorVersion;
    extendedInfo.Description = description;
    extendedInfo.About = about;
    extendedInfo.FreeFrameExtendedDataSize = 0;
    extendedInfo.FreeFrameExtendedDataBlock = nullptr;
    // Only the address is kept: the record must outlive every lookup, and a second record would
    // replace the first.
    registeredPlugin = this;
}

const CFFGLPluginInfo* CFFGLPluginInfo::Registered() { return registeredPlugin; }

}  // namespace ffgl
