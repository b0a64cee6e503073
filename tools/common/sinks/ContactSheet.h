// A grid of rendered tiles, each with a label under it, as one picture.
#pragma once

#include <string>
#include <vector>

#include "host/Frame.h"

namespace corvanecli {

struct SheetTile {
    std::string label;
    host::Image frame;  // as read back from GL: premultiplied, rows bottom-up
};

// The tiles in rows of `columns`, in order, each shown over a grey checkerboard so that
// transparent parts stay visible, with its label centred under it (on more lines when it is
// wider than the tile). All tiles must have the size of the first. A caption, when given, heads
// the sheet. Returns an opaque picture, rows top-down.
host::Image ComposeContactSheet(const std::vector<SheetTile>& tiles, int columns, const std::string& caption = "");

}  // namespace corvanecli
