// The preview playing a clip, timed as a person watches it: corvane-preview in its window on an X
// server of the benchmark's own (Xvfb), a portrait 30 fps clip at each output size with each
// renderer, left to play for some seconds, then closed with Ctrl+Q; its --stats line gives the
// frames shown a second and each stage's time a frame. See the Performance section of README.md.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct PreviewOptions {
    std::string preview;  // corvane-preview (the plugin beside it is the one it loads)
    std::vector<std::string> sizes = {"1280x720", "1920x1080"};
    std::vector<std::string> renderers = {"gl", "cpu"};
    int seconds = 10;  // of playing, each run
    int runs = 1;      // of each case, interleaved
    std::string json;
};

struct PreviewMachine {
    std::string date;
    std::string cpu;
    unsigned cores = 0;
};

int RunPreview(const PreviewOptions& options, const PreviewMachine& machine);

}  // namespace bench
