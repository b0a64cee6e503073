/*
 * Puts the program's name before messages on standard error, and sorts failed system calls by
 * errno into machine and run-time failures.
 */
#include "tools/common/system/Failure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace corvanecli {

namespace {
const char* programName = "corvane";
}  // namespace

const char* ProgramName() { return programName; }
// Only the pointer is kept, so the string must outlive every later message.
void SetProgramName(const char* name) { programName = name; }

bool IsMachineTrouble(int error) {
    return error == ENOSPC || error == EDQUOT || error == ENOMEM || error == EMFILE || error == ENFILE;
}

void SystemError(const std::string& message, int error) {
    const std::string text = message + ": " + std::strerror(error);
    // MachineError throws, so RunError is reached only for other errno values.
    if (IsMachineTrouble(error)) MachineError(text);
    RunError(text);
}

void Warn(const std::string& message) { std::fprintf(stderr, "%s: warning: %s\n", programName, message.c_str()); }
void Note(const std::string& message) { std::fprintf(stderr, "%s: %s\n", programName, message.c_str()); }

}  // namespace corvanecli
