// GLSL sources of the renderer, embedded at build time from render/shaders.
#pragma once

namespace corvane::shaders {

extern const char* const quad_vertex;
extern const char* const background_fragment;
extern const char* const blur_fragment;
extern const char* const composite_fragment;
extern const char* const column_profile_fragment;
extern const char* const row_profile_fragment;
extern const char* const bounds_fragment;

}  // namespace corvane::shaders
