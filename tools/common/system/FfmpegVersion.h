// The ffmpeg and ffprobe a machine has: which release each is, read once a run, and the spelling
// of the options that changed between the releases the tools speak to.
//
// The tools speak to ffmpeg and ffprobe 4.4 and later (Ubuntu 22.04 LTS has 4.4, Debian 12 5.1).
// A release names itself ("4.4.2-0ubuntu0.22.04.1", "n5.1.6", "7.1"); a build from the development
// branch does not ("N-109388-g...", "2024-12-09-git-..."), and is placed by the version of its
// libavutil, which every build prints: a 2018 build says "N-47683-g0e8eb07980-static", and its
// libavutil 56.24 puts it just after 4.1.
#pragma once

#include <string>
#include <vector>

namespace corvanecli {

struct FfmpegVersion {
    // The release: the one the program names, or for a development build the last release its
    // libraries have passed. 0.0 when neither is told (or older than any release known here).
    int major = 0;
    int minor = 0;
    int micro = 0;
    bool known = false;        // false: nothing tells the release; the newest spelling is used
    bool development = false;  // a build from the development branch, placed by its libavutil
    std::string text;          // the version as the program names itself

    // Whether this is release major.minor or later; an unknown version counts as the newest.
    bool AtLeast(int wantedMajor, int wantedMinor) const;
    // "4.4.2-0ubuntu0.22.04.1", "N-47683-g0e8eb07980-static (a development build after 4.1)".
    std::string Describe() const;
};

// The oldest release the tools speak to.
constexpr int kOldestFfmpegMajor = 4;
constexpr int kOldestFfmpegMinor = 4;

// The version from what `ffmpeg -version` (or ffprobe's) prints.
FfmpegVersion ParseFfmpegVersion(const std::string& versionOutput);

// The output options that hand on every decoded frame as it comes, none dropped or repeated (the
// decoder's own fps filter has set the rate): `-fps_mode passthrough` from ffmpeg 5.1 on, where
// `-vsync` is deprecated, and `-vsync passthrough` before it, where `-fps_mode` is unknown.
std::vector<std::string> FramesAsTheyCome(const FfmpegVersion& ffmpeg);

// What `program` ("ffmpeg" or "ffprobe", found on PATH) is, read from its `-version` on the first
// call for it and kept for the run. Throws a failure of the machine, in one line, when it is not
// installed, does not run, or is older than 4.4 (naming the version found and the one needed).
const FfmpegVersion& InstalledVersion(const std::string& program);

}  // namespace corvanecli
