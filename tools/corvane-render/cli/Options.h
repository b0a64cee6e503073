// The command line, checked: every number finite and in range, every word one the tool knows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/effect/Presets.h"
#include "tools/common/placement/Placement.h"
#include "tools/common/sources/Source.h"

namespace corvanecli {

struct Size {
    int width = 0;
    int height = 0;
    bool Given() const { return width > 0; }
};

std::string Describe(Size size);  // "1920x1080"

// A task's share of the run's inputs (--shard I/N): index I from 0 to count N - 1.
struct Shard {
    int index = 0;
    int count = 1;
};

struct Options {
    std::vector<std::string> inputs;  // "-" is standard input; none: the built-in sample
    std::string output;               // "-" is standard output
    std::string contactSheet;
    std::string plugin;
    Size size;
    Size textureSize;
    Fit fit = Fit::Contain;
    bool cropAuto = false;
    std::optional<CropRect> crop;
    std::vector<SettingSource> settings;
    std::string savePreset;
    std::optional<int64_t> frames;
    std::optional<Rational> fps;
    std::optional<double> time;        // seconds of effect time of the first frame
    std::optional<int> crf;
    std::string encoderSpeed;
    std::string format;               // for outputs into a folder: "png", "mp4", ...
    std::optional<Shard> shard;       // --shard I/N
    bool skipExisting = false;        // --skip-existing
    std::string report;               // --report FILE.jsonl
    bool listParams = false;
    bool json = false;
    bool version = false;
    bool stats = false;
};

// Parses the command line. Returns nullopt after printing --help; throws a usage Failure with a
// plain message for anything wrong.
std::optional<Options> ParseCommandLine(int argc, char** argv);

}  // namespace corvanecli
