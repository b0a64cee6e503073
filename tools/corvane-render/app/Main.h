// What a command line asks for: a render, several renders into a folder, a contact sheet, the
// parameter list or the versions.
#pragma once

#include "tools/corvane-render/cli/Options.h"

namespace corvanecli {

// Runs the command; returns the exit status. Throws a Failure for a run that stops as a whole.
int RunCommand(const Options& options);

}  // namespace corvanecli
