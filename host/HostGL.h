// OpenGL declarations for code that calls GL directly from the host side (the host library and
// its tests).
//
// Linux: glvnd's libOpenGL exports every core entry point, so prototypes are enough: no loader
// is needed while an EGL context is current.
//
// Windows: opengl32 exports OpenGL 1.1 only. The host resolves the entry points it uses into
// pointers of the same names once its context is current (GLContext::Create does it), so code
// that includes this header calls them as on Linux.
#pragma once

#if defined(_WIN32)

#ifndef APIENTRY
#define APIENTRY __stdcall  // keeps <windows.h> and its macros out of every GL user
#endif
#include <GL/glcorearb.h>

#include <string>

#define CORVANE_HOST_GL_FUNCTIONS(X)                         \
    X(PFNGLGETSTRINGPROC, glGetString)                       \
    X(PFNGLGETERRORPROC, glGetError)                         \
    X(PFNGLGETINTEGERVPROC, glGetIntegerv)                   \
    X(PFNGLGETFLOATVPROC, glGetFloatv)                       \
    X(PFNGLGETBOOLEANVPROC, glGetBooleanv)                   \
    X(PFNGLISENABLEDPROC, glIsEnabled)                       \
    X(PFNGLENABLEPROC, glEnable)                             \
    X(PFNGLDISABLEPROC, glDisable)                           \
    X(PFNGLVIEWPORTPROC, glViewport)                         \
    X(PFNGLSCISSORPROC, glScissor)                           \
    X(PFNGLCOLORMASKPROC, glColorMask)                       \
    X(PFNGLCLEARCOLORPROC, glClearColor)                     \
    X(PFNGLCLEARPROC, glClear)                               \
    X(PFNGLPIXELSTOREIPROC, glPixelStorei)                   \
    X(PFNGLREADPIXELSPROC, glReadPixels)                     \
    X(PFNGLGENTEXTURESPROC, glGenTextures)                   \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures)             \
    X(PFNGLBINDTEXTUREPROC, glBindTexture)                   \
    X(PFNGLISTEXTUREPROC, glIsTexture)                       \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                     \
    X(PFNGLTEXSUBIMAGE2DPROC, glTexSubImage2D)               \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri)               \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)               \
    X(PFNGLGENSAMPLERSPROC, glGenSamplers)                   \
    X(PFNGLDELETESAMPLERSPROC, glDeleteSamplers)             \
    X(PFNGLBINDSAMPLERPROC, glBindSampler)                   \
    X(PFNGLISSAMPLERPROC, glIsSampler)                       \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)           \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)     \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)           \
    X(PFNGLISFRAMEBUFFERPROC, glIsFramebuffer)               \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D) \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)           \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)     \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)           \
    X(PFNGLISVERTEXARRAYPROC, glIsVertexArray)               \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                     \
    X(PFNGLISBUFFERPROC, glIsBuffer)                         \
    X(PFNGLISPROGRAMPROC, glIsProgram)                       \
    X(PFNGLISSHADERPROC, glIsShader)

// Entry points past OpenGL 4.1 that only some contexts have; null where the context lacks them.
#define CORVANE_HOST_GL_OPTIONAL_FUNCTIONS(X)                \
    X(PFNGLDEBUGMESSAGECALLBACKPROC, glDebugMessageCallback)

namespace host::gl {

#define CORVANE_DECLARE_HOST_GL_FUNCTION(type, name) extern type name;
CORVANE_HOST_GL_FUNCTIONS(CORVANE_DECLARE_HOST_GL_FUNCTION)
CORVANE_HOST_GL_OPTIONAL_FUNCTIONS(CORVANE_DECLARE_HOST_GL_FUNCTION)
#undef CORVANE_DECLARE_HOST_GL_FUNCTION

// Resolves every entry point above with the calling thread's context current. Returns the
// names of the required ones it could not find, space-separated; empty when all were found.
std::string LoadHostGLFunctions();

}  // namespace host::gl

// The pointers answer to the usual names wherever this header is included.
using namespace host::gl;

#else

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>

#endif
