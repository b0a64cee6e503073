/*
 * Keeps one line on standard error rewritten in place, and formats a closing summary. Begin makes
 * a fresh line with its own start time, Tick redraws it with the count its callback returns, and
 * End erases it. One mutex covers all three, so drawing and ending cannot overlap.
 */
#include "tools/common/pipeline/Progress.h"

#include <unistd.h>

#include <cstdio>

namespace corvanecli {

namespace {

// Rounds to the nearest second before splitting, so 3599.6 becomes 3600 and reads 1:00:00, not
// 59:60.
std::string Clock(double seconds) {
    const long whole = static_cast<long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    }
    return text;
}

}  // namespace

ProgressLine::ProgressLine(int64_t total)
    : total(total), enabled(isatty(STDERR_FILENO) != 0), start(std::chrono::steady_clock::now()) {}

void ProgressLine::Show(int64_t done) {
    if (!enabled) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double fps = elapsed > 0.0 ? done / elapsed : 0.0;
    char line[160];
    if (total > 0) {
        // The average rate since the start gives the estimate: 100 of 300 frames in 10 s is 10
        // fps, so 200 / 10 shows 0:20. At rate 0 the dashes avoid a division by zero.
        const std::string eta = fps > 0.0 ? Clock((total - done) / fps) : "--:--";
        std::snprintf(line, sizeof line, "\rframe %lld/%lld  %.1f fps  ETA %s ", static_cast<long long>(done),
                      static_cast<long long>(total), fps, eta.c_str());
    } else {
        std::snprintf(line, sizeof line, "\rframe %lld  %.1f fps  %s ", static_cast<long long>(done), fps,
                      Clock(elapsed).c_str());
    }
    std::fputs(line, stderr);
    std::fputs("\033[K", stderr);  // clear the rest of a longer earlier line
    std::fflush(stderr);
    shown = true;
}

void ProgressLine::End() {
    if (enabled && shown) std::fputs("\r\033[K", stderr);
    shown = false;
}

void ProgressBoard::Begin(std::function<int64_t()> framesDone, int64_t total) {
    std::lock_guard<std::mutex> lock(mutex);
    done = std::move(framesDone);
    line.emplace(total);
}

// The callback runs under the lock, so it must not call back into the board. Once End returns, it
// is not called again.
void ProgressBoard::Tick() {
    std::lock_guard<std::mutex> lock(mutex);
    if (line && done) line->Show(done());
}

void ProgressBoard::End() {
    std::lock_guard<std::mutex> lock(mutex);
    if (line) line->End();
    line.reset();
    done = nullptr;
}

std::string SummaryText(int64_t frames, double seconds) {
    char text[96];
    std::snprintf(text, sizeof text, "%lld frame%s in %.1f s (%.1f fps)", static_cast<long long>(frames),
                  frames == 1 ? "" : "s", seconds, seconds > 0.0 ? frames / seconds : 0.0);
    return text;
}

}  // namespace corvanecli
