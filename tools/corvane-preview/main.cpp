// corvane-preview: the Corvane Backdrop plugin binary live in a window, loaded through the
// headless host's layer and driven through plugMain as a VJ host drives it, with the controls a
// host shows; the look goes to corvane-render as a preset or a command line.
#include <csignal>
#include <cstdio>
#include <exception>

#include "tools/common/system/Failure.h"
#include "tools/common/system/Interrupt.h"
#include "tools/corvane-preview/app/Preview.h"

int main(int argc, char** argv) {
    using namespace corvanecli;
    SetProgramName("corvane-preview");
    // Stop signals are taken by the main thread only (see Interrupt.h): Ctrl-C at the terminal
    // stops the decoder, removes what was half written and ends the preview by the signal.
    BlockStopSignals();
    std::signal(SIGPIPE, SIG_IGN);
    try {
        const std::optional<PreviewOptions> options = ParsePreviewCommandLine(argc, argv);
        if (!options) return 0;
        return RunUntilStopped([&] { return RunPreview(*options); });
    } catch (const Failure& failure) {
        std::fprintf(stderr, "%s: error: %s\n", ProgramName(), failure.what());
        return failure.exitCode;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: error: %s\n", ProgramName(), e.what());
        return kRunFailure;
    }
}
