// The preview: a window that shows the effect live on a picture or clip, with the controls.
#pragma once

#include "tools/corvane-preview/app/CommandLine.h"

namespace corvanecli {

// Runs the preview until its window is closed (or, with --screenshot, until the first frame is
// written); returns the exit status. Throws a Failure when it cannot start or run.
int RunPreview(const PreviewOptions& options);

}  // namespace corvanecli
