// Child programs (ffmpeg, ffprobe) with pipes to and from them.
//
// Children run in a process group of their own, so that Ctrl-C at the terminal reaches only
// this tool, which then stops them quietly; they never print their own messages about it.
// What a child writes to standard error is kept for the tool's one-line error messages.
// A child never outlives the tool: on Linux the kernel kills it when the tool ends, however the
// tool ends (SIGKILL included), so no encoder goes on writing into an output folder afterwards.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/common/system/Interrupt.h"

namespace corvanecli {

class Subprocess {
public:
    struct Options {
        bool pipeStdin = false;   // else /dev/null
        bool pipeStdout = false;  // else /dev/null
    };

    // Starts `arguments[0]` (found on PATH). Throws a Failure when it cannot start: the machine's
    // when the program is missing or the system has no room for another process.
    Subprocess(const std::vector<std::string>& arguments, Options options);
    // A child still running is killed and waited for.
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    // Writes all of `size` bytes to the child's standard input; false when the child closed it.
    bool Write(const void* data, size_t size);
    // Writes several blocks in order with as few system calls as possible; false as Write.
    bool WriteBlocks(const std::vector<std::pair<const void*, size_t>>& blocks);
    // Reads exactly `size` bytes from the child's standard output. Returns the number read,
    // less than `size` only at the end of the output.
    size_t Read(void* data, size_t size);
    // All the child's standard output up to its end.
    std::string ReadAll();

    // Closes standard input, so that the child sees the end of its input.
    void CloseStdin();
    // Waits for the child (closing standard input first); true when it exited with status 0.
    bool Wait();
    // Stops the child at once (SIGKILL) and waits for it.
    void Kill();

    // The last non-empty line the child wrote to standard error, without ffmpeg's prefixes.
    std::string LastErrorLine() const;
    // Everything the child wrote to standard error.
    std::string ErrorText() const;
    // Whether the child said that a write failed for want of disk space or quota ("No space left
    // on device", "Disk quota exceeded"), as ffmpeg does when its output cannot be written.
    bool ToldOfFullDisk() const;

    // CPU time (user + system) the child used, known once it has been waited for.
    double CpuSeconds() const { return cpuSeconds; }

private:
    pid_t pid = -1;
    int stdinFd = -1;
    int stdoutFd = -1;
    int stderrFd = -1;  // an unlinked temporary file
    bool exitedCleanly = false;
    double cpuSeconds = 0.0;
    StopCleanup registration;
};

// A path as ffmpeg and ffprobe must be handed it, as an input or an output: through the file
// protocol, so that no name is taken for an option ("-x.mp4") or another protocol ("take:2.mp4").
std::string FfmpegFile(const std::string& path);

// The full path of a program on PATH, or nullopt.
std::optional<std::string> FindOnPath(const std::string& program);

// The path of ffmpeg or ffprobe; throws a failure of the machine naming what needs it when missing.
std::string RequireProgram(const std::string& program, const std::string& neededFor);

}  // namespace corvanecli
