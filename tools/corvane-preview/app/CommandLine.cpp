/*
 * Turns the argument vector into the PreviewOptions a preview run starts from. CLI11 writes free
 * texts and the stats flag straight into the struct, while values with a syntax of their own are
 * caught as text in local variables. After the parse those texts are converted in a fixed order,
 * and the first wrong one ends the function with a usage failure. An option left out leaves its
 * text empty, so its conversion is skipped and the struct keeps its default; only the settings and
 * the renderer are worked out on every run.
 */
#include "tools/corvane-preview/app/CommandLine.h"

#include <CLI/CLI.hpp>

#include "tools/common/system/Failure.h"
#include "tools/common/system/Files.h"

namespace corvanecli {

namespace {
// As nanoseconds this is 1e15, which fits the int64_t that LiveEffect::Render takes and stays
// below 2^53, so a double still holds whole nanoseconds.
constexpr double kLongestTime = 1e6;  // seconds of effect time
}  // namespace

std::optional<PreviewOptions> ParsePreviewCommandLine(int argc, char** argv) {
    PreviewOptions options;
    // CLI11 keeps references to these variables and fills them during the parse, so they must live
    // until ParseArguments has returned.
    std::string size, fit, time, fps, renderer;
    std::vector<std::string> sets, presets;

    CLI::App app{
        std::string("Shows the Corvane Backdrop effect live on a picture or clip in a window, loaded as a VJ host "
                    "loads it,\nwith every parameter to change by eye; saves the look as a preset and copies the "
                    "corvane-render\ncommand that renders it.\n") +
            kWhatDraws,
        ProgramName()};
    app.get_formatter()->column_width(28);
    app.add_option("-i,--input", options.input,
                   "A picture (PNG, JPEG), a clip (.mp4, .mov, .mkv, .webm, ...) or a numbered image sequence "
                   "(frames/f-%04d.png); another can be dropped on the window. Default: a built-in 960x540 sample")
        ->type_name("FILE");
    app.add_option("--size", size,
                   "Output size WxH. Default: 1920x1080 (16:9), or 1080x1920 (9:16) for a landscape input; the window "
                   "offers 16:9, 9:16, 1:1, 4:5 and the input's own size")
        ->type_name("WxH");
    // The default is only told here; it comes from PreviewOptions::fit, so a change there needs
    // this text changed too.
    app.add_option("--fit", fit,
                   "How the input is placed on the output before the effect: contain (default), cover, stretch or "
                   "none")
        ->type_name("contain|cover|stretch|none");
    app.add_option("--set", sets, "NAME=VALUE for a plugin parameter to start with, repeatable (as corvane-render)")
        ->type_name("NAME=VALUE");
    app.add_option("--preset", presets, "Start with the settings of a preset file (as corvane-render reads it)")
        ->type_name("FILE");
    app.add_option("--save-preset", options.savePreset,
                   "Where Save preset (Ctrl+S) writes. Default: NAME-preset.json after the input, in the current "
                   "folder")
        ->type_name("FILE");
    app.add_option("--screenshot", options.screenshot,
                   "Write the view (the output alone, at its size) as a PNG after the first frame, then exit")
        ->type_name("FILE");
    app.add_option("--time", time,
                   "Seconds of effect time to start at (default 0): a picture's moment, or a clip's frame")
        ->type_name("SECONDS");
    app.add_option("--fps", fps, "Frame rate of a numbered image sequence (default 30)")
        ->type_name("NUMBER");
    app.add_option("--renderer", renderer, RendererHelp(""))->type_name("auto|gl|cpu");
    app.add_flag("--stats", options.stats,
                 "When the window closes (or the screenshot is written), print the frames shown a second, the time "
                 "and CPU each stage took a frame, and what drew");
    app.add_option("--plugin", options.plugin,
                   "Plugin binary to load. Default: CorvaneBackdrop.so beside this program or in its "
                   "../lib/corvane-backdrop")
        ->type_name("FILE");
    app.footer(
        "Keys: Space play/pause; , and . a frame back and on; Home the first frame; Up and Down choose a\n"
        "parameter, Left and Right change it (Shift: in larger steps); B before/after; Ctrl+R reset to\n"
        "defaults; Ctrl+S save the preset; Ctrl+C copy the corvane-render command (also printed); Ctrl+Q quit.\n\n"
        "Exit status: 0 when the window is closed (or the screenshot written); 1 run-time failure (no\n"
        "display, unreadable input, plugin that does not load); 2 usage error.\n\n"
        "Examples:\n"
        "  corvane-preview -i portrait.mp4\n"
        "  corvane-preview -i photo.jpg --size 1080x1350 --preset look.json --save-preset look.json\n"
        "  corvane-preview -i photo.jpg --preset look.json --time 2.5 --screenshot view.png");

    // Returning before the checks below lets --help work beside a malformed --size or --time.
    if (!ParseArguments(app, argc, argv)) return std::nullopt;

    // The two vectors alone lose the order between the options: "--set A=1 --preset look.json
    // --set B=2" gives two sets and one preset, with no sign that the preset stood in the middle.
    // That is why the app is passed as well.
    options.settings = SettingsInOrder(app, sets, presets);
    // Only the bare "-" is refused here; a file of that name passes this check as "./-".
    if (options.input == "-") UsageError("the preview shows a file: name it with -i, standard input is not read");
    if (!size.empty()) options.size = ParseSize(size, "--size");
    if (!fit.empty()) options.fit = ParseFit(fit);
    // The field is optional, so "--time 0" remains distinct from no --time at all.
    if (!time.empty()) options.time = ParseNumber(time, "--time", 0.0, kLongestTime, " seconds");
    if (!fps.empty()) options.fps = ParseFrameRate(fps, "--fps");
    if (!options.screenshot.empty() && ExtensionOf(options.screenshot) != "png") {
        UsageError("--screenshot writes a PNG picture: name it like view.png, not " + options.screenshot);
    }
    // A name that is already a file passes, so one preset can be both read and written, as in the
    // second example of the help.
    if (!options.savePreset.empty() && IsFolder(options.savePreset)) {
        UsageError("--save-preset " + options.savePreset + " is a folder: name the preset file");
    }
    // Checked last: auto asks EGL for its devices.
    options.renderer = ChooseRendererFromCommandLine(renderer, host::kDefaultDevice);
    return options;
}

}  // namespace corvanecli
