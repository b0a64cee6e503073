/*
 * Turns the command line and the environment into a checked Options, or stops at the first fault
 * with a usage error. Most values that need checking land first in local strings, where empty
 * means not given. Once CLI11 has parsed the arguments, these are converted one by one, and
 * options that contradict each other are refused. The device and the renderer are chosen after
 * those checks, and not at all for the two listings, so a plain typing mistake is reported without
 * touching the graphics system. When the parse step ends the run early, the caller gets nullopt,
 * which main turns into exit status 0.
 */
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "tools/corvane-render/cli/Options.h"
#include "tools/common/effect/Devices.h"
#include "tools/common/sources/CropDetect.h"
#include "tools/common/system/Failure.h"

namespace corvanecli {

namespace {

// At 30 frames a second this is some 92 hours of clip.
constexpr int64_t kMostFrames = 10'000'000;
// As nanoseconds this is 1e15, which leaves ample room in the int64_t that the pipeline keeps
// effect times in.
constexpr double kLongestTime = 1e6;  // seconds of effect time
// Seven digits long, the most that ParseShard reads: a larger limit needs the digit check there
// raised too.
constexpr int64_t kMostShards = 1'000'000;

// "I/N" with I from 0 to N - 1, as the tasks of a job array count.
Shard ParseShard(const std::string& text) {
    // Splits at the first slash. Without one, the index takes the whole text and the count is
    // empty, which the digit check refuses; in "1/2/3" the count would be "2/3", refused for its
    // slash.
    const size_t slash = text.find('/');
    const std::string index = text.substr(0, slash), count = slash == std::string::npos ? "" : text.substr(slash + 1);
    auto digits = [](const std::string& part) {
        // Digits alone rule out signs, spaces and fractions, which std::stoi would partly accept:
        // it reads "4x" as 4. Seven digits at most keep the value under 10,000,000, so std::stoi
        // cannot overflow an int.
        return !part.empty() && part.size() <= 7 && part.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(index) || !digits(count)) {
        UsageError("--shard needs I/N, share I (0 to N-1) of N, such as 0/4, not '" + text + "'");
    }
    // Relies on UsageError not returning: std::stoi throws its own exception on an empty part.
    const Shard shard{std::stoi(index), std::stoi(count)};
    // The count is checked before the index, so that "0/0" is refused for its N and the message
    // below never shows a range ending at -1.
    if (shard.count < 1 || shard.count > kMostShards) {
        UsageError("--shard " + text + ": N is out of range: give 1 to " + std::to_string(kMostShards));
    }
    // "3/4" is the last share of four; "4/4" ends here with the range 0 to 3.
    if (shard.index >= shard.count) {
        UsageError("--shard " + text + ": I counts from 0 to " + std::to_string(shard.count - 1) + " (N-1)");
    }
    return shard;
}


}  // namespace

// Works in a fixed order: declare the options, parse, convert the strings, check combinations,
// then look at devices and the environment. A new option that needs checking follows the same
// path, with a local string here and its conversion after ParseArguments.
std::optional<Options> ParseCommandLine(int argc, char** argv) {
    Options options;
    // Kept as text rather than bound to numbers or enums, so that the parsers below judge the
    // value and can name the option in their message.
    std::string size, textureSize, fit, crop, frames, fps, time, crf, hdr, deinterlace, shard, device, renderer;
    std::vector<std::string> sets, presets;

    // The app holds references to the locals above and to fields of options, and fills them during
    // ParseArguments. Until then they have only their initial values, so nothing may be read from
    // them earlier.
    CLI::App app{
        std::string("Renders pictures and clips through the Corvane Backdrop FFGL plugin, loaded as a VJ host loads "
                    "it:\neach frame is placed on a canvas of the output size and drawn untouched over its own "
                    "blurred backdrop.\n") +
            kWhatDraws,
        ProgramName()};
    // Width of the column with the option names in the help text; the descriptions start after it.
    app.get_formatter()->column_width(28);
    // Bound straight to the vector, so repeated -i options add up in the order given. An empty
    // vector is how the built-in sample is asked for.
    app.add_option("-i,--input", options.inputs,
                   "A picture (PNG, JPEG, BMP, TGA, WebP, TIFF, GIF, and other stills ffmpeg reads: AVIF, JPEG XL, "
                   "JPEG 2000, QOI, EXR, PPM, ...), a clip (.mp4, .mov, .mkv, .webm, ...), a numbered image sequence "
                   "(frames/f-%04d.png) or - for a picture or clip on standard input (a clip is kept in a temporary "
                   "file as large as itself while it renders). Repeat it, or name a folder, to render several inputs "
                   "into an output folder. Default: a built-in 960x540 sample")
        ->type_name("FILE");
    app.add_option("-o,--output", options.output,
                   "A .png still; with a clip or --frames: a video (.mp4, .mkv: H.264; .mov: ProRes 4444 with "
                   "alpha; .webm: VP9 with alpha; .gif) or a numbered PNG pattern (frames/f-%04d.png); a folder "
                   "for several inputs; - for standard output (a PNG still, or raw RGBA frames). Missing folders "
                   "are made. Never one of the inputs, nor inside an input folder")
        ->type_name("PATH");
    app.add_option("--size", size, "Output size WxH. Default: the input's size")->type_name("WxH");
    app.add_option("--fit", fit,
                   "How the input is placed on the output before the effect: contain (whole, centred; default), "
                   "cover, stretch or none (own pixel size, centred)")
        ->type_name("contain|cover|stretch|none");
    app.add_option("--crop", crop,
                   "Cut the input before placing it: W:H:X:Y in pixels from the top-left corner, within the "
                   "picture, or auto to cut the bars burned into it: edge rows and columns that are flat, near "
                   "black (or transparent) and the same in frames sampled across the whole clip")
        ->type_name("W:H:X:Y|auto");
    // The texts are only collected here; SettingsInOrder turns them into options.settings after
    // the parse.
    app.add_option("--set", sets,
                   "NAME=VALUE for a plugin parameter, repeatable, in the parameter's own terms: \"BG Blur=40\", "
                   "\"BG Scale Mode=Contain\", \"Auto Background=off\" (see --list-params)")
        ->type_name("NAME=VALUE");
    app.add_option("--preset", presets,
                   "Settings from a file: a JSON object {\"BG Blur\": 40, ...} or NAME=VALUE lines; --set after it "
                   "overrides it")
        ->type_name("FILE");
    app.add_option("--save-preset", options.savePreset, "Write this run's settings to a JSON preset file")
        ->type_name("FILE");
    app.add_option("--frames", frames,
                   "Number of frames: a clip made from a picture, or the first N frames of a clip")
        ->type_name("N");
    app.add_option("--fps", fps, "Frame rate of a clip made from a picture or of an image sequence (default 30)")
        ->type_name("NUMBER");
    app.add_option("--time", time,
                   "Seconds of animation at the first frame (default 0): a still shows the effect at this moment")
        ->type_name("SECONDS");
    app.add_option("--hdr", hdr,
                   "An HDR clip (PQ or HLG): tonemap (default: SDR BT.709, tone-mapped by the Mobius curve) or keep "
                   "(HDR end to end, 16-bit frames through the effect, out as 10-bit HEVC in .mp4/.mkv or ProRes in "
                   ".mov with the clip's HDR tags)")
        ->type_name("tonemap|keep");
    app.add_option("--deinterlace", deinterlace,
                   "auto (default: clips that say they are interlaced are deinterlaced, one frame per frame, by "
                   "ffmpeg's bwdif), on (every clip) or off")
        ->type_name("auto|on|off");
    app.add_option("--crf", crf,
                   "Quality of H.264 and HEVC (.mp4, .mkv: 0 best to 51, default 20) and VP9 (.webm: 0 to 63, "
                   "default 32); ProRes, GIF and PNG take none")
        ->type_name("N");
    // Bound directly to options, unlike --crf, because it stays a word; it is compared with the
    // list of speeds further down.
    app.add_option("--encoder-speed", options.encoderSpeed,
                   "H.264 encoder preset, ultrafast to veryslow (default medium)")
        ->type_name("SPEED");
    app.add_option("--format", options.format,
                   "Output type for inputs rendered into a folder: png, mp4, mov, webm, mkv or gif (default: png "
                   "for pictures, the clip's own container where it is one of these, else mp4)")
        ->type_name("png|mp4|mov|webm|mkv|gif");
    app.add_option("--contact-sheet", options.contactSheet,
                   "Write a PNG contact sheet: the main settings one at a time, each tile labelled with the "
                   "values it shows (--size sets the tile size; --set applies to every tile)")
        ->type_name("FILE");
    app.add_flag("--list-params", options.listParams,
                 "List the parameters: range, default, unit and choices; with --json for scripts");
    app.add_flag("--json", options.json, "With --list-params: print JSON");
    app.add_flag("--list-devices", options.listDevices,
                 "List the GL devices, one a line: number, render node (- for none), hardware or software, renderer");
    app.add_option("--device", device,
                   "The GL device to draw on: its number from --list-devices or its render node, such as "
                   "/dev/dri/renderD128 (also CORVANE_DEVICE in the environment). Default: a hardware device, "
                   "else the software renderer")
        ->type_name("N|NODE");
    app.add_option("--renderer", renderer, RendererHelp(" or --device names a device"))->type_name("auto|gl|cpu");
    app.add_flag("--stats", options.stats,
                 "After a clip, print the time each stage of the pipeline worked and the renderer");
    app.add_flag("--version", options.version,
                 "Print the tool's and the plugin's versions, the GL renderer and device, and what draws");
    // With 2/8 the task converts inputs 2, 10, 18 and so on of the sorted list. The tasks agree on
    // the split only if each of them sees the same inputs.
    app.add_option("--shard", shard,
                   "I/N: convert only share I (0 to N-1) of the inputs, as task I of a job array of N tasks: the "
                   "inputs (folders expanded) sorted by path, bytes compared, input k going to share k mod N")
        ->type_name("I/N");
    app.add_flag("--skip-existing", options.skipExisting,
                 "Leave every output that is already there untouched and convert the rest, as a task run again "
                 "after a stop does (files a killed run left half written are never taken for finished ones)");
    app.add_option("--report", options.report,
                   "Append one line of JSON to FILE.jsonl for each input as it finishes: input, output, status "
                   "(converted, skipped, failed), frames, seconds, renderer, error")
        ->type_name("FILE");
    app.add_option("--plugin", options.plugin,
                   "Plugin binary to load. Default: CorvaneBackdrop.so beside this program or in its "
                   "../lib/corvane-backdrop")
        ->type_name("FILE");
    app.add_option("--texture-size", textureSize,
                   "Upload each frame into a larger WxH texture, picture in its lower-left part, as some hosts do")
        ->type_name("WxH");
    // The exit statuses are promised to scripts here but returned by main: the status a Failure
    // carries, kMachineFailure when memory runs out, kRunFailure for other standard exceptions.
    // The text does not follow those constants by itself, so change both together.
    app.footer(
        "Every frame k of a clip shows the effect at k / fps seconds, however fast the machine is: the same\n"
        "command gives the same frames. Output files appear only when complete; a run that fails or is\n"
        "stopped leaves nothing behind and touches no existing file (with several inputs, the outputs\n"
        "already finished stay).\n\n"
        "A number outside a parameter's range is limited to it, with a warning.\n\n"
        "Exit status:\n"
        "  0    every input converted (with --skip-existing, or there already)\n"
        "  1    an input could not be converted (unreadable or broken, plugin or encoder failed): do not retry\n"
        "  2    usage error (unknown flag, bad size or number, unknown parameter or value, an output that\n"
        "       would replace an input: refused before anything is written)\n"
        "  75   this machine could not do the work (no GL, no ffmpeg, disk or memory full): retry elsewhere\n"
        "  130  (143) stopped by Ctrl-C (SIGTERM): the tool ends by that signal and removes what it made\n"
        "With several inputs, one that fails does not stop the others; a 75 stops the run at once.\n\n"
        "Examples:\n"
        "  corvane-render -i portrait.mp4 --size 1920x1080 -o landscape.mp4\n"
        "  corvane-render -i photo.jpg --size 1920x1080 -o out.png --set \"BG Blur=40\"\n"
        "  corvane-render --frames 90 --set Animation=on --set \"Anim Type=Ken Burns\" -o clip.mp4\n"
        "  corvane-render --frames 30 -o frames/frame-%04d.png\n"
        "  corvane-render -i clips/ -o converted/ --size 1920x1080\n"
        "  corvane-render -i clips/ -o converted/ --shard 2/8 --skip-existing --report shard-2.jsonl\n"
        "  corvane-render --contact-sheet sheet.png");

    // Everything below reads parsed values and so has to stay after this call.
    if (!ParseArguments(app, argc, argv)) return std::nullopt;

    // Two vectors alone do not tell how --set and --preset were mixed on the command line, yet a
    // --set after a preset has to override it. The parsed app goes along with them for that
    // reason.
    options.settings = SettingsInOrder(app, sets, presets);

    // An option that was not given leaves its field as Options initialised it; this holds for the
    // conversions that follow too.
    if (!size.empty()) options.size = ParseSize(size, "--size");
    if (!textureSize.empty()) options.textureSize = ParseSize(textureSize, "--texture-size");
    if (!fit.empty()) options.fit = ParseFit(fit);
    // "auto" sets the flag and leaves options.crop empty, while a rectangle does the reverse, so
    // the two are never both set.
    if (crop == "auto") {
        options.cropAuto = true;
    } else if (!crop.empty()) {
        // Only the form can be judged here, since the picture's size is not known yet.
        // 1440:1080:240:0 keeps the middle of a 1920x1080 picture: 240 columns cut on the left,
        // 1440 kept, 240 cut on the right.
        options.crop = ParseCropRect(crop);
        if (!options.crop) {
            UsageError("--crop needs W:H:X:Y in pixels (such as 1440:1080:240:0) or auto, not '" + crop + "'");
        }
    }
    // The minimum of 1 means that a frame count which is present is never zero, so later code may
    // test the optional alone.
    if (!frames.empty()) options.frames = ParseWholeNumber(frames, "--frames", 1, kMostFrames);
    if (!fps.empty()) options.fps = ParseFrameRate(fps, "--fps");
    if (!shard.empty()) options.shard = ParseShard(shard);
    // Zero is allowed and is still recorded as given, which the optional keeps apart from no
    // --time at all.
    if (!time.empty()) options.time = ParseNumber(time, "--time", 0.0, kLongestTime, " seconds");
    // "tonemap" needs no assignment because it is the default in Options; it is named below only
    // so that it is not refused. Case matters: "Keep" is an error.
    if (hdr == "keep") {
        options.hdr = HdrMode::Keep;
    } else if (!hdr.empty() && hdr != "tonemap") {
        UsageError("--hdr " + hdr + " is not a choice: use tonemap or keep");
    }
    // As with --hdr, the default word "auto" is accepted without setting anything.
    if (deinterlace == "on") {
        options.deinterlace = Deinterlace::On;
    } else if (deinterlace == "off") {
        options.deinterlace = Deinterlace::Off;
    } else if (!deinterlace.empty() && deinterlace != "auto") {
        UsageError("--deinterlace " + deinterlace + " is not a choice: use auto, on or off");
    }
    // 63 is the top of the VP9 scale, the wider of the two in the help. The output type plays no
    // part here, so 60 passes this check even for an .mp4, whose scale ends at 51.
    if (!crf.empty()) options.crf = static_cast<int>(ParseWholeNumber(crf, "--crf", 0, 63));
    // Refused rather than ignored, so that a script which forgot --list-params does not start a
    // render.
    if (options.json && !options.listParams) UsageError("--json goes with --list-params");
    if (!options.encoderSpeed.empty()) {
        static const char* const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                               "medium",    "slow",      "slower",   "veryslow"};
        // The array holds C strings but the value sought is a std::string, so the comparison is by
        // content and not by pointer. It is exact: "Medium" is refused.
        if (std::find(std::begin(kPresets), std::end(kPresets), options.encoderSpeed) == std::end(kPresets)) {
            UsageError("--encoder-speed " + options.encoderSpeed +
                       " is not a speed: use ultrafast, superfast, veryfast, faster, fast, medium, slow, slower or "
                       "veryslow");
        }
    }
    if (!options.format.empty()) {
        static const char* const kFormats[] = {"png", "mp4", "mov", "webm", "mkv", "gif"};
        // Takes the bare word: neither ".mp4" nor "MP4" is found in the list.
        if (std::find(std::begin(kFormats), std::end(kFormats), options.format) == std::end(kFormats)) {
            UsageError("--format " + options.format + " is not an output type: use png, mp4, mov, webm, mkv or gif");
        }
    }
    if (!options.contactSheet.empty()) {
        // From here on, options that make no sense beside a contact sheet are refused instead of
        // being dropped silently. --time and --set stay allowed, since the sheet uses them.
        if (!options.output.empty()) {
            UsageError("--contact-sheet writes the sheet alone: leave out -o and render the still in a run of its own");
        }
        if (options.frames) UsageError("--contact-sheet shows one moment: leave out --frames (--time picks it)");
        // These three work on a list of inputs and their outputs, while a contact sheet is a
        // single file.
        if (options.shard || options.skipExisting || !options.report.empty()) {
            UsageError("--shard, --skip-existing and --report are for renders, not --contact-sheet");
        }
    }
    // The device: the option wins over the environment; checked last (it asks EGL), and only
    // where something is drawn.
    if (!options.listDevices && !options.listParams) {
        // Reached by --version as well, because it prints the GL renderer and device. The two
        // listings skip the block, so a wrong CORVANE_DEVICE cannot stop someone from listing the
        // devices to find the right one.
        const char* fromEnvironment = std::getenv("CORVANE_DEVICE");
        if (!device.empty()) {
            options.device = ChooseDevice(device, "--device");
        } else if (fromEnvironment && *fromEnvironment) {
            options.device = ChooseDevice(fromEnvironment, "CORVANE_DEVICE");
        }
        // Has to follow the choice of device, which it takes as an argument; -1 there means that
        // no device was named.
        options.renderer = ChooseRendererFromCommandLine(renderer, options.device);
    }
    const char* framesFromEnvironment = std::getenv("CORVANE_FRAMES");
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    const std::string framesWay = framesFromEnvironment ? framesFromEnvironment : "";
    // Unset, empty and "auto" all leave rgbaFrames false. This check stands outside the device
    // block, so a wrong value is refused for the listings too.
    if (!framesWay.empty() && framesWay != "auto") {
        if (framesWay != "rgba") {
            UsageError("CORVANE_FRAMES=" + framesWay + " is not a way for frames to travel: auto or rgba");
        }
        options.rgbaFrames = true;
    }
    return options;
}

}  // namespace corvanecli
