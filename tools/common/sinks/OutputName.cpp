/*
 * Sorts an output path into one kind by the first test that matches, so the order of the tests
 * matters.
 */
#include "tools/common/sinks/OutputName.h"

#include "tools/common/system/Files.h"

namespace corvanecli {

OutputName NameOutput(const std::string& path) {
    using Kind = OutputName::Kind;
    OutputName name;
    name.path = path;
    // Leaving here keeps Kind::None and means path.back() below has a character to read.
    if (path.empty()) return name;
    if (path == "-") {
        name.kind = Kind::StandardOutput;
        return name;
    }
    name.exists = Exists(path);
    const std::string extension = ExtensionOf(path);
    // Folders come first: an existing folder called clip.mp4 is a Folder, not a Video.
    if (IsFolder(path) || path.back() == '/') {
        name.kind = Kind::Folder;
    } else if (IsFramePattern(path)) {
        name.kind = Kind::Sequence;
        name.png = extension == "png";
    } else if ((name.video = VideoFormatFor(path))) {
        name.kind = Kind::Video;
    } else if (extension == "png") {
        name.kind = Kind::PngStill;
    } else {
        name.kind = Kind::Other;
    }
    return name;
}

}  // namespace corvanecli
