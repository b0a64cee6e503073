#include "tools/common/system/Subprocess.h"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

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


// --- Starting a child ----------------------------------------------------------------------------
//
// A child must end with the tool however the tool ends, SIGKILL included, or an encoder goes on
// writing into the output folder after the tool is gone. The kernel does that for us: a child that
// asks for a parent-death signal (PR_SET_PDEATHSIG) gets SIGKILL when the thread that started it
// ends, and with it when the process ends. A child started by a worker thread would be killed as
// soon as that worker finished, so every child is started by one thread that lives as long as the
// process and does nothing else.
//
// The child is made as posix_spawn makes it (clone with a shared address space, the parent paused
// until the exec), so that a tool holding gigabytes of frames does not copy its page tables for
// every ffmpeg; between clone and exec it calls only async-signal-safe functions.

struct ChildPlan {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* environment = nullptr;
    int streams[3] = {-1, -1, -1};  // standard input, output and error; -1 for /dev/null
    pid_t parent = 0;               // the tool, as the child must find it
    int error = 0;                  // set by the child when it could not exec
};

[[noreturn]] void ChildFailed(ChildPlan& plan) {
    plan.error = errno != 0 ? errno : ECHILD;
    _exit(127);
}

int RunChild(void* data) {
    ChildPlan& plan = *static_cast<ChildPlan*>(data);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ChildFailed(plan);
    // The tool may have died between clone and prctl; then the signal was never sent.
    if (getppid() != plan.parent) _exit(127);
    // A process group of its own: Ctrl-C at the terminal is this tool's to handle.
    if (setpgid(0, 0) != 0) ChildFailed(plan);
    // Moved above the standard streams first, so that no dup2 below overwrites another's source.
    int sources[3];
    for (int stream = 0; stream < 3; ++stream) {
        int source = plan.streams[stream];
        if (source < 0) source = open("/dev/null", (stream == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        if (source < 0) ChildFailed(plan);
        sources[stream] = fcntl(source, F_DUPFD_CLOEXEC, 3);
        if (sources[stream] < 0) ChildFailed(plan);
    }
    for (int stream = 0; stream < 3; ++stream) {
        if (dup2(sources[stream], stream) < 0) ChildFailed(plan);
    }
    // Default handling of every signal the tool handles or ignores (SIGPIPE), then none blocked:
    // the spawner thread blocks them all.
    for (int number = 1; number < NSIG; ++number) {
        if (number == SIGKILL || number == SIGSTOP) continue;
        struct sigaction current {};
        if (sigaction(number, nullptr, &current) != 0 || current.sa_handler == SIG_DFL) continue;
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        sigaction(number, &defaults, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(plan.program, plan.argv, plan.environment);
    ChildFailed(plan);
}

// Clones the child on the calling thread; 0 or the error that kept it from starting.
int CloneChild(ChildPlan& plan, pid_t& child) {
    constexpr size_t kStackBytes = 256 * 1024;
    void* stack = mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return errno;
    plan.parent = getpid();
    plan.error = 0;
    // CLONE_VFORK: this thread goes on once the child has called execve or exited.
    const pid_t made = clone(RunChild, static_cast<char*>(stack) + kStackBytes, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    const int error = errno;
#if defined(__SANITIZE_ADDRESS__)
    // The child's frames marked their red zones on this stack and, having exec'd, never cleared
    // them; left so, whatever is mapped here next would be taken for a stack.
    __asan_unpoison_memory_region(stack, kStackBytes);
#endif
    munmap(stack, kStackBytes);
    if (made < 0) return error;
    if (plan.error != 0) {
        while (waitpid(made, nullptr, 0) < 0 && errno == EINTR) {
        }
        return plan.error;
    }
    child = made;
    return 0;
}

// The thread that starts every child. Made on first use and never ended (nor destroyed at exit:
// children may still be waited for while static objects go away).
class Spawner {
public:
    static Spawner& Instance() {
        static Spawner* instance = new Spawner;
        return *instance;
    }

    int Start(ChildPlan& plan, pid_t& child) {
        std::packaged_task<int()> task([&] { return CloneChild(plan, child); });
        std::future<int> result = task.get_future();
        {
            std::lock_guard<std::mutex> lock(mutex);
            tasks.push_back(std::move(task));
        }
        wake.notify_one();
        return result.get();
    }

private:
    Spawner() {
        // Every signal blocked: a signal handled on this thread would run in a child that shares
        // its memory; the stop signals are the main thread's anyway.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        try {
            std::thread([this] { Run(); }).detach();
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            throw;
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    [[noreturn]] void Run() {
        for (;;) {
            std::packaged_task<int()> task;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return !tasks.empty(); });
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::packaged_task<int()>> tasks;
};

// 0 or the error that kept the child from starting (the spawner thread's own included).
int StartOnSpawnerThread(ChildPlan& plan, pid_t& child) {
    try {
        return Spawner::Instance().Start(plan, child);
    } catch (const std::system_error& error) {
        return error.code().value() != 0 ? error.code().value() : EAGAIN;
    }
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

    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ChildPlan plan;
    plan.program = program.c_str();
    plan.argv = argv.data();
    plan.environment = environ;
    plan.streams[STDIN_FILENO] = options.pipeStdin ? inPipe[0] : -1;
    plan.streams[STDOUT_FILENO] = options.pipeStdout ? outPipe[1] : -1;
    plan.streams[STDERR_FILENO] = stderrFd;
    // Started and registered in one step with a stop's clean-up, so that a stop signal never finds
    // a child it does not know of (which would go on to make its output after the clean-up).
    int spawned = 0;
    UndoableStep([&] {
        spawned = StartOnSpawnerThread(plan, pid);
        if (spawned == 0) registration = StopCleanup(StopCleanup::Kind::ChildProcess, "", pid);
    });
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
