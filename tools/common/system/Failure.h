// How the tool fails: one line on standard error and an exit status that tells usage errors
// (the command was wrong) from run-time failures (the command was right, the run went wrong).
#pragma once

#include <stdexcept>
#include <string>

namespace corvanecli {

// The name that starts every message ("corvane-render"); set once by main().
const char* ProgramName();
void SetProgramName(const char* name);
constexpr int kRunFailure = 1;
constexpr int kUsageFailure = 2;

struct Failure : std::runtime_error {
    Failure(int exitCode, const std::string& message) : std::runtime_error(message), exitCode(exitCode) {}
    int exitCode;
};

[[noreturn]] inline void UsageError(const std::string& message) { throw Failure(kUsageFailure, message); }
[[noreturn]] inline void RunError(const std::string& message) { throw Failure(kRunFailure, message); }

// "PROGRAM: warning: ..." on standard error.
void Warn(const std::string& message);
// "PROGRAM: ..." on standard error.
void Note(const std::string& message);

}  // namespace corvanecli
