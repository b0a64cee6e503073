// What an output named on the command line is, told once from its name and the file system: the
// rooms after the command line read this value rather than asking of the name again.
#pragma once

#include <optional>
#include <string>

#include "tools/common/sinks/VideoSink.h"

namespace corvanecli {

struct OutputName {
    enum class Kind {
        None,            // no output given
        StandardOutput,  // "-"
        Folder,          // an existing folder, or a name that ends in "/"
        Sequence,        // a numbered pattern such as frames/frame-%04d.png (of any type: see `png`)
        PngStill,        // NAME.png
        Video,           // .mp4, .mov, .webm, .mkv or .gif: see `video`
        Other,           // a name of no type the tools write
    };
    std::string path;  // as the command line gives it
    Kind kind = Kind::None;
    std::optional<VideoFormat> video;  // Video
    bool png = false;                  // Sequence: the pattern names PNG files
    bool exists = false;               // something is there under the name already

    // An output for several inputs: an existing folder, or a name that is nothing yet and no
    // file's (no type of output file, no numbered pattern), which is made.
    bool NamesAFolder() const { return kind == Kind::Folder || (kind == Kind::Other && !exists); }
    // Where the output writes files (not standard output, not nothing).
    bool WritesFiles() const { return kind != Kind::None && kind != Kind::StandardOutput; }
};

OutputName NameOutput(const std::string& path);

}  // namespace corvanecli
