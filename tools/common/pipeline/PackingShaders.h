// GLSL sources of the pipeline's own passes, embedded at build time from pipeline/shaders.
#pragma once

namespace corvanecli::packing_shaders {

extern const char* const packing_vertex;
extern const char* const luma_fragment;
extern const char* const chroma_fragment;

}  // namespace corvanecli::packing_shaders
