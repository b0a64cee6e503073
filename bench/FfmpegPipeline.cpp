#include "bench/FfmpegPipeline.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace bench {
namespace {

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Runs the program with the arguments as given (no shell), its output discarded. Returns the
// wall time in milliseconds, or a negative value when it could not run or did not exit with 0.
double RunTimed(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

void WritePam(const host::Image& picture, const std::string& path) {
    // PAM carries straight alpha, rows top-down.
    const host::Image straight = host::FlipRows(host::Unpremultiply(picture));
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + path);
    std::fprintf(file, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", straight.width,
                 straight.height);
    const size_t written = std::fwrite(straight.rgba.data(), 1, straight.rgba.size(), file);
    const bool closed = std::fclose(file) == 0;
    if (written != straight.rgba.size() || !closed) throw std::runtime_error("cannot write " + path);
}

}  // namespace

std::string FindFfmpeg() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/ffmpeg";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

FfmpegPipeline::FfmpegPipeline(const host::Image& picture) {
    char pattern[] = "/tmp/corvane-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a temporary directory");
    directory = pattern;
    picturePath = directory + "/picture.pam";
    try {
        WritePam(picture, picturePath);
    } catch (...) {
        rmdir(directory.c_str());
        throw;
    }
}

FfmpegPipeline::~FfmpegPipeline() {
    unlink(picturePath.c_str());
    rmdir(directory.c_str());
}

std::optional<FfmpegTiming> FfmpegPipeline::Measure(int outWidth, int outHeight, float sigma, int frames, int runs,
                                                    std::string& error) const {
    const std::string ffmpeg = FindFfmpeg();
    if (ffmpeg.empty()) {
        error = "ffmpeg not found on PATH";
        return std::nullopt;
    }
    const std::string size = std::to_string(outWidth) + ":" + std::to_string(outHeight);
    char sigmaText[32];
    std::snprintf(sigmaText, sizeof sigmaText, "%.2f", sigma);

    FfmpegTiming timing;
    timing.frames = frames;
    // The picture fitted by cover and blurred, the picture scaled to the output over it.
    timing.filterGraph = "[0:v]split[a][b];[a]scale=" + size + ":force_original_aspect_ratio=increase,crop=" + size +
                         ",gblur=sigma=" + sigmaText + "[bg];[b]scale=" + size + "[fg];[bg][fg]overlay=format=auto";

    const std::vector<std::string> head = {ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error",
                                           "-loop", "1",           "-i",       picturePath};
    const std::vector<std::string> tail = {"-frames:v", std::to_string(frames), "-f", "null", "-"};
    std::vector<std::string> plain = head;
    plain.insert(plain.end(), tail.begin(), tail.end());
    std::vector<std::string> filtered = head;
    filtered.push_back("-filter_complex");
    filtered.push_back(timing.filterGraph);
    filtered.insert(filtered.end(), tail.begin(), tail.end());

    std::vector<double> with, without;
    for (int run = 0; run < runs; ++run) {  // interleaved, so both see the same machine
        const double a = RunTimed(filtered);
        const double b = RunTimed(plain);
        if (a < 0 || b < 0) {
            error = "ffmpeg failed (" + ffmpeg + " with the filter graph " + timing.filterGraph + ")";
            return std::nullopt;
        }
        with.push_back(a);
        without.push_back(b);
    }
    timing.msWithFilters = Median(with);
    timing.msWithoutFilters = Median(without);
    timing.msPerFrame = (timing.msWithFilters - timing.msWithoutFilters) / frames;
    return timing;
}

}  // namespace bench
