// PNG stills, PNG sequences and raw frames.
#include <stb/stb_image_write.h>
#include <unistd.h>

#include "tools/common/sinks/Sink.h"
#include "tools/common/system/Failure.h"
#include "tools/common/system/Files.h"

namespace corvanecli {

namespace {

// Turns rendered frames into PNG bytes or raw RGBA and sends them to files or standard output. The
// sinks pass each frame through ToFileOrder, which makes the colours straight and puts the top row
// first, and the two PNG sinks then call EncodePng. The still keeps its encoded bytes until
// Finish, the sequence writes a temporary file per frame and commits them together, and raw frames
// go out during Write.
void AppendBytes(void* context, void* data, int size) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(context);
    const auto* begin = static_cast<const uint8_t*>(data);
    bytes->insert(bytes->end(), begin, begin + size);
}

class PngStillSink : public FrameSink {
public:
    explicit PngStillSink(std::string path) : path(std::move(path)) {
        // The parameter shadows the member and has already been moved from, so this-> is needed to
        // read the path. For "-" pending stays null, which is how Finish knows to use standard
        // output.
        if (this->path != "-") pending = std::make_unique<PendingFile>(this->path);
    }
    // Encodes at once and replaces the earlier bytes, so after several calls only the last frame
    // is written.
    void Write(const Pixels& frame) override { bytes = EncodePng(ToFileOrder(frame), false); }
    void Finish() override {
        if (!pending) {
            WriteAll(STDOUT_FILENO, bytes.data(), bytes.size(), "standard output");
            return;
        }
        WriteFileBytes(pending->TemporaryPath(), bytes, path);
        pending->Commit();
    }
    std::string Where() const override { return path == "-" ? "standard output" : path; }

private:
    std::string path;
    std::unique_ptr<PendingFile> pending;
    std::vector<uint8_t> bytes;
};

class PngSequenceSink : public FrameSink {
public:
    explicit PngSequenceSink(const std::string& pattern) : sequence(pattern) {}
    void Write(const Pixels& frame) override {
        // Read once, so the temporary path and the final name refer to the same frame.
        const int number = sequence.Count();
        WriteFileBytes(sequence.TemporaryPathOf(number), EncodePng(ToFileOrder(frame), false),
                  FrameFileName(sequence.Pattern(), number));
    }
    void Finish() override { sequence.Commit(); }
    std::string Where() const override { return sequence.Pattern(); }

private:
    PendingSequence sequence;
};

class RawFrameSink : public FrameSink {
public:
    void Write(const Pixels& frame) override {
        const host::Image straight = ToFileOrder(frame);
        WriteAll(STDOUT_FILENO, straight.rgba.data(), straight.rgba.size(), "standard output");
    }
    void Finish() override {}
    std::string Where() const override { return "standard output"; }
};

}  // namespace

host::Image ToFileOrder(const host::Image& premultipliedBottomUp) {
    return host::FlipRows(host::Unpremultiply(premultipliedBottomUp));
}

host::Image ToFileOrder(const Pixels& premultipliedBottomUp) {
    // The bytes are copied unconverted below, so 16-bit channels or 4:2:0 planes would be misread
    // as four-byte pixels.
    if (premultipliedBottomUp.layout != PixelLayout::Rgba8) RunError("a PNG holds 8-bit RGBA here");
    host::Image picture;
    picture.width = premultipliedBottomUp.width;
    picture.height = premultipliedBottomUp.height;
    picture.rgba = premultipliedBottomUp.bytes;
    return ToFileOrder(picture);
}

std::vector<uint8_t> EncodePng(const host::Image& picture, bool opaque) {
    const int channels = opaque ? 3 : 4;
    std::vector<uint8_t> packed;
    const uint8_t* data = picture.rgba.data();
    if (opaque) {
        packed.reserve(static_cast<size_t>(picture.width) * picture.height * 3);
        // Drops each fourth byte without blending, so two pixels shrink from 8 bytes to 6.
        for (size_t i = 0; i < picture.rgba.size(); i += 4) packed.insert(packed.end(), &data[i], &data[i + 3]);
        data = packed.data();
    }
    std::vector<uint8_t> bytes;
    // The last argument is the row stride; rows have no padding, so a 1920-pixel row takes 5760
    // bytes when opaque and 7680 with alpha.
    if (!stbi_write_png_to_func(AppendBytes, &bytes, picture.width, picture.height, channels, data,
                                picture.width * channels)) {
        RunError("cannot encode a PNG picture of " + std::to_string(picture.width) + "x" +
                 std::to_string(picture.height) + " pixels");
    }
    return bytes;
}

std::unique_ptr<FrameSink> MakePngStillSink(const std::string& path) { return std::make_unique<PngStillSink>(path); }
std::unique_ptr<FrameSink> MakePngSequenceSink(const std::string& pattern) {
    return std::make_unique<PngSequenceSink>(pattern);
}
std::unique_ptr<FrameSink> MakeRawFrameSink() { return std::make_unique<RawFrameSink>(); }

}  // namespace corvanecli
