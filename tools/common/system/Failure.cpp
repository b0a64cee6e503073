#include "tools/common/system/Failure.h"

#include <cstdio>

namespace corvanecli {

namespace {
const char* programName = "corvane";
}  // namespace

const char* ProgramName() { return programName; }
void SetProgramName(const char* name) { programName = name; }

void Warn(const std::string& message) { std::fprintf(stderr, "%s: warning: %s\n", programName, message.c_str()); }
void Note(const std::string& message) { std::fprintf(stderr, "%s: %s\n", programName, message.c_str()); }

}  // namespace corvanecli
