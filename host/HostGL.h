// OpenGL declarations for code that calls GL directly from the host side (the host library and
// its tests). glvnd's libOpenGL exports every core entry point, so prototypes are enough: no
// loader is needed while an EGL context is current.
#pragma once

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>
