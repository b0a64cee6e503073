// Values on the tools' command lines, checked the same way in every tool: sizes, numbers and the
// parser's complaints, each refused with a plain message that names the option (a usage Failure).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/effect/Devices.h"
#include "tools/common/effect/Presets.h"
#include "tools/common/sources/Source.h"

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace corvanecli {

struct Size {
    int width = 0;
    int height = 0;
    bool Given() const { return width > 0; }
};

std::string Describe(Size size);  // "1920x1080"

// "WxH" with whole numbers of at least 1, as given to `flag`.
Size ParseSize(const std::string& text, const std::string& flag);

// A finite number from `low` to `high`, with messages that say which of the two went wrong.
double ParseNumber(const std::string& text, const std::string& flag, double low, double high, const char* unit);

// A frame rate from 0.01 to 1000 frames per second, as a number (29.97) or a fraction (30000/1001).
Rational ParseFrameRate(const std::string& text, const std::string& flag);

// A whole number from `low` to `high`.
int64_t ParseWholeNumber(const std::string& text, const std::string& flag, int64_t low, int64_t high);

// The command-line parser's complaint in the words of the rest of the tool.
std::string PlainParseError(const CLI::App& app, const CLI::ParseError& error);

// Parses the command line: false after printing --help, a usage error for anything it does not take.
bool ParseArguments(CLI::App& app, int argc, char** argv);

// What draws the effect, in the words of every tool's help, page and description (here over two
// lines, as the help prints it).
constexpr const char* kWhatDraws =
    "Where there is no GPU, the CPU draws the effect (the tools' own renderer of the plugin's picture);\n"
    "where there is one, the plugin draws it through GL.";

// The help of --renderer; `autoAlso` names what else makes auto pick GL (the converter's --device).
std::string RendererHelp(const std::string& autoAlso);

// What draws the effect, chosen the same way by every tool: --renderer (`option`, empty when it is
// not given), else CORVANE_RENDERER in the environment, else auto; the words and what auto picks as
// ChooseRenderer says, `device` being the GL device the run was told to draw on
// (host::kDefaultDevice where none was named). A usage Failure for a word that names no renderer.
RendererKind ChooseRendererFromCommandLine(const std::string& option, int device);

// The values of --set and --preset in the order the command line gave them, so that a later one
// overrides an earlier one.
std::vector<SettingSource> SettingsInOrder(const CLI::App& app, const std::vector<std::string>& sets,
                                           const std::vector<std::string>& presets);

}  // namespace corvanecli
