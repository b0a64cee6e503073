// libFuzzer target: the values a user types on corvane-render's command line, read as the tool
// reads them. The first byte picks the reader, the rest is the text: a size, a number of seconds,
// a whole number, a frame rate, a crop, a fit, a numbered frame pattern, or a whole command line
// (arguments separated by zero bytes). A value that is taken must be one the option allows and
// must say what the text says; one that is refused must be a usage failure with a message.
// Nothing here starts a process or opens a GL device.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/NoChildren.h"
#include "tools/common/sources/CropDetect.h"
#include "tools/common/placement/Placement.h"
#include "tools/common/sources/Source.h"
#include "tools/common/cli/Arguments.h"
#include "tools/common/system/Failure.h"
#include "tools/common/system/Files.h"
#include "tools/corvane-render/cli/Options.h"

namespace {

using namespace corvanecli;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "corvane_fuzz_command_line: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

void Require(bool holds, const std::string& text, const std::string& what) {
    if (!holds) Fail("'" + text + "': " + what);
}

// Runs a reader: true when it took the text, false when it refused it as a usage error should.
template <typename Read>
bool Takes(const std::string& text, Read read) {
    try {
        read();
        return true;
    } catch (const Failure& failure) {
        Require(failure.exitCode == kUsageFailure, text, "refused as if the run failed");
        Require(std::strlen(failure.what()) > 0, text, "refused without a message");
        return false;
    }
}

void ReadSize(const std::string& text) {
    Size size;
    if (!Takes(text, [&] { size = ParseSize(text, "--size"); })) return;
    Require(size.width >= 1 && size.width <= 65536 && size.height >= 1 && size.height <= 65536, text,
            "a size outside 1 to 65536: " + Describe(size));
    Size again;
    Require(Takes(Describe(size), [&] { again = ParseSize(Describe(size), "--size"); }) &&
                again.width == size.width && again.height == size.height,
            text, "does not read back from " + Describe(size));
}

void Seconds(const std::string& text) {
    double seconds = -1.0;
    if (!Takes(text, [&] { seconds = ParseNumber(text, "--time", 0.0, 1e6, " seconds"); })) return;
    Require(seconds >= 0.0 && seconds <= 1e6, text, "a time outside 0 to 1e6");
}

void WholeNumber(const std::string& text) {
    int64_t frames = 0;
    if (Takes(text, [&] { frames = ParseWholeNumber(text, "--frames", 1, 10'000'000); })) {
        Require(frames >= 1 && frames <= 10'000'000, text, "a frame count outside 1 to 10000000");
        Require(std::strtoll(text.c_str(), nullptr, 10) == frames, text, "a count other than the digits say");
    }
    int64_t crf = -1;
    if (Takes(text, [&] { crf = ParseWholeNumber(text, "--crf", 0, 63); }))
        Require(crf >= 0 && crf <= 63, text, "a quality outside 0 to 63");
}

void FrameRate(const std::string& text) {
    const Rational parsed = Rational::Parse(text);
    if (parsed.Valid()) {
        const Rational again = Rational::Parse(parsed.Text());
        Require(again.num == parsed.num && again.den == parsed.den, text, "a fraction that reads back otherwise");
    }
    Rational rate;
    if (!Takes(text, [&] { rate = ParseFrameRate(text, "--fps"); })) return;
    Require(rate.Valid(), text, "an invalid rate taken: " + rate.Text());
    Require(rate.Value() >= 0.0099999 && rate.Value() <= 1000.0, text, "a rate outside 0.01 to 1000: " + rate.Text());
}

void Crop(const std::string& text) {
    const std::optional<CropRect> crop = ParseCropRect(text);
    if (!crop) return;
    Require(crop->width > 0 && crop->height > 0 && crop->x >= 0 && crop->y >= 0, text, "a crop with a side below 1");
    // The four numbers are the ones written, not what is left of them after a conversion.
    const long long written[4] = {crop->width, crop->height, crop->x, crop->y};
    const char* at = text.c_str();
    for (long long number : written) {
        char* end = nullptr;
        Require(std::strtoll(at, &end, 10) == number, text, "a crop other than the text says");
        at = *end == ':' ? end + 1 : end;
    }
}

void ReadFit(const std::string& text) {
    Fit fit = Fit::Contain;
    if (Takes(text, [&] { fit = ParseFit(text); })) Require(text == FitName(fit), text, "a fit by another name");
}

// A numbered pattern names each number's file, and knows that name again as one of its own.
void Pattern(const std::string& text, int number) {
    if (!IsFramePattern(text)) return;
    const std::string name = FrameFileName(text, number);
    Require(PatternMakesName(text, NameOf(name)), text,
            "does not know its own file " + name + " for " + std::to_string(number));
}

// The whole command line as corvane-render reads it. The GL device is never asked for.
void CommandLine(const std::string& text) {
    std::vector<std::string> words = {"corvane-render"};
    for (size_t start = 0; start <= text.size() && words.size() < 24;) {
        const size_t end = std::min(text.find('\0', start), text.size());
        std::string word = text.substr(start, end - start);
        if (word.rfind("--dev", 0) != 0) words.push_back(std::move(word));
        start = end + 1;
    }
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::optional<Options> options;
    if (!Takes(text, [&] { options = ParseCommandLine(static_cast<int>(words.size()), argv.data()); }) || !options)
        return;
    Require(!options->size.Given() || (options->size.width <= 65536 && options->size.height <= 65536), text,
            "an output size beyond the limit");
    if (options->fps) Require(options->fps->Valid(), text, "an invalid --fps taken");
    if (options->frames) Require(*options->frames >= 1, text, "no frames taken");
    if (options->shard)
        Require(options->shard->index >= 0 && options->shard->index < options->shard->count, text, "a shard beyond N");
    if (options->crop) Require(options->crop->width > 0 && options->crop->height > 0, text, "an empty crop");
    if (options->time) Require(std::isfinite(*options->time) && *options->time >= 0, text, "a time before 0");
}

}  // namespace

// The command line asks for a GL device only with --device or CORVANE_DEVICE, which this target
// never gives, and `auto` asks EGL for its devices; these stand in for the real ones so that no GL
// library is linked. The renderer's words are taken as the real choice takes them, and `auto` is
// the CPU, as on a machine without a GPU.
namespace corvanecli {
int ChooseDevice(const std::string& choice, const std::string&) { Fail("the GL device " + choice + " was asked for"); }
RendererKind ChooseRenderer(const std::string& choice, const std::string& from, int device) {
    Require(device == -1, choice, "a GL device chosen");
    if (choice == "gl") return RendererKind::Gl;
    if (choice == "cpu") return RendererKind::Cpu;
    if (!choice.empty() && choice != "auto") {
        const std::string named = from.rfind("--", 0) == 0 ? from + " " + choice : from + "=" + choice;
        UsageError(named + " is not a renderer: use auto, gl or cpu");
    }
    return RendererKind::Cpu;
}
}  // namespace corvanecli

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    unsetenv("CORVANE_DEVICE");
    SetProgramName("corvane-render");
    // --help prints to standard output; the fuzzer reports on standard error.
    if (!std::freopen("/dev/null", "w", stdout)) Fail("cannot silence standard output");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    // Values other than the whole command line stop at a zero byte, as argv does.
    const std::string value = text.substr(0, text.find('\0'));
    switch (bytes[0] % 8) {
        case 0: ReadSize(value); break;
        case 1: Seconds(value); break;
        case 2: WholeNumber(value); break;
        case 3: FrameRate(value); break;
        case 4: Crop(value); break;
        case 5: ReadFit(value); break;
        case 6: {
            static const int kNumbers[] = {0, 1, 7, 10, 99, 1000, 12345, 9'999'999};
            Pattern(value, kNumbers[bytes[0] / 8 % 8]);
            break;
        }
        default: CommandLine(text); break;
    }
    return 0;
}
