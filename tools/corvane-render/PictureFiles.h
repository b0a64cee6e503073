// Reading pictures from files and writing PNG files so that a failure never leaves a partial file.
#pragma once

#include <optional>
#include <string>

#include "host/Frame.h"

namespace corvanecli {

// Reads a PNG, JPEG (or any other format stb_image knows) as straight-alpha RGBA8, rows top-down.
// Fills `error` and returns nullopt when the file is missing or cannot be decoded.
std::optional<host::Image> ReadPicture(const std::string& path, std::string& error);

// Writes `picture` (rows top-down) as a PNG with 4 channels, or 3 when `opaque` (alpha dropped).
// The data goes to a temporary file in the same directory, renamed to `path` once complete.
// Returns false and fills `error` on failure; nothing is left behind then.
bool WritePng(const std::string& path, const host::Image& picture, bool opaque, std::string& error);

// The straight-alpha, top-down picture a PNG file should hold for a frame read back from GL.
host::Image ToFileOrder(host::Image premultipliedBottomUp);

// The premultiplied, bottom-up picture a host uploads for a picture read from a file.
host::Image ToHostOrder(host::Image straightTopDown);

// "dir/.name.tmp-PID" beside `path`: a name for data that becomes `path` by rename.
std::string TemporaryPathFor(const std::string& path);

// The directory part of `path` ("." when there is none).
std::string DirectoryOf(const std::string& path);

// A file path that is deleted when the guard goes out of scope, unless Keep() was called.
class RemoveOnFailure {
public:
    RemoveOnFailure() = default;
    explicit RemoveOnFailure(std::string path) : path(std::move(path)) {}
    ~RemoveOnFailure();
    RemoveOnFailure(const RemoveOnFailure&) = delete;
    RemoveOnFailure& operator=(const RemoveOnFailure&) = delete;

    void Keep() { path.clear(); }

private:
    std::string path;
};

}  // namespace corvanecli
