// OpenGL entry points, loaded once per process after the host made its context
// current. Code that draws says `using namespace ffgl::gl;` and calls them by
// their usual names.
#pragma once

#if defined(_WIN32) && !defined(APIENTRY)
// Has to come before the include: glcorearb.h pulls in <windows.h> by itself when APIENTRY is
// undefined on Windows. The value must stay __stdcall, since the PFNGL pointer types take their
// calling convention from it and a mismatch would corrupt the stack in 32-bit builds.
#define APIENTRY __stdcall  // keeps <windows.h> and its macros out of every GL user
#endif
#include <GL/glcorearb.h>

// The single list of entry points, expanded with a different X for the declarations below, the
// definitions and the loading step in GLLoader.cpp. A new function therefore needs just one new
// row. The second column is also turned into the string that is looked up, so it must be the exact
// GL name, and the first must be its matching type, because the loader casts without a check. Each
// row is mandatory: one name that cannot be resolved makes LoadGLFunctions return false, and
// InstantiateGL then fails.
#define CORVANE_GL_FUNCTIONS(X)                                  \
    X(PFNGLGETINTEGERVPROC, glGetIntegerv)                       \
    X(PFNGLISENABLEDPROC, glIsEnabled)                           \
    X(PFNGLENABLEPROC, glEnable)                                 \
    X(PFNGLDISABLEPROC, glDisable)                               \
    X(PFNGLVIEWPORTPROC, glViewport)                             \
    X(PFNGLDRAWARRAYSPROC, glDrawArrays)                         \
    X(PFNGLGENTEXTURESPROC, glGenTextures)                       \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                 \
    X(PFNGLBINDTEXTUREPROC, glBindTexture)                       \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                         \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                   \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                   \
    X(PFNGLGENSAMPLERSPROC, glGenSamplers)                       \
    X(PFNGLDELETESAMPLERSPROC, glDeleteSamplers)                 \
    X(PFNGLBINDSAMPLERPROC, glBindSampler)                       \
    X(PFNGLSAMPLERPARAMETERIPROC, glSamplerParameteri)           \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)               \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)         \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)               \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)     \
    X(PFNGLCREATESHADERPROC, glCreateShader)                     \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                     \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                     \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                   \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                       \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)             \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                   \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                   \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                     \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                       \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                     \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)           \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                         \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)         \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                           \
    X(PFNGLUNIFORM1FPROC, glUniform1f)                           \
    X(PFNGLUNIFORM2FPROC, glUniform2f)                           \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)               \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)         \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)               \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                         \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                   \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                         \
    X(PFNGLBUFFERDATAPROC, glBufferData)                         \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray) \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)

namespace ffgl::gl {

// Turns the glEnable row into "extern PFNGLENABLEPROC glEnable;". It only declares, so all
// including files share the one pointer defined in GLLoader.cpp. The namespace keeps these
// variables apart from the functions of the same name that a GL library exports.
#define CORVANE_DECLARE_GL_FUNCTION(type, name) extern type name;
// The pointers are null until LoadGLFunctions has run, so no GL call may come before it;
// InstantiateGL loads them ahead of InitGL.
CORVANE_GL_FUNCTIONS(CORVANE_DECLARE_GL_FUNCTION)
#undef CORVANE_DECLARE_GL_FUNCTION

// Resolves every entry point above, once per process; true when all were found.
// Needs a current GL context on Windows (wglGetProcAddress answers per context).
bool LoadGLFunctions();

}  // namespace ffgl::gl
