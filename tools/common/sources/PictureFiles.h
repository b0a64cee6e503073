// Pictures from files and from standard input: PNG and JPEG (also BMP, TGA and the first frame
// of a GIF), as straight-alpha RGBA with rows top-down, stood the right way by their EXIF
// orientation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/Frame.h"

namespace corvanecli {

// True for the extensions read here rather than through ffmpeg.
bool IsPictureExtension(const std::string& extension);

// Throws a run-time Failure with a plain message when the file is missing or not a picture;
// messages name the file `name`, or `path` when no name is given.
host::Image ReadPictureFile(const std::string& path, const std::string& name = "");
// The same for bytes already in memory; `name` names them in messages.
host::Image DecodePicture(const std::vector<uint8_t>& bytes, const std::string& name);

// The EXIF orientation (1 to 8) of a JPEG file's bytes; 1 when there is none.
int ExifOrientation(const std::vector<uint8_t>& bytes);
// The picture turned and mirrored as EXIF orientation `orientation` asks (1: unchanged).
host::Image Orient(const host::Image& picture, int orientation);

}  // namespace corvanecli
