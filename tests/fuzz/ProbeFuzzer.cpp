// libFuzzer target: ffprobe's description of an input, read as the converter reads it. An input
// is the JSON text ffprobe prints (-print_format json -show_streams -show_format); after a zero
// byte may follow the video's packets as ffprobe lists them (one a line,
// "pts_time=T|duration_time=D|flags=K_"), which the reading asks for where the file does not state
// the clip's rate or length. A line
// "sequence N RATE" there reads the description as that of a numbered image sequence of N images
// at RATE. Whatever the text, the reading either refuses it as a run-time failure with a message
// or gives a clip the rest of the converter can work with. No ffprobe is started.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fuzz/NoChildren.h"
#include "tools/common/sources/ClipSource.h"
#include "tools/common/system/Failure.h"

namespace {

using namespace corvanecli;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "corvane_fuzz_probe: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

void Require(bool holds, const std::string& what) {
    if (!holds) Fail(what);
}

struct Packets {
    std::string listing;
    bool sequence = false;
    int64_t sequenceCount = 1;
    Rational sequenceRate{30, 1};
};

Packets ReadPackets(const std::string& text) {
    Packets packets;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        long long count = 0;
        char rate[32] = {};
        if (std::sscanf(line.c_str(), "sequence %lld %31s", &count, rate) == 2) {
            packets.sequence = true;
            packets.sequenceCount = std::max(1LL, std::min(count, 10'000'000LL));
            const Rational parsed = Rational::Parse(rate);
            if (parsed.Valid() && parsed.Value() >= 0.01 && parsed.Value() <= 1000.0) packets.sequenceRate = parsed;
            continue;
        }
        packets.listing += line + "\n";
    }
    return packets;
}

void Check(const SourceInfo& info) {
    Require(info.isClip, "a clip that is not one");
    Require(info.width > 0 && info.height > 0, "frames without a size");
    Require(info.displayWidth > 0 && info.displayHeight > 0, "frames shown without a size: " +
                                                                 std::to_string(info.displayWidth) + "x" +
                                                                 std::to_string(info.displayHeight));
    Require(info.frameRate.Valid(), "no frame rate: " + info.frameRate.Text());
    Require(std::isfinite(info.duration), "a duration that is no number");
    Require(std::isfinite(info.startSeconds) && std::isfinite(info.fileStartSeconds), "a start that is none");
    Require(info.estimatedFrames == -1 || info.estimatedFrames >= 1, "an estimate of " +
                                                                         std::to_string(info.estimatedFrames));
    Require(info.frameCount == -1 || info.frameCount >= 1, "a frame count of " + std::to_string(info.frameCount));
    Require(info.bitDepth >= 8 && info.bitDepth <= 32, "a bit depth of " + std::to_string(info.bitDepth));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string input(reinterpret_cast<const char*>(bytes), size);
    const size_t zero = input.find('\0');
    const std::string json = input.substr(0, zero);
    const Packets packets = ReadPackets(zero == std::string::npos ? "" : input.substr(zero + 1));
    const std::string path = packets.sequence ? "frames/frame-%04d.png" : "clip.mp4";
    try {
        Check(DescribeClip(path, json, packets.sequenceRate, packets.sequence ? packets.sequenceCount : -1,
                           [&] { return packets.listing; }));
    } catch (const Failure& failure) {
        Require(failure.exitCode == kRunFailure,
                std::string("refused as a failure of another kind: ") + failure.what());
        Require(std::strlen(failure.what()) > 0, "refused without a message");
    }
    return 0;
}
