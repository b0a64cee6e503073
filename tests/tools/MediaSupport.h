// Making and looking at media in the tool's tests: ffmpeg and ffprobe run as a person runs them.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "host/Frame.h"
#include "tools/ToolSupport.h"

namespace tooltest {

using Json = nlohmann::json;

// ffmpeg with the given arguments; the test fails when it does.
::testing::AssertionResult Ffmpeg(const std::string& arguments);

// ffprobe's description of a file, frames counted.
Json Probe(const std::string& path);
// The first stream of a type ("video", "audio") in a description, or an empty object.
const Json& Stream(const Json& description, const std::string& type);
// A field as text ("" when missing), and as seconds.
std::string Field(const Json& object, const char* key);
double Seconds(const Json& object, const char* key);

// Frame `n` of a video as ffmpeg converts it (straight RGBA, rows top-down). `inputOptions` go
// before -i (a decoder, say).
std::optional<host::Image> FfmpegFrame(const std::string& video, int n, const fs::path& png,
                                       const std::string& inputOptions = "");

// A rectangle of a picture.
host::Image Cut(const host::Image& picture, int x0, int y0, int width, int height);
// Mean of one channel over a rectangle.
double Mean(const host::Image& picture, int x0, int y0, int width, int height, int channel);

}  // namespace tooltest
