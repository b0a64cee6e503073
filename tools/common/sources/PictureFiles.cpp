/*
 * Decodes picture bytes to four-channel RGBA with stb_image and turns the result upright.
 * ReadPictureFile only gathers a file's bytes and hands them to DecodePicture, which bytes already
 * in memory can enter directly. The orientation is read from the undecoded bytes, since the
 * decoded pixels no longer carry it, and is applied last. Reading and decoding failures throw
 * through RunError, while absent or odd EXIF data just counts as orientation 1.
 */
#include "tools/common/sources/PictureFiles.h"

#include <libexif/exif-data.h>
#include <libexif/exif-loader.h>
#include <stb/stb_image.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/common/system/Failure.h"

namespace corvanecli {

// The match is exact: lower case and without the dot, so "PNG" and ".png" both give false.
bool IsPictureExtension(const std::string& extension) {
    return extension == "png" || extension == "jpg" || extension == "jpeg" || extension == "bmp" ||
           extension == "tga";
}

host::Image ReadPictureFile(const std::string& path, const std::string& name) {
    const std::string& shown = name.empty() ? path : name;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) RunError("cannot read " + shown + ": " + std::strerror(errno));
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    const bool failed = std::ferror(file);
    // Saved before fclose, which may overwrite errno; the file is closed before RunError because
    // that throws.
    const int error = errno;
    std::fclose(file);
    if (failed) RunError("cannot read " + shown + ": " + std::strerror(error));
    return DecodePicture(bytes, shown);
}

host::Image DecodePicture(const std::vector<uint8_t>& bytes, const std::string& name) {
    if (bytes.empty()) RunError("cannot read " + name + ": it is empty");
    int width = 0, height = 0, channels = 0;
    // The final 4 makes stb_image expand every picture to RGBA, whatever it stores, which the copy
    // below relies on.
    stbi_uc* pixels =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    if (!pixels) RunError("cannot read " + name + ": not a PNG or JPEG picture, or a damaged one");
    host::Image picture(width, height);
    std::memcpy(picture.rgba.data(), pixels, picture.rgba.size());
    stbi_image_free(pixels);
    return Orient(picture, ExifOrientation(bytes));
}

int ExifOrientation(const std::vector<uint8_t>& bytes) {
    // Only JPEG files carry EXIF here; a PNG's orientation chunk is rare enough to leave alone.
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return 1;
    ExifLoader* loader = exif_loader_new();
    if (!loader) return 1;
    exif_loader_write(loader, const_cast<unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size()));
    ExifData* data = exif_loader_get_data(loader);
    // The data holds its own reference, so it outlives the loader.
    exif_loader_unref(loader);
    if (!data) return 1;
    int orientation = 1;
    if (ExifEntry* entry = exif_data_get_entry(data, EXIF_TAG_ORIENTATION)) {
        if (entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->data) {
            // The value is stored in the byte order the EXIF header states: a 6 read the wrong way
            // round would be 1536.
            orientation = exif_get_short(entry->data, exif_data_get_byte_order(data));
        }
    }
    exif_data_unref(data);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

host::Image Orient(const host::Image& picture, int orientation) {
    if (orientation <= 1 || orientation > 8) return picture;
    // Orientations 5 to 8 swap the sides.
    const bool swap = orientation >= 5;
    const int w = picture.width, h = picture.height;
    // The loops walk the turned picture, so each of its pixels is written exactly once. With
    // orientation 6, a 4x3 picture becomes 3x4: displayed (0, 0) comes from stored (0, 2), and
    // displayed (2, 0) from stored (0, 0).
    host::Image turned(swap ? h : w, swap ? w : h);
    for (int y = 0; y < turned.height; ++y) {
        for (int x = 0; x < turned.width; ++x) {
            // Where the displayed pixel (x, y) comes from in the stored picture.
            int sx = x, sy = y;
            switch (orientation) {
                case 2: sx = w - 1 - x; break;                       // mirrored left to right
                case 3: sx = w - 1 - x; sy = h - 1 - y; break;       // turned 180 degrees
                case 4: sy = h - 1 - y; break;                       // mirrored top to bottom
                case 5: sx = y; sy = x; break;                       // mirrored along the diagonal
                case 6: sx = y; sy = h - 1 - x; break;               // stored turned left: turn right
                case 7: sx = w - 1 - y; sy = h - 1 - x; break;       // mirrored along the other diagonal
                case 8: sx = w - 1 - y; sy = x; break;               // stored turned right: turn left
            }
            std::memcpy(turned.Pixel(x, y), picture.Pixel(sx, sy), 4);
        }
    }
    return turned;
}

}  // namespace corvanecli
