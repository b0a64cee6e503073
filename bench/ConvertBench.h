// The conversion job, timed end to end: a portrait clip with sound turned into a landscape H.264
// video with a blurred fill, interleaved in one run, at 1080p with x264's default settings and at
// veryfast, and at 4K, by:
//   the floor             ffmpeg decoding and encoding the converter's own output, no filter at
//                         all: what any conversion costs
//   the quarter-size one-liner   the ffmpeg command line of someone who knows ffmpeg: the backdrop
//                         blurred at a quarter of the size and scaled up
//   the full-size one-liner      the ffmpeg command line most people write for it
//   corvane-render        drawn by the CPU, frames in the encoder's own format
//   corvane-render through RGBA  the same with CORVANE_FRAMES=rgba
// and, when asked, corvane-render --renderer gl and an earlier build. Two parts of the floor's
// and the converter's work are timed beside them: decoding the clip with the placement's scale,
// and decoding the output. See the Performance section of README.md.
#pragma once

#include <string>

namespace bench {

struct ConvertOptions {
    std::string tool;         // corvane-render (the plugin beside it is the one it loads)
    std::string compareTool;  // an earlier build of corvane-render, run in the same rounds
    int runs = 3;
    int seconds = 10;         // length of the 1080p clip
    int seconds4k = 3;        // length of the 4K clip; 0 leaves the 4K job out
    bool gl = false;          // also corvane-render --renderer gl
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
