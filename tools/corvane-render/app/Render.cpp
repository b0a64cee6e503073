#include "tools/corvane-render/app/Render.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "host/GLContext.h"
#include "host/HostGL.h"
#include "tools/common/cpu/CpuEffect.h"
#include "tools/common/effect/Devices.h"
#include "tools/common/sources/Inputs.h"
#include "tools/corvane-render/cli/ParameterListing.h"
#include "tools/common/sources/CropDetect.h"
#include "tools/common/pipeline/Progress.h"
#include "tools/common/sinks/ContactSheet.h"
#include "tools/common/sinks/VideoSink.h"
#include "tools/common/sinks/Yuv420.h"
#include "tools/common/sources/ClipSource.h"
#include "tools/common/system/Failure.h"
#include "tools/common/system/Files.h"

namespace corvanecli {

namespace {

constexpr Rational kDefaultRate{30, 1};
constexpr int kSheetColumns = 3;
constexpr Size kSheetTile{480, 270};

using Clock = std::chrono::steady_clock;

// The effect's GL context on the device asked for, and for the pipeline a second one that shares
// its objects, in which frames are uploaded on a thread of their own; none on a software device,
// where two contexts at work at once crash the driver (Pipeline.h).
struct GLSetup {
    std::unique_ptr<host::GLContext> effect;
    std::unique_ptr<host::GLContext> upload;
    std::string renderer;  // GL_RENDERER: what draws the frames
    int maxTexture = 0;
    int maxViewport[2] = {0, 0};

    GLSetup(bool withUpload, int device) {
        std::string error;
        host::ContextOptions options;
        options.device = device;
        effect = host::GLContext::Create(options, error);
        // A machine without GL (no driver, no device) fails every input alike: the machine's failure.
        if (!effect) MachineError("no OpenGL 4.1 core context: " + error);
        renderer = effect->Renderer();
        WarnIfSoftwareBesideHardware(effect->OnDevice(), renderer, device);
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
        glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
        if (withUpload && !effect->OnDevice().software) {
            host::ContextOptions shared;
            shared.shareWith = effect.get();
            upload = host::GLContext::Create(shared, error);
            if (!upload) MachineError("no second OpenGL context for uploads: " + error);
            upload->ReleaseCurrent();
            effect->MakeCurrent();
        }
    }

    void Check(Size output, Size texture, const std::string& what) const {
        const int maxWidth = std::min(maxTexture, maxViewport[0]), maxHeight = std::min(maxTexture, maxViewport[1]);
        if (output.width > maxWidth || output.height > maxHeight) {
            UsageError(what + " " + Describe(output) + " is beyond the GL limit of " + std::to_string(maxWidth) + "x" +
                       std::to_string(maxHeight));
        }
        if (texture.width > maxTexture || texture.height > maxTexture) {
            UsageError("--texture-size " + Describe(texture) + " is beyond the GL texture limit of " +
                       std::to_string(maxTexture));
        }
    }
};

OutputKind ChooseOutput(const OutputName& output) {
    using Kind = OutputName::Kind;
    switch (output.kind) {
        case Kind::None: UsageError("no output: give -o FILE (or --contact-sheet FILE, --list-params, --version)");
        case Kind::StandardOutput: return OutputKind::PngStdout;
        case Kind::Sequence:
            if (!output.png) {
                UsageError("numbered frames are written as PNG: name them like frame-%04d.png, not " +
                           NameOf(output.path));
            }
            return OutputKind::PngSequence;
        case Kind::Video: return OutputKind::Video;
        case Kind::PngStill: return OutputKind::PngStill;
        case Kind::Folder:
            UsageError(output.path + " is a folder: name an output file, or give several inputs (-i) to fill the folder");
        case Kind::Other: break;
    }
    UsageError("cannot tell what to write from the name " + output.path +
               ": use .png for a still, a numbered pattern such as frame-%04d.png, or .mp4, .mov, .webm, .mkv, .gif");
}

// "1920x1080" rounded to what a 4:2:0 codec takes: the nearest even size, rounding up.
Size EvenSize(Size size) { return {size.width + (size.width % 2), size.height + (size.height % 2)}; }

const host::ParameterDescription* Named(const EffectPlugin& plugin, const std::string& name) {
    for (const auto& parameter : plugin.Parameters()) {
        if (parameter.name == name) return &parameter;
    }
    return nullptr;
}

// Passes frames on to a sink and notes whether any of them is less than opaque anywhere.
class TransparencyWatch : public FrameSink {
public:
    explicit TransparencyWatch(std::unique_ptr<FrameSink> sink) : sink(std::move(sink)) {}
    void Write(const Pixels& frame) override {
        for (size_t i = 3; i < frame.bytes.size() && !sawTransparency; i += 4) sawTransparency = frame.bytes[i] != 255;
        sink->Write(frame);
    }
    void Finish() override { sink->Finish(); }
    std::string Where() const override { return sink->Where(); }
    double ExternalCpuSeconds() const override { return sink->ExternalCpuSeconds(); }
    bool SawTransparency() const { return sawTransparency; }

private:
    std::unique_ptr<FrameSink> sink;
    bool sawTransparency = false;
};

// What a clip goes through on its way in, decided once: HDR kept or tone-mapped, deinterlaced
// or not, and the notes the closing line gives of it.
struct Treatment {
    bool keepHdr = false;
    bool deinterlace = false;
    std::vector<std::string> notes;
    std::optional<std::string> toneMapped;  // the line that says an HDR clip becomes SDR
};

Treatment DecideTreatment(const SourceInfo& info, const Options& options, OutputKind kind, const OutputName& output) {
    Treatment treatment;
    const bool clip = info.isClip;
    const bool hdr = clip && info.range != DynamicRange::Sdr;
    const char* hdrName = info.range == DynamicRange::Pq ? "PQ" : "HLG";
    treatment.keepHdr = hdr && options.hdr == HdrMode::Keep;
    if (treatment.keepHdr) {
        if (kind != OutputKind::Video || !CarriesHdr(*output.video)) {
            UsageError("--hdr keep needs a video that carries HDR: write .mp4 or .mkv (HEVC, 10 bits) or .mov "
                       "(ProRes), not " + (output.kind == OutputName::Kind::StandardOutput ? std::string("standard output") : output.path));
        }
        if (info.hasAlpha) UsageError("--hdr keep takes clips without transparency; " + info.name + " has some");
        treatment.notes.push_back(std::string("kept HDR (") + hdrName + ")");
    } else if (hdr) {
        treatment.notes.push_back(std::string("tone-mapped from ") + hdrName);
        treatment.toneMapped = info.name + " is HDR (" + hdrName +
                               ", BT.2020): tone-mapped to SDR BT.709 by the Mobius curve; --hdr keep keeps it HDR";
    } else if (clip && options.hdr == HdrMode::Keep) {
        Warn("--hdr keep: " + info.name + " is not HDR; it stays as it is");
    }
    treatment.deinterlace = clip && (options.deinterlace == Deinterlace::On ||
                                     (options.deinterlace == Deinterlace::Auto && info.interlaced));
    if (treatment.deinterlace) treatment.notes.push_back("deinterlaced");
    if (clip && info.variableRate) {
        treatment.notes.push_back("variable frame rate resampled to " + info.frameRate.Text() + " fps");
    }
    return treatment;
}

// Where the frames come from: a clip decoded (and placed) by ffmpeg, or a picture placed once
// (and made into planes once, where the frames are planes).
std::unique_ptr<FrameSource> MakeSource(OpenedInput& input, const DecodeSettings& decode, int64_t frames) {
    const SourceInfo& info = input.info;
    if (info.isClip) return std::make_unique<ClipSource>(info, decode);
    host::Image placedPicture;
    Placer::Scratch scratch;
    Placer(info.width, info.height, decode.placement).PlacePicture(*input.picture, placedPicture, scratch);
    Pixels placed;
    placed.width = placedPicture.width;
    placed.height = placedPicture.height;
    if (decode.planes) {
        placed.layout = decode.planes->Layout();
        PackPlanes(placedPicture.rgba.data(), placed.width, placed.height, *decode.planes, placed.bytes);
    } else {
        placed.bytes.swap(placedPicture.rgba);
    }
    return std::make_unique<PictureSource>(std::move(placed), info, frames);
}

// How a video is encoded, when the output is one.
std::optional<VideoSettings> VideoSettingsFor(OutputKind kind, const OutputName& output, const SourceInfo& info,
                                              const Options& options, Size size, Rational rate, bool keepHdr) {
    if (kind != OutputKind::Video) return std::nullopt;
    const bool clip = info.isClip;
    VideoSettings video;
    video.format = *output.video;
    video.width = size.width;
    video.height = size.height;
    video.frameRate = rate;
    video.fullRange = clip && info.colour.fullRange;
    video.hdr = keepHdr ? info.range : DynamicRange::Sdr;
    video.crf = options.crf.value_or(-1);
    video.encoderSpeed = options.encoderSpeed;
    video.audioFrom = clip ? &info : nullptr;
    video.cutAudioToVideo = clip && options.frames.has_value();
    // H.264 takes its frames as 4:2:0 planes, a third of the bytes of RGBA.
    video.yuv420Frames = CanTakeYuv420Frames(video);
    return video;
}

// Whether the frames stay in the encoder's own format from decoder to encoder, decided once:
// where the CPU renderer draws an opaque 8-bit SDR picture for an encoder that takes 4:2:0 planes,
// and nothing asks for RGBA (a texture size for the GL, CORVANE_FRAMES=rgba). Alpha, HDR kept,
// GIF, PNG, ProRes, VP9 (which keeps the backdrop's transparency) and the GL take RGBA.
std::optional<PlaneFormat> ChoosePlanes(bool onCpu, const std::optional<VideoSettings>& video, const SourceInfo& info,
                                        const Placement& placement, const Options& options) {
    if (!onCpu || !video || !video->yuv420Frames || info.hasAlpha) return std::nullopt;
    if (options.rgbaFrames || options.textureSize.Given()) return std::nullopt;
    if (placement.area.width <= 0 || placement.area.height <= 0) return std::nullopt;
    // A picture is made into planes here, once: 4:4:4 keeps all its colour for the backdrop.
    return PlaneFormat{Yuv420Coding(*video), info.isClip && placement.OnChromaGrid()};
}

// Where the frames go.
std::unique_ptr<FrameSink> MakeSink(OutputKind kind, const OutputName& output, const SourceInfo& info,
                                    const std::optional<VideoSettings>& video) {
    switch (kind) {
        case OutputKind::PngStill:
        case OutputKind::PngStdout: return MakePngStillSink(output.path);
        case OutputKind::PngSequence: return MakePngSequenceSink(output.path);
        case OutputKind::RawFrames: return MakeRawFrameSink();
        case OutputKind::Video: break;
    }
    if (info.isClip && !info.audio.empty() && video->format.container == "gif") {
        Warn("the sound of " + info.name + " is left out: a GIF has none");
    }
    return MakeVideoSink(output.path, *video);
}

// What drew the frames, for the closing line and the report: the GL renderer, or the CPU
// renderer with the frames' format, e.g. "cpu (AVX2, 2 threads, yuv420p)".
std::string DrawnBy(const std::string& renderer, bool onCpu, const std::optional<PlaneFormat>& planes, bool deep) {
    if (!onCpu || renderer.empty() || renderer.back() != ')') return renderer;
    const char* frames = planes ? "yuv420p" : deep ? "rgba64" : "rgba";
    return renderer.substr(0, renderer.size() - 1) + ", " + frames + ")";
}

void PrintStats(const StageTimes& times, const std::string& renderer, const std::optional<PlaneFormat>& planes) {
    struct Stage {
        const char* name;
        const StageTime& time;
    };
    const Stage stages[] = {{"decode", times.decode},
                            {"upload", times.upload},
                            {"effect", times.effect},
                            {"read-back", times.readBack},
                            {"encode", times.encode}};
    std::string line = "stages:";
    const Stage* slowest = &stages[0];
    auto busiest = [](const StageTime& t) { return std::max(t.seconds, t.externalCpu); };
    for (const Stage& stage : stages) {
        char text[128];
        if (stage.time.externalCpu > 0.0) {
            std::snprintf(text, sizeof text, " %s %.2f s (CPU %.2f s + ffmpeg %.2f s),", stage.name, stage.time.seconds,
                          stage.time.cpu, stage.time.externalCpu);
        } else {
            std::snprintf(text, sizeof text, " %s %.2f s (CPU %.2f s),", stage.name, stage.time.seconds, stage.time.cpu);
        }
        line += text;
        if (&stage.time == &times.effect) {
            line.insert(line.size() - 1, " on " + ShortRendererName(renderer) + (planes ? " in yuv420p" : ""));
        }
        if (busiest(stage.time) > busiest(slowest->time)) slowest = &stage;
    }
    line.back() = ';';
    char total[96];
    std::snprintf(total, sizeof total, " slowest: %s; CPU %.2f s in %.2f s, %.2f cores busy", slowest->name, times.cpu,
                  times.wall, times.wall > 0.0 ? times.cpu / times.wall : 0.0);
    Note(line + total);
}

}  // namespace

RenderResult Render(const RenderRequest& request, const Options& options, EffectPlugin& plugin,
                    const std::vector<ParameterSetting>& settings, ProgressBoard& progress) {
    const auto start = Clock::now();
    // No output replaces an input: the command as a whole was checked before anything started.
    OutputKind kind = ChooseOutput(request.output);

    OpenedInput input = OpenInput(request.input, options.fps.value_or(kDefaultRate));
    const SourceInfo& info = input.info;
    const bool clip = info.isClip;
    if (clip && options.fps && request.input.kind != InputName::Kind::Sequence) {
        UsageError("--fps is for clips made from a picture or from numbered images; " + info.name +
                   " keeps its own frame rate");
    }
    const bool manyFrames = clip || options.frames;
    if (kind == OutputKind::PngStdout && manyFrames) kind = OutputKind::RawFrames;
    if (kind == OutputKind::PngStill && manyFrames) {
        if (request.output.path.find('%') != std::string::npos) {
            UsageError(request.output.path + " is not a numbered name: it takes one %d (or %04d and the like), such as "
                       "frame-%04d.png");
        }
        if (clip) {
            UsageError(info.name + " is a clip: write it to a video (.mp4, .mov, .webm, .mkv, .gif) or to numbered "
                       "PNGs such as frames/frame-%04d.png");
        }
        UsageError("--frames makes a clip: write it to a video (.mp4, .mov, .webm, .mkv, .gif) or to numbered PNGs "
                   "such as frames/frame-%04d.png, not " + request.output.path);
    }
    if ((kind == OutputKind::Video || kind == OutputKind::PngSequence) && !manyFrames) {
        UsageError(info.name + " is a picture: give --frames N to make a clip of it, or write a .png still");
    }

    const std::optional<VideoFormat>& format = request.output.video;
    Treatment treatment = DecideTreatment(info, options, kind, request.output);
    std::vector<std::string>& notes = treatment.notes;
    const bool keepHdr = treatment.keepHdr;

    // The part of the frame that is placed.
    CropRect crop;
    if (options.crop) {
        crop = CheckCropInFrame(*options.crop, info.width, info.height, info.name);
    } else if (options.cropAuto) {
        const DetectedBars bars = clip ? DetectClipBars(info) : DetectPictureBars(*input.picture);
        crop = bars.picture;
        notes.push_back(bars.text);
    }

    const Size displaySize{info.displayWidth, info.displayHeight};
    const Size outputSize = options.size.Given() ? options.size : displaySize;
    if (kind == OutputKind::Video && format->evenSize && (outputSize.width % 2 || outputSize.height % 2)) {
        const std::string nearest = Describe(EvenSize(outputSize));
        if (options.size.Given()) {
            UsageError("--size " + Describe(outputSize) + " does not fit " + format->description +
                       ", which needs even sizes: the nearest that works is " + nearest);
        }
        UsageError(info.name + " is " + Describe(outputSize) + " and " + format->description +
                   " needs even sizes: give --size " + nearest);
    }
    Size textureSize = outputSize;
    if (options.textureSize.Given()) {
        if (options.textureSize.width < outputSize.width || options.textureSize.height < outputSize.height) {
            UsageError("--texture-size " + Describe(options.textureSize) + " is smaller than the output (" +
                       Describe(outputSize) + ")");
        }
        textureSize = options.textureSize;
    }

    // The effect drawn through the plugin in GL, or by the CPU renderer (no GL at all).
    std::optional<GLSetup> gl;
    std::unique_ptr<EffectInstance> effect;
    std::unique_ptr<CpuEffect> cpuEffect;
    std::string renderer;
    if (options.renderer == RendererKind::Cpu) {
        cpuEffect = std::make_unique<CpuEffect>(settings);
        renderer = cpuEffect->Name();
    } else {
        gl.emplace(true, options.device);
        gl->Check(outputSize, textureSize, options.size.Given() ? "--size" : "the output size");
        if (input.picture && (input.picture->width > gl->maxTexture || input.picture->height > gl->maxTexture)) {
            RunError(info.name + " is " + std::to_string(input.picture->width) + "x" +
                     std::to_string(input.picture->height) + ", larger than the GL texture limit of " +
                     std::to_string(gl->maxTexture));
        }
        effect = plugin.Instantiate(outputSize.width, outputSize.height, settings);
        renderer = gl->renderer;
    }

    // Frames, their rate and where they land.
    const Rational rate = clip ? info.frameRate : options.fps.value_or(kDefaultRate);
    int64_t frames = clip ? info.estimatedFrames : options.frames.value_or(1);
    if (clip && options.frames && (frames < 0 || *options.frames < frames)) frames = *options.frames;
    const Placement placement = PlaceOnCanvas(info.width, info.height, crop, options.fit, outputSize.width,
                                              outputSize.height, info.displayWidth, info.displayHeight);
    DecodeSettings decode;
    decode.placement = placement;
    decode.keepHdr = keepHdr;
    decode.deinterlace = treatment.deinterlace;
    decode.maxFrames = options.frames ? *options.frames : -1;
    const std::optional<VideoSettings> video =
        VideoSettingsFor(kind, request.output, info, options, outputSize, rate, keepHdr);
    decode.planes = ChoosePlanes(cpuEffect != nullptr, video, info, placement, options);
    std::unique_ptr<FrameSource> source = MakeSource(input, decode, frames);

    // 4:2:0 frames for the encoder: packed by the GL where a GPU draws; else by the sink from RGBA
    // frames (a software GL's passes cost more), or drawn so by the CPU renderer.
    std::optional<YuvCoding> packYuv;
    const bool software = !gl || gl->effect->OnDevice().software;
    if (video && video->yuv420Frames && !software && YuvPacker::Fits(video->width, video->height)) {
        packYuv = Yuv420Coding(*video);
    }
    std::unique_ptr<FrameSink> sink = MakeSink(kind, request.output, info, video);
    renderer = DrawnBy(renderer, cpuEffect != nullptr, decode.planes, keepHdr);

    // GIF frames go to the encoder over black (opaque formats get the premultiplied colours):
    // whatever the render leaves see-through is flattened, which the user is told of.
    TransparencyWatch* watch = nullptr;
    if (kind == OutputKind::Video && format->container == "gif") {
        auto watched = std::make_unique<TransparencyWatch>(std::move(sink));
        watch = watched.get();
        sink = std::move(watched);
    }

    PipelineJob job;
    job.source = source.get();
    job.effect = effect.get();
    job.cpuEffect = cpuEffect.get();
    job.sink = sink.get();
    job.uploadContext = gl ? gl->upload.get() : nullptr;
    job.area = placement.area;
    job.outputWidth = outputSize.width;
    job.outputHeight = outputSize.height;
    job.textureWidth = textureSize.width;
    job.textureHeight = textureSize.height;
    job.deep = keepHdr;
    job.packYuv = packYuv;
    job.planes = decode.planes;
    job.frameRate = rate;
    job.startNs = static_cast<int64_t>(std::llround(options.time.value_or(0.0) * 1e9));

    if (treatment.toneMapped) Note(*treatment.toneMapped);
    Pipeline pipeline;
    progress.Begin([&pipeline] { return pipeline.FramesDone(); }, manyFrames ? frames : -1);
    struct EndLine {
        ProgressBoard& progress;
        ~EndLine() { progress.End(); }
    } endLine{progress};
    const StageTimes times = pipeline.Run(job);
    progress.End();
    if (watch && watch->SawTransparency()) {
        Warn("GIF's single-bit transparency cannot hold the see-through backdrop: " + request.output.path +
             " shows it flattened over black (.mov and .webm keep it)");
    }

    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (sink->Where() != "standard output") {
        std::printf("%s\n", sink->Where().c_str());
        std::fflush(stdout);
    }
    std::string summary = SummaryText(pipeline.FramesDone(), seconds) + " on " + renderer;
    if (kind != OutputKind::RawFrames && kind != OutputKind::PngStdout) summary += ": " + sink->Where();
    if (!notes.empty()) {
        std::string joined;
        for (const std::string& note : notes) joined += (joined.empty() ? "" : ", ") + note;
        summary += " (" + joined + ")";
    }
    Note(summary);
    if (options.stats) PrintStats(times, renderer, decode.planes);
    return {pipeline.FramesDone(), renderer};
}

void RenderContactSheet(const InputName& inputName, const OutputName& sheet, const Options& options,
                        EffectPlugin& plugin, const std::vector<ParameterSetting>& settings) {
    const auto start = Clock::now();
    const std::string& sheetPath = sheet.path;
    const bool toStandardOutput = sheet.kind == OutputName::Kind::StandardOutput;
    // One picture, whatever its name: a pattern's "%d" stays in the name.
    if (!toStandardOutput && sheet.kind != OutputName::Kind::PngStill && !sheet.png) {
        UsageError("the contact sheet is a PNG picture: name it like sheet.png, not " + sheetPath);
    }
    OpenedInput input = OpenInput(inputName, options.fps.value_or(kDefaultRate));
    const host::Image picture = input.picture ? std::move(*input.picture) : FirstFrame(input.info);
    std::string cropNote;
    CropRect crop;
    if (options.crop) {
        crop = CheckCropInFrame(*options.crop, picture.width, picture.height, input.info.name);
    } else if (options.cropAuto) {
        const DetectedBars bars = DetectPictureBars(picture);
        crop = bars.picture;
        cropNote = " (" + bars.text + ")";
    }
    const Size tile = options.size.Given() ? options.size : kSheetTile;

    // The user's settings (or the defaults) and one change at a time. Each label states the
    // values its tile was rendered with for every parameter it changes, as the instance holds them
    // (the Animation switch is implied by the motion named); the unchanged tile states the fit
    // and the blur.
    struct Variation {
        std::vector<std::string> settings;
        const char* note;
    };
    const std::vector<Variation> variations = {
        {{"BG Opacity=0"}, ": picture alone"},
        {{}, ""},
        {{"BG Scale Mode=Stretch"}, ""},
        {{"BG Scale Mode=Contain"}, ""},
        {{"Auto Background=off"}, ""},
        {{"BG Blur=0"}, ""},
        {{"BG Blur=100"}, ""},
        {{"BG X=50"}, ""},
        {{"BG Y=-60"}, ""},
        {{"BG Scale=200"}, ""},
        // Sway held still (speed 0) at its start: the backdrop turned by 20 degrees.
        {{"Animation=on", "Anim Type=Sway", "Anim Speed=0", "Anim Amount=100", "BG Blur=30"}, ""},
        {{"BG Opacity=50"}, ""},
    };
    const std::vector<std::string> unchangedShown = {"BG Scale Mode", "BG Blur"};

    const bool onCpu = options.renderer == RendererKind::Cpu;
    std::optional<GLSetup> gl;
    if (!onCpu) {
        gl.emplace(false, options.device);
        gl->Check(tile, tile, "the tile size");
    }
    const Placer placer(picture.width, picture.height, crop, options.fit, tile.width, tile.height,
                        input.info.displayWidth, input.info.displayHeight);
    host::Image canvas;
    placer.Place(picture, canvas);
    std::optional<host::Texture> texture;
    std::optional<host::RenderTarget> target;
    if (!onCpu) {
        texture.emplace(canvas);
        target.emplace(tile.width, tile.height);
    }
    std::string renderer = gl ? gl->renderer : "";
    const int64_t timeNs = static_cast<int64_t>(std::llround(options.time.value_or(0.0) * 1e9));

    // The sheet's temporary file is made before the tiles are rendered: a folder that cannot take
    // it fails the run before the work, and a stop meanwhile removes it with the rest.
    std::optional<PendingFile> file;
    if (!toStandardOutput) file.emplace(sheetPath);
    std::vector<SheetTile> tiles;
    std::string caption;
    for (const Variation& variation : variations) {
        std::vector<ParameterSetting> tileSettings = settings;
        const std::vector<ParameterSetting> changes = plugin.Resolve(variation.settings);
        tileSettings.insert(tileSettings.end(), changes.begin(), changes.end());
        // The values each tile was rendered with, as the effect holds them.
        std::function<float(uint32_t)> value;
        std::unique_ptr<EffectInstance> instance;
        std::unique_ptr<CpuEffect> cpuEffect;
        host::Image drawn(tile.width, tile.height);
        if (onCpu) {
            cpuEffect = std::make_unique<CpuEffect>(tileSettings);
            cpuEffect->Render({canvas.rgba.data(), canvas.width, canvas.height, CpuTexels::Rgba8},
                              {drawn.rgba.data(), drawn.width, drawn.height, CpuTexels::Rgba8}, timeNs);
            renderer = cpuEffect->Name();
            value = [&](uint32_t index) { return cpuEffect->Value(index); };
        } else {
            instance = plugin.Instantiate(tile.width, tile.height, tileSettings);
            instance->Render(texture->Describe(), *target, timeNs);
            drawn = target->Read();
            value = [&](uint32_t index) { return instance->Value(index); };
        }
        std::vector<std::string> shown;
        for (const ParameterSetting& change : changes) {
            if (change.name != "Animation") shown.push_back(change.name);
        }
        if (variation.settings.empty()) shown = unchangedShown;
        std::string label;
        for (const std::string& name : shown) {
            const host::ParameterDescription* parameter = Named(plugin, name);
            if (!parameter) continue;
            label += (label.empty() ? "" : ", ") + name + "=" + ValueText(*parameter, value(parameter->index));
        }
        tiles.push_back({label + variation.note, std::move(drawn)});
        // What the unchanged tile holds apart from the defaults (the user's settings, and what
        // the effect chose in answer to them) holds for every tile but where a label says
        // otherwise; it heads the sheet.
        if (variation.settings.empty()) {
            std::string values;
            for (const host::ParameterDescription& parameter : plugin.Parameters()) {
                if (IsHostOnly(parameter) || parameter.defaultText) continue;
                const float held = value(parameter.index);
                if (held == parameter.defaultValue) continue;
                values += (values.empty() ? "" : ", ") + parameter.name + "=" + ValueText(parameter, held);
            }
            if (!values.empty()) caption = "All tiles: " + values + ", unless their label says otherwise";
        }
    }
    const std::vector<uint8_t> png = EncodePng(ComposeContactSheet(tiles, kSheetColumns, caption), true);
    if (toStandardOutput) {
        WriteAll(1, png.data(), png.size(), "standard output");
        Note(SummaryText(static_cast<int64_t>(tiles.size()), std::chrono::duration<double>(Clock::now() - start).count()) +
             " on " + renderer + cropNote);
        return;
    }
    WriteFileBytes(file->TemporaryPath(), png, sheetPath);
    file->Commit();
    std::printf("%s\n", sheetPath.c_str());
    std::fflush(stdout);
    Note(SummaryText(static_cast<int64_t>(tiles.size()), std::chrono::duration<double>(Clock::now() - start).count()) +
         " on " + renderer + ": " + sheetPath + cropNote);
}

OutputName OutputInFolder(const InputName& input, const std::string& folder, const std::string& format,
                          bool inputIsClip) {
    const std::string stem = StemOf(input.path);
    std::string extension = format;
    if (extension.empty()) {
        const std::string own = ExtensionOf(input.path);
        extension = !inputIsClip ? "png" : (VideoFormatFor(input.path) ? own : "mp4");
    }
    std::string base = folder;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (!inputIsClip) extension = "png";  // --format is for clips
    if (inputIsClip && extension == "png") return NameOutput(base + "/" + stem + "-%04d.png");
    return NameOutput(base + "/" + stem + "." + extension);
}

}  // namespace corvanecli
