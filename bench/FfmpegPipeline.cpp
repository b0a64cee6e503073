/*
 * Measures what ffmpeg's scaling, blur and overlay cost per frame by timing two kinds of run on
 * one still picture, with the filter graph and without it. The constructor writes the picture to a
 * temporary directory that lives as long as the object, and Measure reads that file in every run,
 * so it can be called again with other sizes. Setup failures throw, while a missing or failing
 * ffmpeg comes back as an empty result with the reason in the error string.
 */
#include "bench/FfmpegPipeline.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "bench/Support.h"

namespace bench {
namespace {

void WritePam(const host::Image& picture, const std::string& path) {
    // PAM carries straight alpha, rows top-down.
    const host::Image straight = host::FlipRows(host::Unpremultiply(picture));
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + path);
    std::fprintf(file, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", straight.width,
                 straight.height);
    const size_t written = std::fwrite(straight.rgba.data(), 1, straight.rgba.size(), file);
    // Buffered bytes may reach the disk only at close, so a full disk can show up here even after
    // a complete fwrite.
    const bool closed = std::fclose(file) == 0;
    if (written != straight.rgba.size() || !closed) throw std::runtime_error("cannot write " + path);
}

}  // namespace

std::string FindFfmpeg() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry means the current directory: "/usr/bin::/bin" also tries "./ffmpeg".
        const std::string candidate = (dir.empty() ? "." : dir) + "/ffmpeg";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

FfmpegPipeline::FfmpegPipeline(const host::Image& picture) {
    // mkdtemp replaces the X's in place, so this has to be a writable array.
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
    // The file goes first, because rmdir removes only an empty directory.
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
    // Used for both scale and crop. With 1920:1080, a 1080x1920 picture grows to about 1920x3413
    // and is then cropped to 1920x1080.
    const std::string size = std::to_string(outWidth) + ":" + std::to_string(outHeight);
    char sigmaText[32];
    std::snprintf(sigmaText, sizeof sigmaText, "%.2f", sigma);

    FfmpegTiming timing;
    timing.frames = frames;
    // The picture fitted by cover and blurred, the picture scaled to the output over it.
    timing.filterGraph = "[0:v]split[a][b];[a]scale=" + size + ":force_original_aspect_ratio=increase,crop=" + size +
                         ",gblur=sigma=" + sigmaText + "[bg];[b]scale=" + size + "[fg];[bg][fg]overlay=format=auto";

    // -loop 1 repeats the picture endlessly, so the run ends only through -frames:v in the tail.
    // It is an input option and must stand before -i.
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
        const ProgramRun a = RunProgram(filtered);
        const ProgramRun b = RunProgram(plain);
        if (!a.succeeded || !b.succeeded) {
            error = "ffmpeg failed (" + ffmpeg + " with the filter graph " + timing.filterGraph + ")";
            return std::nullopt;
        }
        with.push_back(a.wallS * 1000.0);
        without.push_back(b.wallS * 1000.0);
    }
    timing.msWithFilters = Median(with);
    timing.msWithoutFilters = Median(without);
    // Start-up, decoding and the null output occur in both runs and cancel out: 2400 ms with
    // filters and 900 ms without, over 300 frames, gives 5 ms. Timing noise can push a very small
    // cost below zero.
    timing.msPerFrame = (timing.msWithFilters - timing.msWithoutFilters) / frames;
    return timing;
}

}  // namespace bench
