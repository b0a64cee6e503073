// corvane-render: renders pictures and clips through the Corvane Backdrop plugin binary, loaded
// through the headless host and driven through plugMain as a VJ host drives it.
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>

#include "tools/corvane-render/app/Main.h"
#include "tools/common/system/Failure.h"
#include "tools/common/system/Interrupt.h"

int main(int argc, char** argv) {
    using namespace corvanecli;
    SetProgramName("corvane-render");
    // Stop signals are taken by the main thread only (see Interrupt.h); a closed pipe shows as
    // a write error.
    BlockStopSignals();
    std::signal(SIGPIPE, SIG_IGN);
    try {
        const std::optional<Options> options = ParseCommandLine(argc, argv);
        if (!options) return 0;
        return RunCommand(*options);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "%s: error: %s\n", ProgramName(), failure.what());
        return failure.exitCode;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: error: out of memory\n", ProgramName());
        return kMachineFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: error: %s\n", ProgramName(), e.what());
        return kRunFailure;
    }
}
