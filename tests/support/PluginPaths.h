// Where the build put the plugin binaries under test.
#pragma once

namespace testsupport {
#if defined(_WIN32)
// Windows test programs sit beside the plugin DLLs and are given file names only: the folder is
// the program's own, found at run time, so the paths hold wherever the program runs (Wine too).
const char* PathBesideProgram(const char* fileName);
inline const char* const kPluginPath = PathBesideProgram(CORVANE_PLUGIN_PATH);
inline const char* const kFaultyPluginPath = PathBesideProgram(CORVANE_FAULTY_PLUGIN_PATH);
#else
constexpr const char* kPluginPath = CORVANE_PLUGIN_PATH;
// The same plugin built so that its fourth shader program cannot compile.
constexpr const char* kFaultyPluginPath = CORVANE_FAULTY_PLUGIN_PATH;
#endif
}  // namespace testsupport
