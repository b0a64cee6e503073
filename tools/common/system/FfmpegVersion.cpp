#include "tools/common/system/FfmpegVersion.h"

#include <map>
#include <mutex>
#include <regex>
#include <sstream>

#include "tools/common/system/Failure.h"
#include "tools/common/system/Subprocess.h"

namespace corvanecli {

namespace {

// Each release with the libavutil it shipped, oldest first: a development build is placed after
// the last release whose libavutil its own has reached.
struct Release {
    int major, minor;
    int avutilMajor, avutilMinor;
};
constexpr Release kReleases[] = {
    {3, 4, 55, 78}, {4, 0, 56, 14}, {4, 1, 56, 22}, {4, 2, 56, 31}, {4, 3, 56, 51}, {4, 4, 56, 70}, {5, 0, 57, 17},
    {5, 1, 57, 28}, {6, 0, 58, 2},  {6, 1, 58, 29}, {7, 0, 59, 8},  {7, 1, 59, 39}, {8, 0, 60, 8},
};

std::string Dotted(int major, int minor) { return std::to_string(major) + "." + std::to_string(minor); }

}  // namespace

bool FfmpegVersion::AtLeast(int wantedMajor, int wantedMinor) const {
    if (!known) return true;
    return major != wantedMajor ? major > wantedMajor : minor >= wantedMinor;
}

std::string FfmpegVersion::Describe() const {
    const std::string name = text.empty() ? "of no stated version" : text;
    if (!known || !development) return name;
    if (major == 0) return name + " (a development build older than " + Dotted(kReleases[0].major, kReleases[0].minor) + ")";
    return name + " (a development build after " + Dotted(major, minor) + ")";
}

FfmpegVersion ParseFfmpegVersion(const std::string& versionOutput) {
    FfmpegVersion version;
    std::istringstream lines(versionOutput);
    std::string first;
    std::getline(lines, first);
    // "ffmpeg version 4.4.2-0ubuntu0.22.04.1 Copyright (c) 2000-2021 the FFmpeg developers"
    static const std::regex kFirstLine(R"(^\S+ version (\S+))");
    std::smatch named;
    if (!std::regex_search(first, named, kFirstLine)) return version;
    version.text = named[1];

    // A release: "4.4.2-0ubuntu0.22.04.1", "5.1.6-0+deb12u1", "n4.4.2", "7.1", "7.0.2-static",
    // "n6.1.1-1-g61b88b4dda-20240108" (a few commits on the release's branch). Not a date
    // ("2024-12-09-git-..."), nor four numbers.
    static const std::regex kRelease(R"(^n?(\d{1,3})\.(\d{1,3})(?:\.(\d{1,4}))?(?:$|[^0-9.]))");
    std::smatch release;
    if (std::regex_search(version.text, release, kRelease)) {
        version.major = std::stoi(release[1]);
        version.minor = std::stoi(release[2]);
        version.micro = release[3].matched ? std::stoi(release[3]) : 0;
        version.known = true;
        return version;
    }

    // A development build: "libavutil      56. 24.101 / 56. 24.101" (built with / running with).
    static const std::regex kAvutil(R"(^libavutil\s+(\d+)\.\s*(\d+)\.\s*\d+)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch library;
        if (!std::regex_search(line, library, kAvutil)) continue;
        const int avutilMajor = std::stoi(library[1]), avutilMinor = std::stoi(library[2]);
        version.known = true;
        version.development = true;
        for (const Release& r : kReleases) {
            if (avutilMajor > r.avutilMajor || (avutilMajor == r.avutilMajor && avutilMinor >= r.avutilMinor)) {
                version.major = r.major;
                version.minor = r.minor;
            }
        }
        break;
    }
    return version;
}

std::vector<std::string> FramesAsTheyCome(const FfmpegVersion& ffmpeg) {
    if (ffmpeg.AtLeast(5, 1)) return {"-fps_mode", "passthrough"};
    return {"-vsync", "passthrough"};
}

const FfmpegVersion& InstalledVersion(const std::string& program) {
    static std::mutex mutex;
    static std::map<std::string, FfmpegVersion> versions;
    const std::lock_guard<std::mutex> lock(mutex);
    if (const auto found = versions.find(program); found != versions.end()) return found->second;

    const std::string path = RequireProgram(program, "to read and write clips");
    Subprocess run({path, "-version"}, {false, true});
    const std::string output = run.ReadAll();
    if (!run.Wait()) {
        // A program that cannot tell its version cannot read a clip either (a library missing,
        // a binary for another machine): the machine's trouble, whatever the input.
        const std::string reason = run.LastErrorLine();
        MachineError("cannot run " + path + ": " + (reason.empty() ? "it stopped without telling its version" : reason));
    }
    FfmpegVersion version = ParseFfmpegVersion(output);
    if (!version.AtLeast(kOldestFfmpegMajor, kOldestFfmpegMinor)) {
        MachineError(path + " is " + program + " " + version.Describe() + "; " + ProgramName() + " needs " + program +
                     " " + Dotted(kOldestFfmpegMajor, kOldestFfmpegMinor) + " or later");
    }
    return versions.emplace(program, std::move(version)).first->second;
}

}  // namespace corvanecli
