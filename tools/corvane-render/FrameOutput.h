// Where the frames of an animation go: a numbered PNG sequence or a video encoded by ffmpeg.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/Frame.h"

namespace corvanecli {

// A printf-style numbered file name such as "frame-%04d.png": exactly one %d conversion,
// optionally with a zero flag and a width; "%%" stands for a literal percent sign.
bool IsFramePattern(const std::string& pattern);
// The pattern with its conversion replaced by `number`. The pattern must pass IsFramePattern.
std::string FrameFileName(const std::string& pattern, int number);

// The video container for an output path (by its extension: "mp4", "webm", "gif"), or nullopt.
std::optional<std::string> VideoFormatFor(const std::string& path);

// The full path of an executable found on PATH, or nullopt.
std::optional<std::string> FindOnPath(const std::string& program);

// Receives frames read back from GL (premultiplied, bottom-up), in order. Finish() makes the
// output appear under its final name(s); without a successful Finish() the destructor removes
// everything that was written.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Returns false and fills `error` on failure.
    virtual bool Write(const host::Image& frame, std::string& error) = 0;
    virtual bool Finish(std::string& error) = 0;
};

// Frame n goes to FrameFileName(pattern, n), as a straight-alpha PNG written whole or not at all.
class PngSequenceSink : public FrameSink {
public:
    explicit PngSequenceSink(std::string pattern) : pattern(std::move(pattern)) {}
    ~PngSequenceSink() override;
    bool Write(const host::Image& frame, std::string& error) override;
    bool Finish(std::string& error) override;

private:
    std::string pattern;
    std::vector<std::string> written;
    bool finished = false;
};

// Pipes raw RGBA frames into ffmpeg, which writes a temporary file beside `path`; Finish()
// renames it to `path`. Videos carry no alpha: transparent parts come out black.
class VideoSink : public FrameSink {
public:
    // `ffmpeg` is the executable, `format` a result of VideoFormatFor. Returns null and fills
    // `error` when ffmpeg cannot be started.
    static std::unique_ptr<VideoSink> Start(const std::string& ffmpeg, const std::string& path,
                                            const std::string& format, int width, int height, double fps,
                                            std::string& error);
    ~VideoSink() override;
    VideoSink(const VideoSink&) = delete;
    VideoSink& operator=(const VideoSink&) = delete;

    bool Write(const host::Image& frame, std::string& error) override;
    bool Finish(std::string& error) override;

private:
    VideoSink(std::string path, std::string temporary, pid_t child, int pipe, std::FILE* log);
    // Closes the pipe and waits for ffmpeg; true when it exited with status 0.
    bool Stop();
    // The last line ffmpeg printed, for error messages.
    std::string LastLogLine() const;

    std::string path;
    std::string temporary;
    pid_t child = -1;
    int pipe = -1;
    std::FILE* log = nullptr;
    bool finished = false;
    std::vector<uint8_t> rowBuffer;
};

}  // namespace corvanecli
