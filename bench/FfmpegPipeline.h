// The CPU pipeline a user would otherwise reach for: ffmpeg scaling a picture to cover the
// output, blurring it with gblur and overlaying the picture, timed per frame net of decoding.
#pragma once

#include <optional>
#include <string>

#include "host/Frame.h"

namespace bench {

struct FfmpegTiming {
    double msPerFrame = 0;      // the filters alone: (with filters - without) / frames
    double msWithFilters = 0;   // whole run, median
    double msWithoutFilters = 0;
    int frames = 0;
    std::string filterGraph;
};

class FfmpegPipeline {
public:
    // Writes the picture (premultiplied, rows bottom-up) as a PAM file into a temporary
    // directory, removed again by the destructor. Throws std::runtime_error when it cannot.
    explicit FfmpegPipeline(const host::Image& picture);
    ~FfmpegPipeline();
    FfmpegPipeline(const FfmpegPipeline&) = delete;
    FfmpegPipeline& operator=(const FfmpegPipeline&) = delete;

    // Null when ffmpeg is not found or fails; `error` then says why.
    std::optional<FfmpegTiming> Measure(int outWidth, int outHeight, float sigma, int frames, int runs,
                                        std::string& error) const;

private:
    std::string directory;
    std::string picturePath;
};

// The ffmpeg executable on PATH, or empty.
std::string FindFfmpeg();

}  // namespace bench
