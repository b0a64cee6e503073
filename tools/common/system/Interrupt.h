// Ctrl-C, SIGTERM and SIGHUP stop the tool within a moment, whatever it is doing.
//
// The work of a run goes on in threads of its own while the main thread waits for signals. On a
// stop signal the main thread kills the child programs, removes what the run has made so far
// (temporary files and folders, folders it created), says so in one line on standard error
// ("corvane-render: stopped by Ctrl-C (SIGINT); ...") and ends the process by the same signal,
// so that a calling shell sees it: status 130 for Ctrl-C, 143 for SIGTERM, and a loop in a
// script stops too. A render that is busy inside a long GL draw is not waited for.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace corvanecli {

// Blocks the stop signals in the calling thread and in every thread it starts afterwards.
// main() calls it before anything else.
void BlockStopSignals();

// Runs `work` on a thread of its own and returns its result. Meanwhile `tick` (if any) is
// called on the calling thread about four times a second. A stop signal ends the process.
int RunUntilStopped(const std::function<int()>& work, const std::function<void()>& tick = {});

// Called once when a stop signal arrives, before anything is removed (the progress line uses
// it to end its line).
void OnStop(std::function<void()> callback);

// Runs `step`, which makes, opens or renames something a stop must undo (a temporary file or
// folder, an output put in place), in step with the clean-up of a stop signal: a signal that
// comes meanwhile is dealt with after the step, with what the step registered; once the clean-up
// has begun the step does not run at all, and the calling thread waits for the process to end.
// So nothing is made behind the clean-up's back. The step may register StopCleanup entries.
void UndoableStep(const std::function<void()>& step);

// The things a stopped run must undo, registered by the code that makes them and dropped once
// they are finished or removed by that code. Entries are undone newest first: children are
// killed, files removed, folders removed (a temporary folder with its files, a created output
// folder only when it is empty).
class StopCleanup {
public:
    enum class Kind { ChildProcess, File, TemporaryFolder, CreatedFolder };

    StopCleanup() = default;
    StopCleanup(Kind kind, std::string path, pid_t child = -1);
    ~StopCleanup() { Drop(); }
    StopCleanup(StopCleanup&& other) noexcept : token(other.token) { other.token = 0; }
    StopCleanup& operator=(StopCleanup&& other) noexcept;
    StopCleanup(const StopCleanup&) = delete;
    StopCleanup& operator=(const StopCleanup&) = delete;

    // The entry is no longer needed: the thing was kept or already removed.
    void Drop();

private:
    uint64_t token = 0;
};

}  // namespace corvanecli
