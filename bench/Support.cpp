/*
 * Supplies the helpers the measurements share: temporary folders, medians, text for the reports
 * and timed child programs. The text functions keep no state and build on Format and Quote.
 * RunProgram starts a child, waits for it and returns its times, reporting failure in the result,
 * while ScratchFolder throws.
 */
#include "bench/Support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>

// POSIX leaves this declaration to the program; RunProgram passes it on so the child inherits the
// environment.
extern char** environ;

namespace bench {

ScratchFolder::ScratchFolder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and the
    // pattern then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory");
    path = pattern;
}

ScratchFolder::~ScratchFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // An even count takes the mean of the middle two: 1, 2, 4, 10 gives 3.
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += Format("\\u%04x", static_cast<unsigned char>(c));
        } else {
            // UTF-8 bytes arrive here unchanged: the cast in the test above stops a negative char
            // from counting as below 0x20.
            out += c;
        }
    }
    return out + "\"";
}

std::string Number(double value) { return std::isfinite(value) ? Format("%.4f", value) : "null"; }

std::string JsonList(const std::vector<std::string>& items) {
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + Quote(items[i]);
    return text + "]";
}

std::string LastLine(const std::string& text) {
    std::string last, line;
    std::istringstream lines(text);
    while (std::getline(lines, line))
        if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
    return last;
}

ProgramRun RunProgram(const std::vector<std::string>& arguments, const std::string& errorPath) {
    std::vector<char*> argv;
    // posix_spawnp wants char* but does not modify the strings; `arguments` must outlive the call.
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.empty() ? "/dev/null" : errorPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);

    ProgramRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A program that could not be started leaves succeeded false and both times 0.
    if (spawned != 0) return run;
    int status = 0;
    rusage usage{};
    // A signal can interrupt the wait, so it is repeated. wait4 gives the usage of this child
    // alone, not of earlier ones.
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuS = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

}  // namespace bench
