// The command line, checked: every number finite and in range, every word one the tool knows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/effect/Devices.h"
#include "tools/common/effect/Presets.h"
#include "tools/common/placement/Placement.h"
#include "tools/common/sources/Source.h"
#include "tools/common/cli/Arguments.h"

namespace corvanecli {

// What becomes of an HDR clip: tone-mapped to SDR, or kept HDR end to end.
enum class HdrMode { ToneMap, Keep };
// Whether interlaced clips are deinterlaced: when they say they are interlaced, always, never.
enum class Deinterlace { Auto, On, Off };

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
    HdrMode hdr = HdrMode::ToneMap;
    Deinterlace deinterlace = Deinterlace::Auto;
    std::optional<Shard> shard;       // --shard I/N
    bool skipExisting = false;        // --skip-existing
    std::string report;               // --report FILE.jsonl
    int device = -1;                  // for host::ContextOptions::device; -1 is the default choice
    RendererKind renderer = RendererKind::Gl;  // --renderer and CORVANE_RENDERER, "auto" decided
    // CORVANE_FRAMES=rgba: frames through RGBA even where they could stay in the encoder's own
    // format (to compare the two ways, or to rule one out).
    bool rgbaFrames = false;
    bool listDevices = false;
    bool listParams = false;
    bool json = false;
    bool version = false;
    bool stats = false;
};

// Parses the command line. Returns nullopt after printing --help; throws a usage Failure with a
// plain message for anything wrong.
std::optional<Options> ParseCommandLine(int argc, char** argv);

}  // namespace corvanecli
