/*
 * Decodes picture files into four-channel memory and encodes pictures as PNG under a temporary
 * name. WritePng gets that name from TemporaryPathFor, encodes into it through AppendToFile, and
 * renames it to the target only after the stream has closed without error; until then a
 * RemoveOnFailure guard deletes it on return. ToFileOrder and ToHostOrder convert between this
 * top-down, straight-alpha form and the bottom-up, premultiplied one.
 */
#include "tools/corvane-render/PictureFiles.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace corvanecli {

namespace {

// A short write is not reported here; the stream keeps its error flag, which WritePng reads once
// encoding is over.
void AppendToFile(void* context, void* data, int size) {
    std::fwrite(data, 1, static_cast<size_t>(size), static_cast<std::FILE*>(context));
}

}  // namespace

std::optional<host::Image> ReadPicture(const std::string& path, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    int width = 0, height = 0, channels = 0;
    // The last argument asks for four channels whatever the file holds; `channels` only receives
    // the file's own count.
    stbi_uc* pixels = stbi_load_from_file(file, &width, &height, &channels, 4);
    std::fclose(file);
    if (!pixels) {
        error = "cannot read " + path + ": not a picture stb_image can decode (" + stbi_failure_reason() + ")";
        return std::nullopt;
    }
    host::Image picture(width, height);
    std::memcpy(picture.rgba.data(), pixels, picture.rgba.size());
    stbi_image_free(pixels);
    return picture;
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // For "/a.png" the slash is at 0 and substr would give an empty string, so the root is named
    // outright.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string TemporaryPathFor(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // The slash stays with the directory: in process 42, "out/a.png" gives "out/.a.png.tmp-42" and
    // "a.png" gives ".a.png.tmp-42".
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return directory + "." + name + ".tmp-" + std::to_string(getpid());
}

RemoveOnFailure::~RemoveOnFailure() {
    if (!path.empty()) std::remove(path.c_str());
}

bool WritePng(const std::string& path, const host::Image& picture, bool opaque, std::string& error) {
    const std::string temporary = TemporaryPathFor(path);
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    RemoveOnFailure cleanup(temporary);

    const int channels = opaque ? 3 : 4;
    std::vector<uint8_t> packed;
    const uint8_t* data = picture.rgba.data();
    if (opaque) {
        packed.reserve(static_cast<size_t>(picture.width) * picture.height * 3);
        // The end pointer is exclusive, so bytes i to i+2 are copied and alpha is skipped: 8 bytes
        // (two pixels) become 6.
        for (size_t i = 0; i < picture.rgba.size(); i += 4) packed.insert(packed.end(), &data[i], &data[i + 3]);
        data = packed.data();
    }
    const int encoded = stbi_write_png_to_func(AppendToFile, file, picture.width, picture.height, channels, data,
                                               picture.width * channels);
    const bool streamGood = !std::ferror(file);
    // Saved before fclose, which can change errno. Closing also flushes buffered data, so it can
    // fail by itself and then supplies the error.
    int failure = errno;
    const bool closed = std::fclose(file) == 0;
    if (!closed) failure = errno;
    if (encoded == 0) {
        error = "cannot write " + path + ": PNG encoding failed";
        return false;
    }
    if (!streamGood || !closed) {
        error = "cannot write " + path + ": " + std::strerror(failure);
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // The temporary name no longer exists after the rename, so the guard has nothing left to
    // remove.
    cleanup.Keep();
    return true;
}

host::Image ToFileOrder(host::Image premultipliedBottomUp) {
    return host::FlipRows(host::Unpremultiply(std::move(premultipliedBottomUp)));
}

host::Image ToHostOrder(host::Image straightTopDown) {
    return host::Premultiply(host::FlipRows(std::move(straightTopDown)));
}

}  // namespace corvanecli
