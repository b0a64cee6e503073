// The tools' own GL passes: a program built from GLSL sources.
#pragma once

#include <string>

#include "host/HostGL.h"

namespace corvanecli {

// Compiles and links a vertex and a fragment shader (the context current). Throws a run-time
// Failure naming `what` ("the 4:2:0 packing") with the compiler's first words when they fail.
GLuint LinkProgram(const char* vertexSource, const char* fragmentSource, const std::string& what);

}  // namespace corvanecli
