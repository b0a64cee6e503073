// GLSL sources of the preview's view, embedded at build time from ui/shaders.
#pragma once

namespace corvanecli::view_shaders {

extern const char* const view_vertex;
extern const char* const view_fragment;
extern const char* const view_copy_fragment;

}  // namespace corvanecli::view_shaders
