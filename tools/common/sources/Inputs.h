// Inputs as the command line names them: the built-in sample, standard input, a picture file,
// a clip, a numbered image sequence, or a folder of them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/Frame.h"
#include "tools/common/sources/Source.h"

namespace corvanecli {

struct OpenedInput {
    SourceInfo info;
    std::optional<host::Image> picture;  // a still picture: straight alpha, rows top-down
};

// Opens `input` ("" for the built-in sample, "-" for a picture on standard input). Throws a
// run-time Failure when it cannot be read.
OpenedInput OpenInput(const std::string& input, Rational sequenceRate);

// The pictures and clips in a folder (not its sub-folders), sorted by name; hidden files are
// left out.
std::vector<std::string> MediaFilesIn(const std::string& folder);

}  // namespace corvanecli
