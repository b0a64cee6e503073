// What the two back ends of GLContext (EGL, WGL) share: the versions to ask the driver for, how a
// request is named in messages, and the check of the context the driver gave.
#pragma once

#include <string>
#include <vector>

#include "host/GLContext.h"
#include "host/HostGL.h"

namespace host::request {

struct Version {
    int major = 4;
    int minor = 1;
};

// The version in `options`, or for 0.0 every version from the newest down to 4.1: the back end
// asks for each in turn until the driver gives one.
std::vector<Version> VersionsToAskFor(const ContextOptions& options);

bool IsCore(const ContextOptions& options);
// "OpenGL 4.1 core", "OpenGL newest compatibility".
std::string Describe(const ContextOptions& options);

// With the new context current: empty when it is OpenGL 4.1 or later in the profile asked for,
// else what it is instead.
std::string CheckCurrentContext(const ContextOptions& options);

// glGetString of the current context; empty when it has none.
std::string GLString(GLenum name);

}  // namespace host::request
