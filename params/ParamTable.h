// The parameters the effect shows to the host: one constant row per parameter
// index 0 to 14, built once and shared by every instance. Index 15, the about
// label, is registered separately and has no row.
#pragma once

#include <cstdint>
#include <vector>

namespace ffgl {
class CFFGLPluginManager;
}

namespace corvane {

enum class ParamKind : int32_t { Label = 0, Standard = 1, Boolean = 2, Option = 3 };

enum BgScaleMode : int32_t { kCover = 0, kStretch = 1, kContain = 2 };

enum AnimType : int32_t {
    kAnimOff = 0,
    kZoomPulse = 1,
    kDrift = 2,
    kPanHorizontal = 3,
    kPanVertical = 4,
    kKenBurns = 5,
    kSway = 6,
    kSpin = 7,
    kBlurBreathe = 8,
    kBreathe = 9,
};

enum AnimEase : int32_t { kEaseLinear = 0, kEaseSine = 1, kEaseCubic = 2, kEaseQuint = 3 };

// Parameter indices, as the host numbers them.
enum ParamIndex : uint32_t {
    kParamGroupBackground = 0,
    kParamBgBlur = 1,
    kParamBgScale = 2,
    kParamBgOpacity = 3,
    kParamBgX = 4,
    kParamBgY = 5,
    kParamGroupMode = 6,
    kParamBgScaleMode = 7,
    kParamAutoBackground = 8,
    kParamGroupAnimation = 9,
    kParamAnimation = 10,
    kParamAnimType = 11,
    kParamAnimSpeed = 12,
    kParamAnimAmount = 13,
    kParamAnimEase = 14,
    kParamAbout = 15,
};

constexpr int kNumTableParams = 15;  // indices 0 to 14; the about label is the 16th host parameter

struct ParamDescriptor {
    const char* name;
    ParamKind kind;
    float defaultValue;
    float minValue;
    float maxValue;
    std::vector<const char*> options;
};

using ParamValues = float[kNumTableParams];

const std::vector<ParamDescriptor>& GetParamTable();
const ParamDescriptor& GetParamDescriptor(uint32_t index);  // index below 15, unchecked
void LoadParamDefaults(ParamValues& values);

// The nearest integer (halves away from zero), then limited to count - 1 and to 0, in that
// order. A value that is not a number gives 0; a value beyond the int range is limited like any other.
int32_t NearestOptionIndex(float value, int32_t count);

// Stores a parameter value (index below 15, unchecked) as a host sets it. Switching "Animation"
// on once frames have been drawn (`framesSeen`) starts a visible motion: "Anim Type" becomes
// Zoom Pulse. Returns true when "Anim Type" was changed so, for the host to be told.
bool SetParamValue(ParamValues& values, uint32_t index, float value, bool framesSeen);

// Registers the sixteen host parameters on an instance.
void RegisterParams(ffgl::CFFGLPluginManager& plugin);

}  // namespace corvane
