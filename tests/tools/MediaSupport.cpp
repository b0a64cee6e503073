/*
 * Runs ffmpeg and ffprobe through the shell and turns their results into values a test can
 * compare. Probe's JSON goes through Stream to Field or Seconds, where a missing part reads as
 * empty or zero instead of failing. FfmpegFrame has Ffmpeg write one frame as a PNG and reads it
 * back, and Cut and Mean then look at a rectangle of such a picture.
 */
#include "tools/MediaSupport.h"

#include <cstdlib>
#include <cstring>

namespace tooltest {

::testing::AssertionResult Ffmpeg(const std::string& arguments) {
    // The arguments reach the shell as they are, so callers quote their own paths.
    const std::string command = "ffmpeg -nostdin -hide_banner -v error -y " + arguments + " 2>&1";
    // The exit status travels as the last line of the text, behind ffmpeg's messages.
    std::string output = ShellOutput(command + "; echo \"exit=$?\"");
    // The size check keeps the subtraction from wrapping on short output. A status of 10 ends in
    // "xit=10" and does not match.
    if (output.size() >= 7 && output.substr(output.size() - 7) == "exit=0\n") return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << command << "\n" << output;
}

Json Probe(const std::string& path) {
    const std::string text =
        ShellOutput("ffprobe -v error -count_frames -show_streams -show_format -of json " + ShellQuoted(path));
    try {
        return Json::parse(text);
    } catch (const Json::exception&) {
        ADD_FAILURE() << "ffprobe gave no description of " << path << ": " << text;
        return Json::object();
    }
}

// The result refers into `description`, which must outlive it.
const Json& Stream(const Json& description, const std::string& type) {
    static const Json none = Json::object();
    if (!description.contains("streams")) return none;
    for (const Json& stream : description["streams"]) {
        if (stream.value("codec_type", "") == type) return stream;
    }
    return none;
}

std::string Field(const Json& object, const char* key) {
    if (!object.contains(key)) return "";
    // Text comes back without its JSON quotes; a number such as a width becomes its digits.
    return object[key].is_string() ? object[key].get<std::string>() : object[key].dump();
}

double Seconds(const Json& object, const char* key) { return std::atof(Field(object, key).c_str()); }

std::optional<host::Image> FfmpegFrame(const std::string& video, int n, const fs::path& png,
                                       const std::string& inputOptions) {
    // The backslash keeps the comma inside eq(), since a bare one would end the filter. Frames
    // count from 0.
    const std::string select = "select=eq(n\\," + std::to_string(n) + ")";
    if (!Ffmpeg(inputOptions + " -i " + ShellQuoted(video) + " -vf " + ShellQuoted(select) + " -frames:v 1 -pix_fmt rgba " +
                ShellQuoted(png.string()))) {
        return std::nullopt;
    }
    return ReadPng(png);
}

host::Image Cut(const host::Image& picture, int x0, int y0, int width, int height) {
    host::Image part(width, height);
    for (int y = 0; y < height; ++y) {
        // Rows are copied whole at 4 bytes a pixel, with no bounds check: the rectangle must lie
        // inside the picture.
        std::memcpy(part.Pixel(0, y), picture.Pixel(x0, y0 + y), static_cast<size_t>(width) * 4);
    }
    return part;
}

double Mean(const host::Image& picture, int x0, int y0, int width, int height, int channel) {
    double sum = 0.0;
    for (int y = y0; y < y0 + height; ++y) {
        for (int x = x0; x < x0 + width; ++x) sum += picture.Pixel(x, y)[channel];
    }
    return sum / (static_cast<double>(width) * height);
}

}  // namespace tooltest
