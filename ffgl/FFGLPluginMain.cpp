// The two exports a host resolves, and the dispatch of the FFGL function codes
// to the prototype instance (metadata) or to the host's instance.
#include <memory>

#include "ffgl/FFGLExport.h"
#include "ffgl/FFGLLog.h"
#include "ffgl/FFGLPlugin.h"
#include "ffgl/FFGLPluginInfo.h"
#include "ffgl/GLLoader.h"

namespace ffgl {
namespace {

// Made on demand by the factory; answers every metadata query, never gets GL. Deleted by
// code 2, or when the library is unloaded by a host that never sent it.
std::unique_ptr<CFFGLPlugin> prototype;

FFMixed Result(uint32_t value) { return MixedFromUInt(value); }
FFMixed Pointer(const void* pointer) { return MixedFromPointer(pointer); }
FFMixed Fail() { return Result(kFail); }

// Returns the existing prototype or makes one, so metadata codes work even when the host has not
// sent kInitialise. Null means that no record is registered or that the factory failed, and the
// next call tries again.
CFFGLPlugin* EnsurePrototype() {
    if (prototype != nullptr) return prototype.get();
    const CFFGLPluginInfo* info = CFFGLPluginInfo::Registered();
    if (info == nullptr) return nullptr;
    CFFGLPlugin* made = nullptr;
    if (info->GetFactory()(&made) != kSuccess) {
        // A factory may report failure after it has already set the pointer. Deleting null does
        // nothing, so both cases end here.
        delete made;
        return nullptr;
    }
    prototype.reset(made);
    return made;
}

// Metadata answers: the host's instance when it names one, else the prototype.
CFFGLPlugin* Describer(FFInstanceID instanceId) {
    // The id is the CFFGLPlugin pointer that InstantiateGL returned, so the cast must name exactly
    // that type.
    return instanceId != nullptr ? static_cast<CFFGLPlugin*>(instanceId) : EnsurePrototype();
}

// Decides which member of the mixed value is used when a parameter is set or read: a pointer for
// these types, a float for the others.
bool IsTextType(uint32_t type) { return type == kTypeText || type == kTypeFile; }

// An option with three elements answers 3, a boolean 0 and any other type 1. That 1 does not mean
// an element can be looked up: SetParamInfo leaves the vector empty, so FindElement finds nothing
// there.
uint32_t NumElements(const CFFGLPluginManager::ParamInfo& param) {
    if (param.type == kTypeOption) return static_cast<uint32_t>(param.elements.size());
    return param.type == kTypeBoolean ? 0u : 1u;
}

const CFFGLPluginManager::ElementInfo* FindElement(CFFGLPlugin* plugin, const GetElementStruct* query) {
    if (plugin == nullptr || query == nullptr) return nullptr;
    const CFFGLPluginManager::ParamInfo* param = plugin->FindParamInfo(query->ParameterNumber);
    // Element numbers are positions in the vector: with three elements, 0 to 2 are valid and 3
    // gives null.
    if (param == nullptr || query->ElementNumber >= param->elements.size()) return nullptr;
    return &param->elements[query->ElementNumber];
}

// Instantiation as hosts expect it: factory, default push, GL entry points, GL set-up.
FFMixed InstantiateGL(const FFGLViewportStruct* viewport) {
    // A prototype can only come from a registered record, so this check also covers the unchecked
    // Registered() call below.
    if (viewport == nullptr || EnsurePrototype() == nullptr) return Fail();
    CFFGLPlugin* instance = nullptr;
    if (CFFGLPluginInfo::Registered()->GetFactory()(&instance) != kSuccess || instance == nullptr) {
        delete instance;
        return Fail();
    }
    // The loop visits indices 0 to count - 1, so parameters have to be numbered densely from 0 to
    // receive their defaults. With four parameters it pushes 0, 1, 2 and 3.
    for (uint32_t i = 0; i < prototype->GetNumParams(); ++i) {
        const CFFGLPluginManager::ParamInfo* param = prototype->FindParamInfo(i);
        if (param == nullptr) continue;
        // The registry stores defaults as floats, so a text parameter has none to push and is
        // handed null instead.
        const FFResult pushed = IsTextType(param->type) ? instance->SetTextParameter(i, nullptr)
                                                        : instance->SetFloatParameter(i, param->defaultValue);
        // GL has not been touched yet at this point, so deleting the instance is enough and
        // DeInitGL is not called.
        if (pushed != kSuccess) {
            delete instance;
            return Fail();
        }
    }
    // The order matters: InitGL may call the GL pointers, which are null until LoadGLFunctions has
    // filled them, and the short circuit skips InitGL when loading failed.
    if (!gl::LoadGLFunctions() || instance->InitGL(viewport) != kSuccess) {
        // Runs after either failure, so DeInitGL has to cope with an instance whose InitGL stopped
        // halfway or never ran.
        instance->DeInitGL();
        delete instance;
        return Fail();
    }
    // From here the host owns the instance, until it passes the pointer back with
    // kDeinstantiateGL.
    return Pointer(instance);
}

// Tears down in the reverse order of set-up: disconnect, release GL, delete. The host must not use
// the id afterwards, because it is the address of the deleted object.
FFMixed DeinstantiateGL(CFFGLPlugin* instance) {
    if (instance->IsConnected()) instance->Disconnect();
    instance->DeInitGL();
    delete instance;
    return Result(kSuccess);
}

// Serves a two-step exchange. With a null array it only reports how many parameters have events,
// so the host can size its buffer; with an array, numEvents is the capacity on entry and the
// number written on return.
FFMixed GetParamEvents(CFFGLPlugin* instance, GetParamEventsStruct* query) {
    if (query == nullptr) return Fail();
    if (query->events == nullptr)
        query->numEvents = instance->CountPendingEvents();
    else
        query->numEvents = instance->TakePendingEvents(query->events, query->numEvents);
    return Result(kSuccess);
}

// Codes that need the host's instance.
FFMixed DispatchInstance(uint32_t code, FFMixed input, CFFGLPlugin* instance) {
    // PlugMain has already turned away a null instance, so the cases use it without a check.
    switch (code) {
        case kGetParameterDisplay:
            return Pointer(instance->GetParameterDisplay(input.UIntValue));
        case kSetParameter: {
            const auto* set = static_cast<const SetParameterStruct*>(input.PointerValue);
            if (set == nullptr) return Fail();
            const CFFGLPluginManager::ParamInfo* param = instance->FindParamInfo(set->ParameterNumber);
            // The registered type decides how the value is read; taking a text pointer for a float
            // would yield meaningless bits. An index without a record falls through to
            // SetFloatParameter, whose result is the answer.
            if (param != nullptr && IsTextType(param->type))
                return Result(instance->SetTextParameter(
                    set->ParameterNumber, static_cast<const char*>(set->NewParameterValue.PointerValue)));
            return Result(instance->SetFloatParameter(set->ParameterNumber, FloatFromMixed(set->NewParameterValue)));
        }
        case kGetParameter: {
            const CFFGLPluginManager::ParamInfo* param = instance->FindParamInfo(input.UIntValue);
            // Mirrors kSetParameter: a text parameter answers with a pointer, anything else with a
            // float.
            if (param != nullptr && IsTextType(param->type))
                return Pointer(instance->GetTextParameter(input.UIntValue));
            return MixedFromFloat(instance->GetFloatParameter(input.UIntValue));
        }
        case kGetInputStatus:
            return Result(instance->GetInputStatus(input.UIntValue));
        case kProcessOpenGL:
            // A host may render without having sent kConnect, so the first frame connects by
            // itself. The flag keeps later frames from connecting again and tells DeinstantiateGL
            // that a Disconnect is due.
            if (!instance->IsConnected()) {
                instance->Connect();
                instance->SetConnected(true);
            }
            return Result(instance->ProcessOpenGL(static_cast<ProcessOpenGLStruct*>(input.PointerValue)));
        case kDeinstantiateGL:
            return DeinstantiateGL(instance);
        case kSetTime:
            // The input may be a pointer to a double or the float bits themselves, depending on the
            // host. This plugin ignores host time (capability 5 answers false), so it is never read.
            return Result(kSuccess);
        case kConnect:
            instance->SetConnected(true);
            return Result(instance->Connect());
        case kDisconnect:
            instance->SetConnected(false);
            return Result(instance->Disconnect());
        case kResize:
            return Result(instance->Resize(static_cast<const FFGLViewportStruct*>(input.PointerValue)));
        case kSetBeatInfo:
        case kSetHostInfo:
        case kSetSampleRate:
            return Result(kSuccess);  // not used by this plugin; inputs are not read
        case kGetParameterEvents:
            return GetParamEvents(instance, static_cast<GetParamEventsStruct*>(input.PointerValue));
        default:
            return Fail();
    }
}

}  // namespace

FFMixed PlugMain(uint32_t code, FFMixed input, FFInstanceID instanceId) {
    switch (code) {
        case kGetInfo: {
            // Reads the static record alone, so asking for the plugin's identity does not
            // construct a prototype.
            const CFFGLPluginInfo* info = CFFGLPluginInfo::Registered();
            return info != nullptr ? Pointer(info->GetPluginInfo()) : Fail();
        }
        case kGetExtendedInfo: {
            const CFFGLPluginInfo* info = CFFGLPluginInfo::Registered();
            return info != nullptr ? Pointer(info->GetPluginExtendedInfo()) : Fail();
        }
        case kInitialise:
            return Result(EnsurePrototype() != nullptr ? kSuccess : kFail);
        case kDeinitialise:
            // Frees the strings behind the parameter names handed out earlier, so those pointers
            // end here. Host instances are separate objects and stay alive, and a later metadata
            // query makes a fresh prototype.
            prototype.reset();
            return Result(kSuccess);
        case kGetNumParameters: {
            CFFGLPlugin* plugin = EnsurePrototype();
            return plugin != nullptr ? Result(plugin->GetNumParams()) : Fail();
        }
        case kGetParameterName:
        case kGetParameterDefault:
        case kGetParameterType:
        case kGetRange: {
            // These four codes share the prototype lookup and ignore the instance id, so they
            // describe the plugin as constructed.
            CFFGLPlugin* plugin = EnsurePrototype();
            if (plugin == nullptr) return Fail();
            if (code == kGetRange) {
                auto* query = static_cast<GetRangeStruct*>(input.PointerValue);
                if (query == nullptr) return Fail();
                const CFFGLPluginManager::ParamInfo* param = plugin->FindParamInfo(query->parameterNumber);
                if (param == nullptr) return Fail();
                query->range = RangeStruct{param->minValue, param->maxValue};
                return Result(kSuccess);
            }
            const CFFGLPluginManager::ParamInfo* param = plugin->FindParamInfo(input.UIntValue);
            // A name is answered as a pointer, so an unknown index gives null there; the numeric
            // queries give the failure code.
            if (param == nullptr) return code == kGetParameterName ? Pointer(nullptr) : Fail();
            // The characters belong to the prototype's record and are not copied for the host.
            if (code == kGetParameterName) return Pointer(param->name.c_str());
            if (code == kGetParameterType) return Result(param->type);
            // Only kGetParameterDefault is left at this point.
            return MixedFromFloat(param->defaultValue);
        }
        case kGetPluginCaps: {
            CFFGLPlugin* plugin = EnsurePrototype();
            // Without a prototype, each capability is answered with 0, the same as an unknown one.
            if (plugin == nullptr) return Result(0);
            switch (input.UIntValue) {
                case kCapSetTime:
                    return Result(kFalse);
                case kCapMinInputFrames:
                    return Result(plugin->GetMinInputs());
                case kCapMaxInputFrames:
                    return Result(plugin->GetMaxInputs());
                case kCapTopLeftTextureOrientation:
                    return Result(plugin->SupportsTopLeftTextureOrientation() ? kTrue : kFalse);
                default:
                    return Result(0);
            }
        }
        case kGetPluginShortName: {
            CFFGLPlugin* plugin = EnsurePrototype();
            return Pointer(plugin != nullptr ? plugin->GetShortName() : nullptr);
        }
        case kGetNumParameterElements: {
            // From here the element and visibility queries prefer the host's instance, whose
            // option list may differ from the prototype's.
            CFFGLPlugin* plugin = Describer(instanceId);
            const CFFGLPluginManager::ParamInfo* param =
                plugin != nullptr ? plugin->FindParamInfo(input.UIntValue) : nullptr;
            return param != nullptr ? Result(NumElements(*param)) : Fail();
        }
        case kGetParameterElementName: {
            const auto* element = FindElement(Describer(instanceId), static_cast<GetElementStruct*>(input.PointerValue));
            return Pointer(element != nullptr ? element->name.c_str() : nullptr);
        }
        case kGetParameterElementValue: {
            const auto* element = FindElement(Describer(instanceId), static_cast<GetElementStruct*>(input.PointerValue));
            return element != nullptr ? MixedFromFloat(element->value) : Fail();
        }
        case kGetParameterVisibility: {
            CFFGLPlugin* plugin = Describer(instanceId);
            // Each registered parameter counts as visible; only an unknown index or a missing
            // plugin fails.
            return plugin != nullptr && plugin->FindParamInfo(input.UIntValue) != nullptr ? Result(1) : Fail();
        }
        // Handled here and not in DispatchInstance because no instance exists yet.
        case kInstantiateGL:
            return InstantiateGL(static_cast<const FFGLViewportStruct*>(input.PointerValue));
        default:
            break;
    }
    // Any code not handled above, unknown ones included, needs an instance, so a null id fails
    // before the cast is used.
    if (instanceId == nullptr) return Fail();
    return DispatchInstance(code, input, static_cast<CFFGLPlugin*>(instanceId));
}

}  // namespace ffgl

extern "C" {

FFGL_EXPORT ffgl::FFMixed FFGL_CALL plugMain(uint32_t functionCode, ffgl::FFMixed input, ffgl::FFInstanceID instance) {
    // No exception may cross into the host: an allocation failure answers failure.
    try {
        return ffgl::PlugMain(functionCode, input, instance);
    } catch (...) {
        return ffgl::MixedFromUInt(ffgl::kFail);
    }
}

FFGL_EXPORT void FFGL_CALL SetLogCallback(LogCallbackFn callback) { ffgl::SetHostLogCallback(callback); }

}
