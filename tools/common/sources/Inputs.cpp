#include "tools/common/sources/Inputs.h"

#include <algorithm>
#include <filesystem>

#include "tools/common/sources/ClipSource.h"
#include "tools/common/sources/PictureFiles.h"
#include "tools/common/sources/SamplePicture.h"
#include "tools/common/system/Failure.h"
#include "tools/common/system/Files.h"

namespace corvanecli {

namespace {

bool IsClipExtension(const std::string& extension) {
    for (const char* known : {"mp4", "mov", "mkv", "webm", "avi", "m4v", "mxf", "gif", "ts", "mts", "mpg", "mpeg",
                              "wmv", "flv", "ogv", "webp", "tif", "tiff"}) {
        if (extension == known) return true;
    }
    return false;
}

SourceInfo PictureInfo(const std::string& name, const host::Image& picture) {
    SourceInfo info;
    info.name = name;
    info.width = info.displayWidth = picture.width;
    info.height = info.displayHeight = picture.height;
    for (size_t i = 3; i < picture.rgba.size() && !info.hasAlpha; i += 4) info.hasAlpha = picture.rgba[i] != 255;
    return info;
}

}  // namespace

OpenedInput OpenInput(const std::string& input, Rational sequenceRate) {
    OpenedInput opened;
    if (input.empty()) {
        opened.picture = MakeSamplePicture();
        opened.info = PictureInfo("the built-in sample", *opened.picture);
        return opened;
    }
    if (input == "-") {
        opened.picture = DecodePicture(ReadStandardInput(), "standard input");
        opened.info = PictureInfo("standard input", *opened.picture);
        return opened;
    }
    if (IsFolder(input)) RunError("cannot read " + input + ": it is a folder");
    if (!IsFramePattern(input) && IsPictureExtension(ExtensionOf(input))) {
        opened.picture = ReadPictureFile(input);
        opened.info = PictureInfo(input, *opened.picture);
        opened.info.path = input;
        return opened;
    }
    opened.info = ProbeClip(input, sequenceRate);
    // A single picture in a format ffmpeg reads (WebP, TIFF, ...): a still like any other.
    if (!IsFramePattern(input) && opened.info.frameCount <= 1 && opened.info.audio.empty() &&
        opened.info.duration <= 0.0) {
        opened.picture = FirstFrame(opened.info);
        opened.info.isClip = false;
    }
    return opened;
}

std::vector<std::string> MediaFilesIn(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.' || !entry.is_regular_file()) continue;
        const std::string extension = ExtensionOf(name);
        if (IsPictureExtension(extension) || IsClipExtension(extension)) files.push_back(entry.path().string());
    }
    if (error) RunError("cannot read the folder " + folder + ": " + error.message());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace corvanecli
