// Included by each fuzz target of the tools (once, in its one source file): a fuzz target reads
// text and starts no program. These stand in for the C library's ways of starting one, so that a
// reader that would start ffprobe ends the run with a message instead.
#pragma once

#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {
[[noreturn]] inline void NoChild(const char* how, const char* what) {
    std::fprintf(stderr, "fuzz target: %s(%s): a reader of text tried to start a program\n", how, what ? what : "");
    std::fflush(stderr);
    std::abort();
}
}  // namespace fuzzsupport

extern "C" {
int posix_spawn(pid_t*, const char* path, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                char* const[], char* const[]) {
    fuzzsupport::NoChild("posix_spawn", path);
}
int posix_spawnp(pid_t*, const char* file, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                 char* const[], char* const[]) {
    fuzzsupport::NoChild("posix_spawnp", file);
}
pid_t fork() { fuzzsupport::NoChild("fork", nullptr); }
int execve(const char* path, char* const[], char* const[]) { fuzzsupport::NoChild("execve", path); }
int execvp(const char* file, char* const[]) { fuzzsupport::NoChild("execvp", file); }
}
