#include "tools/common/system/Subprocess.h"

#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "tools/common/system/Failure.h"
#include "tools/common/system/Interrupt.h"

extern char** environ;

namespace corvanecli {

namespace {

constexpr int kPipeBytes = 1 << 20;

std::string ReadWholeFd(int fd) {
    std::string text;
    if (fd < 0) return text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
    return text;
}

}  // namespace

std::string FfmpegFile(const std::string& path) { return "file:" + path; }

std::optional<std::string> FindOnPath(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        if (access(program.c_str(), X_OK) == 0) return program;
        return std::nullopt;
    }
    const char* variable = std::getenv("PATH");
    const std::string searchPath = variable ? variable : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= searchPath.size()) {
        size_t end = searchPath.find(':', start);
        if (end == std::string::npos) end = searchPath.size();
        const std::string directory = end == start ? "." : searchPath.substr(start, end - start);
        const std::string candidate = directory + "/" + program;
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::string RequireProgram(const std::string& program, const std::string& neededFor) {
    const std::optional<std::string> found = FindOnPath(program);
    if (!found) MachineError(program + " is not installed (not found on PATH); it is needed " + neededFor);
    return *found;
}

Subprocess::Subprocess(const std::vector<std::string>& arguments, Options options) {
    const std::string program = RequireProgram(arguments.at(0), "to read and write clips");

    // Standard error goes to an unlinked temporary file: it never fills up a pipe, and it is
    // read only when something failed.
    char errorTemplate[] = "/tmp/corvane-render-XXXXXX";
    stderrFd = mkostemp(errorTemplate, O_CLOEXEC);
    if (stderrFd < 0) SystemError("cannot start " + arguments[0], errno);
    unlink(errorTemplate);

    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
    auto closeAll = [&] {
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]}) {
            if (fd >= 0) close(fd);
        }
    };
    if ((options.pipeStdin && pipe2(inPipe, O_CLOEXEC) != 0) || (options.pipeStdout && pipe2(outPipe, O_CLOEXEC) != 0)) {
        const int error = errno;
        closeAll();
        close(stderrFd);
        SystemError("cannot start " + arguments[0], error);
    }

    // Frames cross the pipes 8 MB at a time: a pipe of 1 MB (the unprivileged maximum) instead of
    // 64 KB lets each side move a frame with far fewer system calls and wake-ups. Best effort: a
    // pipe that keeps its size works as well, only slower.
#ifdef F_SETPIPE_SZ
    for (int fd : {inPipe[1], outPipe[0]}) {
        if (fd >= 0) fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
    }
#endif

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.pipeStdin) {
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (options.pipeStdout) {
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);

    // A process group of its own, default signal handling and no blocked signals: Ctrl-C at the
    // terminal is this tool's to handle.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Started and registered in one step with a stop's clean-up, so that a stop signal never finds
    // a child it does not know of (which would go on to make its output after the clean-up).
    int spawned = 0;
    UndoableStep([&] {
        spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
        if (spawned == 0) registration = StopCleanup(StopCleanup::Kind::ChildProcess, "", pid);
    });
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (inPipe[0] >= 0) close(inPipe[0]);
    if (outPipe[1] >= 0) close(outPipe[1]);
    if (spawned != 0) {
        pid = -1;
        if (inPipe[1] >= 0) close(inPipe[1]);
        if (outPipe[0] >= 0) close(outPipe[0]);
        close(stderrFd);
        // The program was found a moment ago: what keeps it from starting is the machine's.
        MachineError("cannot start " + program + ": " + std::strerror(spawned));
    }
    stdinFd = inPipe[1];
    stdoutFd = outPipe[0];
}

Subprocess::~Subprocess() {
    if (pid > 0) Kill();
    if (stdoutFd >= 0) close(stdoutFd);
    if (stderrFd >= 0) close(stderrFd);
}

bool Subprocess::Write(const void* data, size_t size) { return WriteBlocks({{data, size}}); }

bool Subprocess::WriteBlocks(const std::vector<std::pair<const void*, size_t>>& blocks) {
    if (stdinFd < 0) return false;
    std::vector<iovec> pending;
    pending.reserve(blocks.size());
    for (const auto& [data, size] : blocks) {
        if (size > 0) pending.push_back({const_cast<void*>(data), size});
    }
    size_t first = 0;
    while (first < pending.size()) {
        const int count = static_cast<int>(std::min<size_t>(pending.size() - first, IOV_MAX));
        const ssize_t n = writev(stdinFd, &pending[first], count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        size_t written = static_cast<size_t>(n);
        while (first < pending.size() && written >= pending[first].iov_len) {
            written -= pending[first].iov_len;
            ++first;
        }
        if (written > 0) {
            pending[first].iov_base = static_cast<char*>(pending[first].iov_base) + written;
            pending[first].iov_len -= written;
        }
    }
    return true;
}

size_t Subprocess::Read(void* data, size_t size) {
    size_t done = 0;
    while (stdoutFd >= 0 && done < size) {
        const ssize_t n = read(stdoutFd, static_cast<char*>(data) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

std::string Subprocess::ReadAll() {
    std::string text;
    char buffer[65536];
    for (;;) {
        const size_t n = Read(buffer, sizeof buffer);
        text.append(buffer, n);
        if (n < sizeof buffer) break;
    }
    return text;
}

void Subprocess::CloseStdin() {
    if (stdinFd >= 0) close(stdinFd);
    stdinFd = -1;
}

bool Subprocess::Wait() {
    CloseStdin();
    if (pid > 0) {
        int status = 0;
        rusage usage{};
        pid_t waited;
        do {
            waited = wait4(pid, &status, 0, &usage);
        } while (waited < 0 && errno == EINTR);
        exitedCleanly = waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        pid = -1;
        registration.Drop();
    }
    return exitedCleanly;
}

void Subprocess::Kill() {
    if (pid > 0) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    Wait();
    exitedCleanly = false;
}

bool Subprocess::ToldOfFullDisk() const {
    const std::string text = ErrorText();
    for (int error : {ENOSPC, EDQUOT}) {
        if (text.find(std::strerror(error)) != std::string::npos) return true;
    }
    return false;
}

std::string Subprocess::ErrorText() const { return ReadWholeFd(stderrFd); }

std::string Subprocess::LastErrorLine() const {
    const std::string text = ErrorText();
    std::string last;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // ffmpeg prefixes messages with the reporting component: "[mp4 @ 0x55...] ".
        while (!line.empty() && line[0] == '[') {
            const size_t close = line.find("] ");
            if (close == std::string::npos) break;
            line.erase(0, close + 2);
        }
        if (line.find_first_not_of(" \t") != std::string::npos) last = line;
        start = end + 1;
    }
    return last;
}

}  // namespace corvanecli
