// The memory of a conversion against the clip's length: corvane-render turns a short and a long
// 1080p clip (the same recipe, only the length differs) into each kind of output, and the peak
// of the resident memory of the tool and all its child processes together is compared between
// the two. A converter that streams holds the same memory however long the clip is. See the
// Performance section of README.md.
#pragma once

#include <string>
#include <vector>

namespace bench {

// The outputs by name, in the order they run: mp4, mkv, mov, webm, gif, png (a PNG sequence) and
// raw (RGBA frames to a pipe).
std::vector<std::string> MemoryOutputNames();

struct MemoryOptions {
    std::string tool;                                   // corvane-render
    std::vector<int> seconds = {10, 40};                // the short clip, then the long one
    std::vector<std::string> outputs;                   // names from MemoryOutputNames(); empty: all
    double limitMb = 0;                                 // a run whose sum passes this is stopped; 0: half the RAM
    std::string json;
};

struct MemoryMachine {
    std::string date;
    std::string cpu;
    unsigned cores = 0;
};

// Prints the table; writes JSON when asked. 0 when every run finished, 1 when one failed or was
// stopped at the limit (the table still shows the others).
int RunMemory(const MemoryOptions& options, const MemoryMachine& machine);

}  // namespace bench
