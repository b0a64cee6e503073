#include "tools/common/system/Interrupt.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "tools/common/system/Failure.h"

namespace corvanecli {

namespace {

// SIGUSR1 only wakes the main thread when the work is done.
constexpr int kDoneSignal = SIGUSR1;

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, kDoneSignal);
    return set;
}

struct Entry {
    StopCleanup::Kind kind;
    std::string path;
    pid_t child;
};

// Recursive: a step made with UndoableStep may register entries of its own.
std::recursive_mutex registryMutex;
std::map<uint64_t, Entry> registry;  // token order is registration order
uint64_t nextToken = 1;
std::function<void()> stopCallback;
// The standard error the tool started with. The stop line goes there: a worker may have standard
// error redirected for a moment (the plugin's messages are captured while it makes an instance).
int startingStandardError = -1;

// Undoes every registered entry, newest first. Runs on the main thread after a stop signal,
// while the work threads may still be running. It takes the lock and keeps it until the process
// ends: no thread registers, creates or renames anything after this (see UndoableStep).
void UndoEverything() {
    registryMutex.lock();  // never unlocked: the process ends by its signal right after
    for (auto it = registry.rbegin(); it != registry.rend(); ++it) {
        if (it->second.kind == StopCleanup::Kind::ChildProcess && it->second.child > 0) {
            kill(-it->second.child, SIGKILL);  // its own process group
            kill(it->second.child, SIGKILL);
        }
    }
    // A child ends only once the system call it is in (an open(), a write()) is done: wait for
    // that before removing its files, without reaping it from under the thread that owns it.
    for (auto it = registry.rbegin(); it != registry.rend(); ++it) {
        if (it->second.kind != StopCleanup::Kind::ChildProcess || it->second.child <= 0) continue;
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(it->second.child), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
    }
    for (auto it = registry.rbegin(); it != registry.rend(); ++it) {
        std::error_code ignored;
        switch (it->second.kind) {
            case StopCleanup::Kind::ChildProcess:
                break;
            case StopCleanup::Kind::File:
                std::filesystem::remove(it->second.path, ignored);
                break;
            case StopCleanup::Kind::TemporaryFolder:
                std::filesystem::remove_all(it->second.path, ignored);
                break;
            case StopCleanup::Kind::CreatedFolder:
                std::filesystem::remove(it->second.path, ignored);  // only when empty
                break;
        }
    }
    registry.clear();
}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGINT: return "Ctrl-C (SIGINT)";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
    }
    return "a signal";
}

[[noreturn]] void EndBySignal(int signal) {
    if (stopCallback) stopCallback();
    UndoEverything();
    // One line, so that a stopped run is told from a crash or a silent success.
    std::fflush(stderr);
    dprintf(startingStandardError >= 0 ? startingStandardError : STDERR_FILENO,
            "%s: stopped by %s; the unfinished output is removed\n", ProgramName(), SignalName(signal));
    std::fflush(stdout);
    std::fflush(stderr);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);  // not reached: the default action ends the process
}

}  // namespace

void BlockStopSignals() {
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (startingStandardError < 0) startingStandardError = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
}

void OnStop(std::function<void()> callback) {
    std::lock_guard<std::recursive_mutex> lock(registryMutex);
    stopCallback = std::move(callback);
}

int RunUntilStopped(const std::function<int()>& work, const std::function<void()>& tick) {
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the worker inherits the mask

    int result = 0;
    std::exception_ptr failure;
    const pid_t self = getpid();
    std::thread worker([&] {
        try {
            result = work();
        } catch (...) {
            failure = std::current_exception();
        }
        kill(self, kDoneSignal);
    });

    for (;;) {
        const timespec interval{0, 250'000'000};
        siginfo_t info{};
        const int signal = sigtimedwait(&set, &info, &interval);
        if (signal == kDoneSignal) break;
        if (signal == SIGINT || signal == SIGTERM || signal == SIGHUP) EndBySignal(signal);
        if (signal < 0 && errno != EAGAIN && errno != EINTR) break;
        if (tick) tick();
    }
    worker.join();
    if (failure) std::rethrow_exception(failure);
    return result;
}

void UndoableStep(const std::function<void()>& step) {
    std::lock_guard<std::recursive_mutex> lock(registryMutex);
    step();
}

StopCleanup::StopCleanup(Kind kind, std::string path, pid_t child) {
    std::lock_guard<std::recursive_mutex> lock(registryMutex);
    token = nextToken++;
    registry.emplace(token, Entry{kind, std::move(path), child});
}

StopCleanup& StopCleanup::operator=(StopCleanup&& other) noexcept {
    if (this != &other) {
        Drop();
        token = other.token;
        other.token = 0;
    }
    return *this;
}

void StopCleanup::Drop() {
    if (token == 0) return;
    std::lock_guard<std::recursive_mutex> lock(registryMutex);
    registry.erase(token);
    token = 0;
}

}  // namespace corvanecli
