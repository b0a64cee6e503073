// The progress line on a terminal and the closing summary line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace corvanecli {

class ProgressLine {
public:
    // Shown only when standard error is a terminal. `total` is -1 when unknown.
    explicit ProgressLine(int64_t total);
    // Redraws the line; called a few times a second.
    void Show(int64_t done);
    // Ends the line (before any other message is printed).
    void End();

private:
    int64_t total;
    bool enabled;
    bool shown = false;
    std::chrono::steady_clock::time_point start;
};

// The progress of the render that runs now, drawn by the main thread a few times a second and
// ended by the render before it prints anything else.
class ProgressBoard {
public:
    // A render starts; `done` tells how many frames it has written (from any thread).
    void Begin(std::function<int64_t()> done, int64_t total);
    // Redraws the line of the render that runs, if any.
    void Tick();
    // Ends the line; the render has finished or stopped.
    void End();

private:
    std::mutex mutex;
    std::function<int64_t()> done;
    std::optional<ProgressLine> line;
};

// "300 frames in 24.8 s (12.1 fps)"
std::string SummaryText(int64_t frames, double seconds);

}  // namespace corvanecli
