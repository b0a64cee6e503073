// How the tool fails: one line on standard error and an exit status that tells usage errors
// (the command was wrong) from run-time failures (the command was right, the input or the run went
// wrong) and from failures of the machine (no GL context, no ffmpeg, a full disk, no memory left),
// which a scheduler retries elsewhere; the other two would fail the same way on any machine.
#pragma once

#include <stdexcept>
#include <string>

namespace corvanecli {

// The name that starts every message ("corvane-render"); set once by main().
const char* ProgramName();
void SetProgramName(const char* name);
constexpr int kRunFailure = 1;
constexpr int kUsageFailure = 2;
constexpr int kMachineFailure = 75;  // EX_TEMPFAIL of sysexits.h

struct Failure : std::runtime_error {
    Failure(int exitCode, const std::string& message) : std::runtime_error(message), exitCode(exitCode) {}
    int exitCode;
};

[[noreturn]] inline void UsageError(const std::string& message) { throw Failure(kUsageFailure, message); }
[[noreturn]] inline void RunError(const std::string& message) { throw Failure(kRunFailure, message); }
[[noreturn]] inline void MachineError(const std::string& message) { throw Failure(kMachineFailure, message); }

// True for the errno values that tell of the machine rather than of the input or the command: a
// full disk or quota (ENOSPC, EDQUOT), no memory (ENOMEM), no file descriptors left (EMFILE, ENFILE).
bool IsMachineTrouble(int error);
// "MESSAGE: REASON" for a system call that failed with `error`: a failure of the machine when
// IsMachineTrouble(error), else a run-time failure.
[[noreturn]] void SystemError(const std::string& message, int error);

// "PROGRAM: warning: ..." on standard error.
void Warn(const std::string& message);
// "PROGRAM: ..." on standard error.
void Note(const std::string& message);

}  // namespace corvanecli
