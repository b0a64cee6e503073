#include "tools/common/sources/Inputs.h"

#include <fcntl.h>
#include <stb/stb_image.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tools/common/sources/ClipSource.h"
#include "tools/common/sources/PictureFiles.h"
#include "tools/common/sources/SamplePicture.h"
#include "tools/common/system/Failure.h"
#include "tools/common/system/FfmpegVersion.h"
#include "tools/common/system/Files.h"

namespace corvanecli {

namespace {

// Containers made for moving pictures, and raw H.264 and HEVC streams: a file in one of them that
// states its length is a clip even with one frame.
bool IsVideoContainerExtension(const std::string& extension) {
    for (const char* known : {"mp4", "mov", "mkv", "webm", "avi", "m4v", "mxf", "ts", "mts", "m2ts", "mpg", "mpeg",
                              "vob", "wmv", "asf", "flv", "ogv", "3gp", "3g2", "dv", "nut", "y4m", "h264", "264",
                              "hevc", "265"}) {
        if (extension == known) return true;
    }
    return false;
}

// What a folder's listing takes besides pictures: clips, and the stills that ffmpeg reads.
bool IsClipExtension(const std::string& extension) {
    for (const char* known : {"gif", "webp", "tif", "tiff"}) {
        if (extension == known) return true;
    }
    return IsVideoContainerExtension(extension);
}

// A single picture that ffmpeg reads (WebP, TIFF, a GIF of one frame, ...), not a clip: one
// frame, no sound, and no length stated (nor found: ProbeClip finds none for one frame) or not a
// video container. A GIF or an image2 picture states a duration for its one frame.
bool HoldsOnePicture(const SourceInfo& info, const std::string& path) {
    if (info.sequence || !info.audio.empty()) return false;
    if (info.frameCount <= 1 && info.duration <= 0.0) return true;
    const bool oneFrame = info.frameCount == 1 || (info.frameCount < 0 && info.estimatedFrames == 1);
    return oneFrame && !IsVideoContainerExtension(ExtensionOf(path));
}

SourceInfo PictureInfo(const std::string& name, const host::Image& picture) {
    SourceInfo info;
    info.name = name;
    info.width = info.displayWidth = picture.width;
    info.height = info.displayHeight = picture.height;
    for (size_t i = 3; i < picture.rgba.size() && !info.hasAlpha; i += 4) info.hasAlpha = picture.rgba[i] != 255;
    return info;
}

constexpr const char* kStandardInput = "standard input";

// Standard input copied into a file that has no name (in $TMPDIR, else /tmp), so that ffmpeg can
// seek in a clip piped in, as it must for most MP4 files. The file takes as much disk as the
// input and goes with the process, however the process ends, for nothing names it. It is copied
// once and kept for the run; the returned path reaches it through this process's descriptor.
const std::string& StandardInputFile() {
    static std::string path;
    if (!path.empty()) return path;
    const char* variable = std::getenv("TMPDIR");
    const std::string folder = variable && *variable ? variable : "/tmp";
    int fd = -1;
    UndoableStep([&] {
        fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return;
        // A file system without unnamed files: a name, removed at once.
        std::string name = folder + "/.corvane-render-input-XXXXXX";
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) unlink(name.c_str());
    });
    if (fd < 0) RunError(std::string("cannot keep standard input in a temporary file: ") + std::strerror(errno));
    uint8_t buffer[1 << 16];
    size_t total = 0;
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            RunError(std::string("cannot read standard input: ") + std::strerror(error));
        }
        if (n == 0) break;
        try {
            WriteAll(fd, buffer, static_cast<size_t>(n), "standard input into a temporary file");
        } catch (const Failure&) {
            close(fd);
            throw;
        }
        total += static_cast<size_t>(n);
    }
    if (total == 0) {
        close(fd);
        RunError("cannot read standard input: it is empty");
    }
    path = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
    return path;
}

// Whether stb reads the file as a picture (PNG, JPEG, BMP, TGA and the like). GIFs go to ffmpeg,
// which reads their motion too.
bool IsStbPicture(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char magic[4] = {};
    const bool gif = std::fread(magic, 1, sizeof magic, file) == sizeof magic && std::memcmp(magic, "GIF8", 4) == 0;
    std::rewind(file);
    int width = 0, height = 0, channels = 0;
    const bool picture = !gif && stbi_info_from_file(file, &width, &height, &channels) == 1;
    std::fclose(file);
    return picture;
}

// A clip, an image sequence or a picture in a format ffmpeg reads (WebP, TIFF, ...).
OpenedInput OpenThroughFfmpeg(const std::string& path, Rational sequenceRate, bool sequence) {
    // ffprobe tells what it is and ffmpeg decodes it: releases the tools speak to, or nothing.
    InstalledVersion("ffmpeg");
    InstalledVersion("ffprobe");
    OpenedInput opened;
    opened.info = ProbeClip(path, sequence ? std::optional<Rational>(sequenceRate) : std::nullopt);
    if (HoldsOnePicture(opened.info, path)) {
        opened.picture = FirstFrame(opened.info);
        opened.info.isClip = false;
    }
    return opened;
}

// Standard input: a picture read as a picture file is, anything else through ffmpeg; either way
// named "standard input".
OpenedInput OpenStandardInput(Rational sequenceRate) {
    const std::string& path = StandardInputFile();
    OpenedInput opened;
    if (IsStbPicture(path)) {
        opened.picture = ReadPictureFile(path, kStandardInput);
        opened.info = PictureInfo(kStandardInput, *opened.picture);
        return opened;
    }
    try {
        opened = OpenThroughFfmpeg(path, sequenceRate, false);
        opened.info.name = kStandardInput;
    } catch (const Failure& failure) {
        // ffprobe's words name the descriptor's path; the user knows it as standard input.
        std::string message = failure.what();
        for (const std::string& name : {FfmpegFile(path), path}) {
            for (size_t at; (at = message.find(name)) != std::string::npos;) message.replace(at, name.size(), kStandardInput);
        }
        throw Failure(failure.exitCode, message);
    }
    return opened;
}

}  // namespace

InputName NameInput(const std::string& path) {
    using Kind = InputName::Kind;
    if (path.empty()) return {path, Kind::Sample};
    if (path == "-") return {path, Kind::StandardInput};
    if (IsFolder(path)) return {path, Kind::Folder};
    if (IsFramePattern(path)) return {path, Kind::Sequence};
    if (IsPictureExtension(ExtensionOf(path))) return {path, Kind::Picture};
    return {path, Kind::Media};
}

OpenedInput OpenInput(const InputName& input, Rational sequenceRate) {
    OpenedInput opened;
    switch (input.kind) {
        case InputName::Kind::Sample:
            opened.picture = MakeSamplePicture();
            opened.info = PictureInfo("the built-in sample", *opened.picture);
            return opened;
        case InputName::Kind::StandardInput: return OpenStandardInput(sequenceRate);
        case InputName::Kind::Folder: RunError("cannot read " + input.path + ": it is a folder");
        case InputName::Kind::Picture:
            opened.picture = ReadPictureFile(input.path);
            opened.info = PictureInfo(input.path, *opened.picture);
            opened.info.path = input.path;
            return opened;
        case InputName::Kind::Sequence:
        case InputName::Kind::Media: break;
    }
    return OpenThroughFfmpeg(input.path, sequenceRate, input.kind == InputName::Kind::Sequence);
}

std::vector<InputName> MediaFilesIn(const std::string& folder) {
    std::vector<InputName> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.' || !entry.is_regular_file()) continue;
        const std::string extension = ExtensionOf(name);
        if (!IsPictureExtension(extension) && !IsClipExtension(extension)) continue;
        files.push_back(NameInput(entry.path().string()));
    }
    if (error) RunError("cannot read the folder " + folder + ": " + error.message());
    std::sort(files.begin(), files.end(), [](const InputName& a, const InputName& b) { return a.path < b.path; });
    return files;
}

}  // namespace corvanecli
