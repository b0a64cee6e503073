// The conversion job, timed end to end: a portrait clip with sound turned into a landscape H.264
// video with a blurred fill, once by corvane-render and once by the ffmpeg command line people
// write for it, interleaved in one run: at 1080p with x264's default settings and at veryfast,
// and at 4K. See the Performance section of README.md.
#pragma once

#include <string>

namespace bench {

struct ConvertOptions {
    std::string tool;         // corvane-render (the plugin beside it is the one it loads)
    std::string compareTool;  // an earlier build of corvane-render, run in the same rounds
    int runs = 3;
    int seconds = 10;         // length of the 1080p clip
    int seconds4k = 3;        // length of the 4K clip; 0 leaves the 4K job out
    std::string json;
};

// The whole machine's description comes from the caller, which also measured a frame call at
// 16x16 (milliseconds) in the headless host. Prints the table; writes JSON when asked.
struct ConvertMachine {
    std::string date;
    std::string cpu;
    unsigned cores = 0;
    std::string glRenderer;
    std::string glVersion;
    double hostCallMs = 0;
};

int RunConvert(const ConvertOptions& options, const ConvertMachine& machine);

}  // namespace bench
