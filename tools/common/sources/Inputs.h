// Inputs as the command line names them: the built-in sample, standard input, a picture file,
// a clip, a numbered image sequence, or a folder of them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/Frame.h"
#include "tools/common/sources/Source.h"

namespace corvanecli {

// What an input named on the command line is, told once from its name and the file system: the
// rooms after the command line read this value rather than asking of the name again.
struct InputName {
    enum class Kind {
        Sample,         // "": the built-in sample
        StandardInput,  // "-"
        Folder,         // an existing folder: the pictures and clips in it
        Sequence,       // a numbered pattern such as frames/frame-%04d.png
        Picture,        // a still picture by its type (.png, .jpg, ...), read without ffmpeg
        Media,          // anything else: ffmpeg tells a clip from a picture
    };
    std::string path;  // as the command line gives it
    Kind kind = Kind::Sample;
};

InputName NameInput(const std::string& path);

struct OpenedInput {
    SourceInfo info;
    std::optional<host::Image> picture;  // a still picture: straight alpha, rows top-down
};

// Opens `input` (the built-in sample, a picture or clip on standard input, a file or a numbered
// sequence). Throws a run-time Failure when it cannot be read, or when it is a folder.
OpenedInput OpenInput(const InputName& input, Rational sequenceRate);

// The pictures and clips in a folder (not its sub-folders), sorted by name; hidden files are
// left out.
std::vector<InputName> MediaFilesIn(const std::string& folder);

}  // namespace corvanecli
