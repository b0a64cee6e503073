// Where the build put the plugin binaries under test.
#pragma once

namespace testsupport {
constexpr const char* kPluginPath = CORVANE_PLUGIN_PATH;
// The same plugin built so that its fourth shader program cannot compile.
constexpr const char* kFaultyPluginPath = CORVANE_FAULTY_PLUGIN_PATH;
}  // namespace testsupport
