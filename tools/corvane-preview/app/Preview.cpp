/*
 * Opens one input, plays it through a live instance of the effect and shows the result in a window
 * beside its controls. A pass of the loop takes events, keys and the panel's requests, applies
 * them through one function, then fetches the frame the clock stands at, renders it if something
 * it depends on changed, and draws it. The clock is an origin frame plus the time since it was
 * last started, so pausing, seeking and stepping just rewrite those two. With a screenshot path
 * the loop makes a single pass and the effect's output is written to a file.
 */
#include "tools/corvane-preview/app/Preview.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <set>

#include "host/HostGL.h"
#include "tools/common/effect/Effect.h"
#include "tools/common/effect/Presets.h"
#include "tools/common/sinks/Sink.h"
#include "tools/common/sources/Inputs.h"
#include "tools/common/system/Failure.h"
#include "tools/common/system/Files.h"
#include "tools/corvane-preview/app/LiveEffect.h"
#include "tools/corvane-preview/app/Playback.h"
#include "tools/corvane-preview/app/RenderCommand.h"
#include "tools/corvane-preview/ui/Controls.h"
#include "tools/corvane-preview/ui/View.h"
#include "tools/corvane-preview/window/Window.h"

namespace corvanecli {

namespace {

constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 760;
constexpr Rational kDefaultSequenceRate{30, 1};
constexpr double kIdleWaitSeconds = 0.25;     // between frames when nothing moves
constexpr double kEffectChangeShown = 2.5;    // seconds a change the effect made stays marked

using Clock = std::chrono::steady_clock;

// The sum over the process's threads, so it can grow faster than the clock on the wall: two
// threads busy for 10 ms add 20 ms.
double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// Where a stage's time went, for --stats: seconds on the clock, and CPU seconds of the whole
// process meanwhile (the renderer's and the GL driver's threads included, the decoder's process
// not).
struct StageTime {
    double seconds = 0, cpu = 0;
};

// Starts when it is constructed and does not stop on AddTo, which adds the whole time since then.
// Adding one timer twice would count its first stretch twice, so a new one is made for each
// stretch measured.
class StageTimer {
public:
    void AddTo(StageTime& stage) const {
        stage.seconds += std::chrono::duration<double>(Clock::now() - wall).count();
        stage.cpu += ProcessCpuSeconds() - cpu;
    }

private:
    Clock::time_point wall = Clock::now();
    double cpu = ProcessCpuSeconds();
};

// DefaultSize takes entries 0 and 1 by their index, so these two have to stay first and in this
// order.
const std::vector<SizeChoice> kSizePresets = {
    {"16:9", {1920, 1080}}, {"9:16", {1080, 1920}}, {"1:1", {1080, 1080}}, {"4:5", {1080, 1350}}};

bool SameSize(Size a, Size b) { return a.width == b.width && a.height == b.height; }

// 16:9 for a portrait or square input, 9:16 for a landscape one: the other shape is what the
// backdrop is for.
Size DefaultSize(const SourceInfo& info) {
    // The shape as displayed decides, not as stored: a clip stored as 1920x1080 that is turned to
    // show as 1080x1920 counts as portrait and gets the 1920x1080 output.
    return info.displayWidth > info.displayHeight ? kSizePresets[1].size : kSizePresets[0].size;
}

std::string InputFacts(const SourceInfo& info, const Playback& playback) {
    // As it is shown: square pixels, turned upright.
    std::string facts = Describe({info.displayWidth, info.displayHeight});
    if (!info.isClip) return facts + " picture";
    facts += ", " + info.frameRate.Text() + " fps";
    // A clip that does not tell its length counts as INT64_MAX / 4 frames until its end is read.
    // That is above this limit, so no number is given until the real one is known.
    if (playback.FrameCount() < INT64_MAX / 8) facts += ", " + std::to_string(playback.FrameCount()) + " frames";
    if (info.sequence) facts += ", numbered pictures";
    return facts;
}

// Keeps references to the options and the plugin, not copies, so both have to outlive it.
class Preview {
public:
    // The order of the steps matters: the output size is settled first because the title and the
    // limit check read it, the window comes before whatever uses its GL context, and the playback
    // needs the final size and fit to place its frames.
    Preview(const PreviewOptions& options, EffectPlugin& plugin, std::vector<ParameterSetting> settings,
            OpenedInput input)
        : options(options), plugin(plugin), inputPath(options.input), sequence(input.info.sequence) {
        // A copy, because `input` is moved into the playback further down while these facts are
        // still needed after that.
        const SourceInfo info = input.info;
        size = options.size.Given() ? options.size : DefaultSize(info);
        fit = options.fit;
        // A screenshot is taken with the clock standing still, so that it shows the moment asked
        // for and not one that start-up time has moved on to.
        playing = options.screenshot.empty();
        // The start time means a moment of the effect for a picture but a position in the input
        // for a clip. With 1.5 s a picture begins at frame 0 with 1,500,000,000 ns of effect time,
        // while a clip at 30 fps begins at frame 45 with startNs at 0. The clip's part waits until
        // the playback exists, which knows the rate.
        if (info.isClip) {
            startNs = 0;
        } else {
            startNs = static_cast<int64_t>(std::llround(options.time.value_or(0.0) * 1e9));
        }

        window = Window::Open(Title(info), kWindowWidth, kWindowHeight);
        // GL answers this query only with a current context, so it comes after the window and
        // before an output of this size is made.
        CheckGLLimits();
        drawer = std::make_unique<ViewDrawer>();
        effect = std::make_unique<LiveEffect>(plugin, std::move(settings), options.renderer);
        effect->Resize(size);
        controls.renderer = effect->RendererName();
        playback = std::make_unique<Playback>(std::move(input), size, fit);
        if (info.isClip && options.time) originFrame = playback->FrameAt(*options.time);
        // Set again here so that the time spent opening the window and the input does not count as
        // played.
        clockStart = Clock::now();

        controls.presetPath = options.savePreset.empty() ? DefaultPresetName(inputPath) : options.savePreset;
        controls.about = About();
        RefreshInput();
    }

    // The screenshot is written after one whole pass, because it is that pass which renders the
    // effect's output.
    int Run() {
        while (!window->ShouldClose()) {
            Frame();
            if (!options.screenshot.empty()) {
                WriteScreenshot();
                break;
            }
        }
        if (options.stats) PrintStats();
        return 0;
    }

private:
    std::string Title(const SourceInfo& info) const {
        return NameOf(info.name) + ", " + Describe(size) + " - corvane-preview";
    }

    std::string About() const {
        const auto info = plugin.Plugin().Info();
        std::string about = info ? info->name : "the effect";
        for (const host::ParameterDescription& parameter : plugin.Parameters()) {
            // rfind with position 0 can match at the start only, so this tests for the prefix. The
            // first element's name of such a parameter is added to the text.
            if (parameter.name.rfind(".about", 0) == 0 && !parameter.elements.empty()) {
                about += " " + parameter.elements.front().name;
            }
        }
        return about;
    }

    void CheckGLLimits() const {
        int maxTexture = 0, maxViewport[2] = {0, 0};
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
        glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
        // There is one texture limit for both sides but a viewport limit for each, and the lower
        // one counts. With 16384 for textures and 8192 by 16384 for the viewport, an output 9000
        // pixels wide is refused.
        const int maxWidth = std::min(maxTexture, maxViewport[0]), maxHeight = std::min(maxTexture, maxViewport[1]);
        if (size.width > maxWidth || size.height > maxHeight) {
            UsageError("--size " + Describe(size) + " is beyond the GL limit of " + std::to_string(maxWidth) + "x" +
                       std::to_string(maxHeight));
        }
    }

    // What the controls show of the input and the output.
    void RefreshInput() {
        const SourceInfo& info = playback->Info();
        controls.inputName = info.name;
        controls.inputFacts = InputFacts(info, *playback);
        // Built again from the presets, so that the entry for an earlier input's size does not
        // stay in the list.
        controls.sizes = kSizePresets;
        controls.sizes.push_back({"input", {info.displayWidth, info.displayHeight}});
        // A size from the command line gets an entry of its own when none listed equals it:
        // 1080x1080 is found as 1:1 and adds nothing.
        if (options.size.Given() && std::none_of(controls.sizes.begin(), controls.sizes.end(), [&](const SizeChoice& c) {
                return SameSize(c.size, options.size);
            })) {
            controls.sizes.push_back({"--size", options.size});
        }
        controls.sizeChoice = 0;
        // The last match wins. For a 1920x1080 input shown at that size, both entry 0 and the
        // input's own entry 4 match, and 4 is chosen.
        for (size_t i = 0; i < controls.sizes.size(); ++i) {
            if (SameSize(controls.sizes[i].size, size)) controls.sizeChoice = static_cast<int>(i);
        }
        controls.fit = fit;
        window->SetTitle(Title(info));
    }

    // Seconds since this object was made, on a steady clock, so that a change of the system's time
    // disturbs neither the marks on changed rows nor the measured rates.
    double Now() const { return std::chrono::duration<double>(Clock::now() - started).count(); }

    // The frame the clock is at: where it was started, plus the time since, around the loop.
    int64_t CurrentFrame() const {
        if (!playing) return originFrame;
        // For a clip of 300 frames at 30 fps the loop lasts 10 s. Started at frame 270, which is 9
        // s in, the clock stands at 11.5 s after 2.5 s more, wraps to 1.5 s and gives frame 45.
        const double loop = playback->TimeOf(playback->FrameCount());
        const double elapsed = std::chrono::duration<double>(Clock::now() - clockStart).count();
        return playback->FrameAt(std::fmod(playback->TimeOf(originFrame) + elapsed, loop));
    }

    // Moves the clock without starting or stopping it: a playing preview goes on from this frame,
    // a paused one shows it.
    void HoldAt(int64_t frame) {
        const int64_t count = playback->FrameCount();
        // The remainder of a negative number is negative in C++, so the count is added and the
        // remainder taken again. A step back from frame 0 of 300 gives -1, then 299, the last
        // frame. The count is at least 1, so there is no division by zero.
        originFrame = ((frame % count) + count) % count;
        clockStart = Clock::now();
    }

    // Worked out from the frame's number and not from the clock, so that a frame gets the same
    // effect time on each round of the loop, however late it is drawn.
    int64_t EffectTimeNs(int64_t frame) const {
        const Rational rate = playback->Rate();
        return FrameTimeNs(frame, rate.num, rate.den, startNs);
    }

    // The panel is built and its requests carried out before Show, so that a change made there is
    // rendered in the same pass. The playback bar comes after Show, which fills in the frame
    // number and times of the controls.
    void Frame() {
        // A picture whose effect does not animate counts as idle even while it plays, since time
        // alone changes nothing in it.
        const bool idle = !playing || (!playback->IsClip() && !effect->Animates());
        window->HandleEvents(idle ? kIdleWaitSeconds : 0.0);
        const std::vector<std::string> dropped = window->TakeDroppedFiles();
        // When several files are dropped at once, the first is opened and the others are ignored.
        if (!dropped.empty()) Open(dropped.front());

        // Keys first, so that the panel and the view of this frame both show what they changed.
        RefreshRows();
        ControlsRequests keyRequests;
        ApplyKeys(window->TakeKeys(), controls, keyRequests);
        CarryOut(keyRequests);
        NoteEffectChanges();
        // Filled a second time because the keys may have changed values, and the effect may have
        // answered with changes that now need their marks.
        RefreshRows();

        const StageTimer panelTimer;
        window->BeginFrame();
        int unitWidth = 0, unitHeight = 0, pixelWidth = 0, pixelHeight = 0;
        window->UnitSize(unitWidth, unitHeight);
        window->PixelSize(pixelWidth, pixelHeight);
        ControlsRequests requests;
        const UnitRect left = BuildPanel(controls, requests, unitWidth, unitHeight);
        CarryOut(requests);
        // Includes carrying out the panel's requests, so a new output size picked there is charged
        // to the controls.
        panelTimer.AddTo(stages.controls);
        Show(CurrentFrame());

        const StageTimer barTimer;
        ControlsRequests playbackRequests;
        const UnitRect area = BuildPlaybackBar(controls, playbackRequests, left);
        CarryOut(playbackRequests);  // for the next frame
        barTimer.AddTo(stages.controls);
        // Pixels for one unit of the window's layout, 2 where 1280 units cover 2560 pixels. A
        // window without extent gives 1 instead of a division by zero.
        const double sx = unitWidth > 0 ? static_cast<double>(pixelWidth) / unitWidth : 1.0;
        const double sy = unitHeight > 0 ? static_cast<double>(pixelHeight) / unitHeight : 1.0;
        // The layout counts y downwards from the top, GL upwards from the bottom. In a window 1520
        // pixels high at scale 2, an area from unit 0 to unit 700 ends 1400 pixels down, so its
        // lower edge is at GL y 120.
        const PixelRect view{static_cast<int>(area.x * sx),
                             static_cast<int>(pixelHeight - (area.y + area.height) * sy),
                             static_cast<int>(area.width * sx), static_cast<int>(area.height * sy)};
        const PixelRect shown = FitInside(size.width, size.height, view);
        LiveEffect::ViewTexture texture{0, size.width, size.height};
        // With the CPU renderer the canvas texture is made in Show while the input view is on.
        // When the view was switched on after Show there may be no texture yet, and the effect's
        // picture is drawn for this pass.
        if (controls.before && canvasTexture) {
            texture.handle = canvasTexture->Handle();
        } else {
            const StageTimer uploadTimer;
            texture = effect->ForView(shown.width, shown.height);
            FinishStage(stages.upload, uploadTimer);
        }
        const StageTimer viewTimer;
        drawer->Draw(texture.handle, texture.width, texture.height, shown, pixelWidth, pixelHeight);
        FinishStage(stages.view, viewTimer);
        const StageTimer drawControlsTimer;
        window->DrawControls();
        FinishStage(stages.controls, drawControlsTimer);
        const StageTimer presentTimer;
        window->Present();
        FinishStage(stages.present, presentTimer);
        ++stages.drawn;
        // Collects what the effect changed in answer to the panel, the bar or the render. The
        // message and marks appear on the next pass.
        NoteEffectChanges();
    }

    // With --stats the GL's work is waited for at the end of each stage, so that each stage is
    // charged with its own (a software GL does it when the frame is shown otherwise).
    void FinishStage(StageTime& stage, const StageTimer& timer) {
        if (options.stats) glFinish();
        timer.AddTo(stage);
    }

    // The frame on its canvas in the input texture, and through the effect when anything that
    // the effect's picture depends on changed.
    void Show(int64_t frame) {
        const host::Image* canvas = nullptr;
        const StageTimer decodeTimer;
        try {
            canvas = &playback->Canvas(frame);
            decodeTimer.AddTo(stages.decode);
        } catch (const Failure& failure) {
            // Playback stops at the start and the picture rendered last stays on view. With
            // `playing` off the loop also waits between passes instead of running on at full
            // speed.
            Status(failure.what(), true);
            playing = false;
            originFrame = 0;
            return;
        }
        // Reported once for an input, or the message would overwrite later ones on every pass.
        // Opening another file clears the flag.
        if (const std::optional<std::string>& problem = playback->Problem(); problem && !problemShown) {
            Status(*problem, true);
            problemShown = true;
        }
        // Fetching the frame may have reached the end of a clip that is shorter than it said. If
        // 300 frames were expected, 285 was asked for and the clip ended after 280, the frame on
        // the canvas is 279.
        if (frame >= playback->FrameCount()) frame = playback->FrameCount() - 1;
        // The canvas goes into its texture where the GL draws from it: the effect, or the view of
        // the input alone.
        if (effect->DrawsFromTexture() || controls.before) {
            const StageTimer uploadTimer;
            UploadCanvas(*canvas, frame);
            FinishStage(stages.upload, uploadTimer);
        }
        controls.frame = frame;
        controls.frameCount = playback->FrameCount();
        controls.seconds = playback->TimeOf(frame);
        controls.loopSeconds = playback->TimeOf(playback->FrameCount());
        controls.playing = playing;
        // Written again with each frame, because the number of frames can change when the clip's
        // end is read.
        controls.inputFacts = InputFacts(playback->Info(), *playback);

        CountShown(frame);
        // A still picture without animation looks the same at every moment.
        const bool moves = playback->IsClip() || effect->Animates();
        controls.moving = moves;
        if (controls.before) return;  // the effect catches up when it is shown again
        // A picture that does not move keeps the time it was last rendered at; -1 means that
        // nothing has been rendered yet. Otherwise the loop's return to its start would be an
        // earlier moment, for which the effect needs a new instance.
        const int64_t timeNs = moves || renderedTimeNs < 0 ? EffectTimeNs(frame) : renderedTimeNs;
        // The revision covers changed parameters, the generation a new size, fit or input. Without
        // the generation, a file opened while frame 0 was on show could have the same time and
        // frame as the old one and would not be rendered.
        const bool changed = timeNs != renderedTimeNs || frame != renderedFrame || effect->Revision() != renderedRevision ||
                             canvasGeneration != renderedGeneration;
        if (!changed) return;
        const StageTimer effectTimer;
        // The texture may be null with the CPU renderer, which draws from the canvas's pixels.
        effect->Render(*canvas, canvasTexture.get(), timeNs);
        FinishStage(stages.effect, effectTimer);
        ++stages.rendered;
        renderedTimeNs = timeNs;
        renderedFrame = frame;
        renderedRevision = effect->Revision();
        renderedGeneration = canvasGeneration;
    }

    void UploadCanvas(const host::Image& canvas, int64_t frame) {
        // A new generation may have another size, and glTexSubImage2D can only write inside
        // storage that exists, so the texture is made anew. Within a generation just a clip's
        // frames are written over it; a picture's canvas stays the same.
        if (!canvasTexture || canvasGeneration != uploadedGeneration) {
            canvasTexture = std::make_unique<host::Texture>(canvas);
            uploadedGeneration = canvasGeneration;
            uploadedFrame = frame;
        } else if (playback->IsClip() && frame != uploadedFrame) {
            glBindTexture(GL_TEXTURE_2D, canvasTexture->Handle());
            // A row of four-byte pixels is a multiple of 4 bytes long, so this alignment expects
            // no padding between rows.
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, canvas.width, canvas.height, GL_RGBA, GL_UNSIGNED_BYTE,
                            canvas.rgba.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            uploadedFrame = frame;
        }
    }

    // Frames of the input shown in the last second: the rate the machine keeps up with.
    void CountShown(int64_t frame) {
        const double now = Now();
        // Drawing the same frame again does not count, so the rate tells how many different frames
        // were seen.
        if (frame != lastShownFrame) {
            shown.push_back(now);
            // Frames reached by a seek or a step while paused are left out of the statistics,
            // which measure playing.
            if (playing) {
                if (stages.shown == 0) stages.firstShown = now;
                stages.lastShown = now;
                ++stages.shown;
            }
        }
        lastShownFrame = frame;
        while (!shown.empty() && shown.front() < now - 1.0) shown.pop_front();
        // The queue covers exactly one second, so its length is the rate: 24 entries mean 24
        // frames a second.
        controls.shownFps = static_cast<double>(shown.size());
    }

    void RefreshRows() {
        const double now = Now();
        controls.rows.clear();
        for (const host::ParameterDescription& parameter : effect->Parameters()) {
            ParameterRow row;
            // Points into the plugin's own list of parameters, so the rows are valid as long as
            // the plugin is.
            row.parameter = &parameter;
            if (!IsHostOnly(parameter)) {
                row.value = effect->Value(parameter.index);
                if (parameter.type == ffgl::kTypeStandard) row.display = effect->Display(parameter.index);
                const auto changed = changedAt.find(parameter.index);
                // Entries stay in the map and their age decides: a change noted at 10.0 s is
                // marked until just before 12.5 s.
                row.changedByEffect = changed != changedAt.end() && now - changed->second < kEffectChangeShown;
            }
            controls.rows.push_back(row);
        }
    }

    // Taking the changes empties the effect's list, so each is noted once although this runs twice
    // in a pass. The status has room for one message, so of several changes the last one taken
    // stays readable.
    void NoteEffectChanges() {
        for (uint32_t index : effect->TakeEffectChanges()) {
            changedAt[index] = Now();
            for (const host::ParameterDescription& parameter : effect->Parameters()) {
                if (parameter.index != index) continue;
                Status("The effect set " + parameter.name + " to " + ValueText(parameter, effect->Value(index)), false);
            }
        }
    }

    // Requests that come together are applied in this order: a reset overrides the values sent
    // with it, and a new fit uses the size chosen just before.
    void CarryOut(const ControlsRequests& requests) {
        for (const auto& [index, value] : requests.values) effect->Set(index, value);
        if (requests.reset) {
            effect->Reset();
            Status("Every parameter is back at its default", false);
        }
        if (requests.toggleBefore) controls.before = !controls.before;
        if (requests.togglePlay) {
            // The frame has to be read before `playing` changes, because a paused clock answers
            // with the old origin. On resuming, the origin stands and just the clock restarts, so
            // the pause does not count as played.
            if (playing) HoldAt(CurrentFrame());
            playing = !playing;
            clockStart = Clock::now();
        }
        if (requests.seek) HoldAt(*requests.seek);
        if (requests.step != 0) {
            // Read while the clock may still run, so that the step counts from the frame on show
            // and not from where playing began.
            const int64_t frame = CurrentFrame();
            playing = false;
            HoldAt(frame + requests.step);
        }
        if (requests.sizeChoice && *requests.sizeChoice < static_cast<int>(controls.sizes.size())) {
            SetOutput(controls.sizes[*requests.sizeChoice].size, fit);
        }
        if (requests.fit) SetOutput(size, *requests.fit);
        if (requests.savePreset) SavePreset();
        if (requests.copyCommand) CopyCommand();
        if (requests.quit) window->RequestClose();
    }

    void SetOutput(Size newSize, Fit newFit) {
        // Taken before the rebuilding, which can be slow for a clip, and held again afterwards, so
        // that playing goes on from this frame instead of jumping ahead by the time it took.
        const int64_t frame = CurrentFrame();
        // A new fit alone leaves the effect's instance as it is, but the canvas is placed again in
        // either case.
        if (!SameSize(newSize, size)) effect->Resize(newSize);
        size = newSize;
        fit = newFit;
        playback->SetCanvas(size, fit);
        ++canvasGeneration;
        HoldAt(frame);
        RefreshInput();
    }

    void Open(const std::string& path) {
        try {
            OpenedInput opened = OpenInput(NameInput(path), kDefaultSequenceRate);
            const bool numbered = opened.info.sequence;
            // Built completely before it replaces the playback in use, so that a file that cannot
            // be read leaves the present input playing.
            auto next = std::make_unique<Playback>(std::move(opened), size, fit);
            playback = std::move(next);
            sequence = numbered;
        } catch (const Failure& failure) {
            Status(failure.what(), true);
            return;
        }
        inputPath = path;
        // The start time from the command line belongs to the first input; a file opened later
        // begins at zero.
        startNs = 0;
        problemShown = false;
        ++canvasGeneration;
        HoldAt(0);
        if (options.savePreset.empty()) controls.presetPath = DefaultPresetName(inputPath);
        RefreshInput();
        Status("Opened " + path, false);
    }

    RenderView CurrentView() const {
        RenderView view;
        view.input = inputPath;
        // Points into the playback, so the view has to be used before another file is opened.
        view.info = &playback->Info();
        if (sequence) view.sequenceRate = options.fps;
        view.size = size;
        view.fit = fit;
        view.settings = effect->Settings();
        // The time matters just for a picture that the effect moves; a still one looks the same at
        // every moment.
        if (!playback->IsClip() && effect->Animates()) view.pictureTimeNs = EffectTimeNs(CurrentFrame());
        return view;
    }

    void CopyCommand() {
        const std::string command = RenderCommandLine(CurrentView(), plugin.Parameters());
        window->SetClipboard(command);
        std::printf("%s\n", command.c_str());
        // Flushed at once, so that a program reading from a pipe gets the line while the preview
        // is still running.
        std::fflush(stdout);
        Status("Copied: " + command, false);
    }

    void SavePreset() {
        const std::string path = controls.presetPath;
        if (path.empty()) {
            Status("Name the preset file first", true);
            return;
        }
        if (WouldReplace(path, inputPath)) {
            Status("The preset would replace the input " + inputPath + ": name it otherwise", true);
            return;
        }
        // A file this preview did not write, and was not told to, is replaced only when asked twice.
        const bool ours = path == options.savePreset || saved.count(path) > 0;
        // The first Save to such a file stores its path and stops; a second with the same path
        // goes through. Changing the name in between makes the question come again.
        if (Exists(path) && !IsFolder(path) && !ours && replaceAsked != path) {
            replaceAsked = path;
            Status(path + " exists: Save again to replace it", true);
            return;
        }
        try {
            std::unique_ptr<PendingFile> file = PreparePreset(path, effect->Settings(), plugin.Parameters());
            file->Commit();
        } catch (const Failure& failure) {
            Warn(failure.what());
            Status(failure.what(), true);
            return;
        }
        // From now on the file counts as the preview's own, and later saves to this path replace
        // it without asking.
        saved.insert(path);
        replaceAsked.clear();
        std::printf("%s\n", path.c_str());
        std::fflush(stdout);
        Status("Saved the preset " + path, false);
    }

    // One line on standard error: the rate the frames were shown at while playing, and where a
    // frame's time went.
    void PrintStats() const {
        const double span = stages.lastShown - stages.firstShown;
        // Between n frames there are n - 1 gaps: 31 frames with 1.0 s from first to last make 30 a
        // second. Fewer than two frames give no rate, so 0 is reported.
        const double rate = stages.shown > 1 && span > 0.0 ? (stages.shown - 1) / span : 0.0;
        char text[256];
        std::snprintf(text, sizeof text,
                      "shown %lld frames in %.2f s, %.1f a second (the input's rate %.3g); drawn %lld times, the "
                      "effect rendered %lld; ",
                      static_cast<long long>(stages.shown), span, rate, playback->Rate().Value(),
                      static_cast<long long>(stages.drawn), static_cast<long long>(stages.rendered));
        std::string line = text;
        auto stage = [&](const char* name, const StageTime& time, int64_t count) {
            const double frames = static_cast<double>(std::max<int64_t>(count, 1));
            std::snprintf(text, sizeof text, "%s %.2f ms (CPU %.2f ms)", name, time.seconds * 1e3 / frames,
                          time.cpu * 1e3 / frames);
            return std::string(text);
        };
        // The effect is divided by the frames it rendered and the other stages by the frames
        // drawn, since a pass without changes skips the render. With 100 drawn, 40 rendered and
        // 0.2 s in the effect, a rendered frame took 5 ms.
        line += "a frame drawn: " + stage("decode", stages.decode, stages.drawn) + ", " +
                stage("upload", stages.upload, stages.drawn) + ", " + stage("view", stages.view, stages.drawn) + ", " +
                stage("controls", stages.controls, stages.drawn) + ", " +
                stage("present", stages.present, stages.drawn) +
                "; a frame rendered: " + stage("effect", stages.effect, stages.rendered) + " on " + controls.renderer;
        Note(line);
    }

    void WriteScreenshot() {
        host::Image frame;
        // Read from the effect at the full output size, so the window's size and its controls do
        // not enter the picture.
        effect->ReadOutput(frame);
        // The frame's rows run from the bottom up, a PNG's from the top down, so they are
        // reordered before encoding.
        const std::vector<uint8_t> png = EncodePng(ToFileOrder(frame), false);
        PendingFile file(options.screenshot);
        WriteFileBytes(file.TemporaryPath(), png, options.screenshot);
        file.Commit();
        std::printf("%s\n", options.screenshot.c_str());
        std::fflush(stdout);
    }

    void Status(const std::string& text, bool error) {
        controls.status = text;
        controls.statusIsError = error;
    }

    const PreviewOptions& options;
    EffectPlugin& plugin;
    std::string inputPath;
    bool sequence = false;  // the input is a numbered sequence
    Size size;
    Fit fit = Fit::Contain;
    int64_t startNs = 0;

    // The window first: it holds the GL context, which everything after it needs until it goes.
    std::unique_ptr<Window> window;
    std::unique_ptr<ViewDrawer> drawer;
    std::unique_ptr<LiveEffect> effect;
    std::unique_ptr<Playback> playback;
    std::unique_ptr<host::Texture> canvasTexture;

    const Clock::time_point started = Clock::now();
    bool playing = true;
    Clock::time_point clockStart;
    int64_t originFrame = 0;

    // The first is raised with each new size, fit or input; the other two hold its value at the
    // last texture made and the last render, and a difference means that work is out of date.
    uint64_t canvasGeneration = 0, uploadedGeneration = 0, renderedGeneration = 0;
    int64_t uploadedFrame = -1, renderedFrame = -1, renderedTimeNs = -1;
    uint64_t renderedRevision = 0;
    bool problemShown = false;
    // Moments in seconds of Now(), oldest first, at which a different frame came on show.
    std::deque<double> shown;
    int64_t lastShownFrame = -1;

    // What each stage took over the run, for --stats.
    struct {
        StageTime decode, upload, effect, view, controls, present;
        int64_t drawn = 0, rendered = 0;
        int64_t shown = 0;  // frames of the input shown while playing
        double firstShown = 0, lastShown = 0;
    } stages;

    ControlsState controls;
    std::map<uint32_t, double> changedAt;
    std::set<std::string> saved;
    std::string replaceAsked;
};

}  // namespace

// The plugin is made before the preview and so is destroyed after it, as the preview's reference
// to it requires. Conflicting paths are refused before the input is opened.
int RunPreview(const PreviewOptions& options) {
    EffectPlugin plugin(options.plugin.empty() ? DefaultPluginPath() : options.plugin);
    std::vector<ParameterSetting> settings = plugin.Resolve(options.settings);
    if (std::optional<std::string> warning = plugin.StillAnimationWarning(settings)) Warn(*warning);
    if (WouldReplace(options.screenshot, options.input)) {
        UsageError("the screenshot would replace its own input " + options.input);
    }
    if (WouldReplace(options.savePreset, options.input)) {
        UsageError("the preset would replace its own input " + options.input);
    }
    OpenedInput input = OpenInput(NameInput(options.input), options.fps.value_or(kDefaultSequenceRate));
    // Whether the input is a numbered sequence is known once it has been opened, so a rate that
    // does not apply is refused here and not with the other options.
    if (options.fps && !input.info.sequence) {
        UsageError("--fps is for numbered image sequences; " + input.info.name +
                   (input.info.isClip ? " keeps its own frame rate" : " is a picture"));
    }
    Preview preview(options, plugin, std::move(settings), std::move(input));
    return preview.Run();
}

}  // namespace corvanecli
