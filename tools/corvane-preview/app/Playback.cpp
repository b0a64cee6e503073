#include "tools/corvane-preview/app/Playback.h"

#include <algorithm>
#include <cmath>

#include "tools/common/sources/ClipSource.h"
#include "tools/common/system/Failure.h"

namespace corvanecli {

namespace {

// Frames further ahead than this are reached by a seek rather than by decoding the ones between.
constexpr double kLongestSkipSeconds = 2.0;

int64_t ClipFrames(const SourceInfo& info) {
    // Frames at the clip's constant rate, from its start to its end: a clip of a variable rate
    // has more of them than it stores.
    if (info.estimatedFrames > 0) return info.estimatedFrames;
    if (info.frameCount > 0) return info.frameCount;
    if (info.duration > 0.0) return std::max<int64_t>(1, std::llround(info.duration * info.frameRate.Value()));
    return INT64_MAX / 4;  // found at the end
}

}  // namespace

Playback::Playback(OpenedInput opened, Size canvasSize, Fit fit)
    : input(std::move(opened)),
      rate(input.info.isClip ? input.info.frameRate : kPictureRate),
      frameCount(input.info.isClip ? ClipFrames(input.info) : kPictureSeconds * kPictureRate.num / kPictureRate.den) {
    Place(canvasSize, fit);
    if (!input.info.isClip) return;
    Restart(0);
    if (!ReadNext()) RunError("cannot read " + input.info.name + ": it has no frames");
}

Playback::~Playback() = default;

void Playback::Place(Size canvasSize, Fit fit) {
    const SourceInfo& info = input.info;
    placement = PlaceOnCanvas(info.width, info.height, CropRect{}, fit, canvasSize.width, canvasSize.height,
                              info.displayWidth, info.displayHeight);
    canvas = host::Image(canvasSize.width, canvasSize.height);
    if (!info.isClip) {
        Placer::Scratch scratch;
        Placer(info.width, info.height, placement).Place(*input.picture, canvas, scratch);
        decoded = placed = 0;
    }
}

void Playback::SetCanvas(Size canvasSize, Fit fit) {
    Place(canvasSize, fit);
    if (!IsClip()) return;
    // The decoder places the frames, so it starts again, at the frame on show, for the new canvas.
    const int64_t showing = std::max<int64_t>(decoded, 0);
    placed = decoded = -1;
    Restart(showing);
    if (!ReadNext()) RunError("cannot read " + input.info.name + ": it has no frames");
}

int64_t Playback::FrameAt(double seconds) const {
    // A hair over, so that the start of a frame, however it was rounded, belongs to that frame.
    const int64_t frame = static_cast<int64_t>(std::floor(seconds * rate.Value() + 1e-6));
    return std::clamp<int64_t>(frame, 0, frameCount - 1);
}

double Playback::TimeOf(int64_t frame) const { return static_cast<double>(frame) / rate.Value(); }

void Playback::Restart(int64_t frame) {
    decoder.reset();  // the old decoder is stopped before the new one starts
    DecodeSettings settings;
    settings.placement = placement;
    settings.deinterlace = input.info.interlaced;
    settings.firstFrame = frame;
    decoder = std::make_unique<ClipSource>(input.info, settings);
    next = frame;
}

bool Playback::ReadNext() {
    bool more = false;
    try {
        more = decoder->Read(incoming);
    } catch (const Failure& failure) {
        if (decoded < 0) throw;
        problem = failure.what();
    }
    if (!more) {
        // The end: the clip is as long as what was read of it.
        frameCount = std::max<int64_t>(1, next);
        return false;
    }
    std::swap(frame, incoming);
    decoded = next++;
    return true;
}

const host::Image& Playback::Canvas(int64_t wanted) {
    if (!IsClip()) return canvas;
    wanted = std::clamp<int64_t>(wanted, 0, frameCount - 1);
    if (wanted == placed) return canvas;
    const bool behind = wanted < decoded;
    const bool farAhead = wanted - next > static_cast<int64_t>(kLongestSkipSeconds * rate.Value());
    if (behind || farAhead) {
        Restart(wanted);
        if (!ReadNext()) {
            // Nothing there: the clip is shorter than it said. Show its start again.
            Restart(0);
            if (!ReadNext()) RunError("cannot read " + input.info.name + ": it has no frames");
        }
    }
    while (decoded < wanted && ReadNext()) {
    }
    if (placed != decoded) {
        // The picture's area; the rest of the canvas stays transparent.
        const PlacedRect& area = placement.area;
        const size_t rowBytes = frame.RowBytes();
        for (int row = 0; row < area.height && frame.width == area.width; ++row) {
            std::copy_n(frame.bytes.data() + rowBytes * row, rowBytes, canvas.Pixel(area.x, area.y + row));
        }
        placed = decoded;
    }
    return canvas;
}

}  // namespace corvanecli
