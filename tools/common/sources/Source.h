// Where frames come from: a picture, the built-in sample, standard input, a clip or a numbered
// image sequence. Every source hands out its frames placed on the canvas as a host layer places
// them (see placement/Placement.h): only the picture's area, premultiplied, rows bottom-up, ready
// to be uploaded into the effect's input texture.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/Frame.h"

namespace corvanecli {

// A frame rate or other exact fraction.
struct Rational {
    int64_t num = 0;
    int64_t den = 1;

    double Value() const { return den != 0 ? static_cast<double>(num) / static_cast<double>(den) : 0.0; }
    bool Valid() const { return num > 0 && den > 0; }
    std::string Text() const;  // "30000/1001", or "30" when whole
    // Parses "30", "29.97", "30000/1001" or "64:45"; an invalid fraction when the text is none of
    // these, or is more than a million.
    static Rational Parse(const std::string& text);
};

// How pixels in flight are laid out.
enum class PixelLayout {
    Rgba8,   // RGBA, 8 bits a channel, rows bottom-up
    Rgba16,  // RGBA, 16 bits a channel (0 to 65535 for 0 to 1, as GL's unsigned normalised
             // shorts), rows bottom-up: frames that keep HDR
    Yuv420,  // 8-bit 4:2:0 planes, Y then U then V, rows top-down (I420), as an encoder takes them;
             // an odd size has chroma planes of (width + 1) / 2 x (height + 1) / 2
    Yuv444,  // 8-bit planes, Y then U then V, rows top-down, all three of the full size
};

// The Y'CbCr coding of 8-bit planes: BT.709 or BT.601 matrix, limited or full range.
struct YuvCoding {
    bool bt709 = true;
    bool fullRange = false;
};

// Frames in the encoder's own format: opaque pictures handed out as 8-bit Y'CbCr planes in the
// coding the output gets, which the CPU renderer draws on as they are. 4:2:0 where the placed
// picture's chroma lines up with the canvas's (Placement::OnChromaGrid), else 4:4:4.
struct PlaneFormat {
    YuvCoding coding;
    bool subsampled = true;

    PixelLayout Layout() const { return subsampled ? PixelLayout::Yuv420 : PixelLayout::Yuv444; }
    int LumaBlack() const { return coding.fullRange ? 0 : 16; }
};

// Pixels in flight between the stages.
struct Pixels {
    int width = 0;
    int height = 0;
    PixelLayout layout = PixelLayout::Rgba8;
    std::vector<uint8_t> bytes;

    bool Deep() const { return layout == PixelLayout::Rgba16; }
    bool Planar() const { return layout == PixelLayout::Yuv420 || layout == PixelLayout::Yuv444; }
    // Bytes of a row of RGBA pixels.
    size_t RowBytes() const { return static_cast<size_t>(width) * (Deep() ? 8 : 4); }
    // Planes: the size of the chroma planes, and where each plane starts.
    int ChromaWidth() const { return layout == PixelLayout::Yuv420 ? (width + 1) / 2 : width; }
    int ChromaHeight() const { return layout == PixelLayout::Yuv420 ? (height + 1) / 2 : height; }
    uint8_t* Plane(int index);
    const uint8_t* Plane(int index) const;
    // Makes it `w` x `h` in the given layout, keeping its memory where the size allows.
    void Resize(int w, int h, PixelLayout newLayout);
};

struct AudioStream {
    std::string codec;  // ffmpeg's codec name, e.g. "aac", "opus", "pcm_s16le"
};

// How a clip's colours are coded, in ffmpeg's words: read from the clip's tags, or what players
// assume where it has none (BT.709 for HD and larger, BT.601 for smaller pictures).
struct ColourCoding {
    std::string matrix = "bt709";     // bt709, bt601 or bt2020 (ffmpeg's scale filter names)
    bool fullRange = false;           // full range (phones, webcams, MJPEG), else limited (TV)
    std::string primaries = "bt709";  // as ffprobe names them: bt709, bt2020, smpte432, ...
    std::string transfer = "bt709";   // bt709, smpte2084 (PQ), arib-std-b67 (HLG), ...
    bool tagged = false;              // the clip states its matrix itself
};

// The dynamic range a clip's transfer gives it.
enum class DynamicRange { Sdr, Pq, Hlg };

struct SourceInfo {
    std::string name;          // for messages: the path, "standard input" or "the built-in sample"
    std::string path;          // the file or pattern to hand to ffmpeg; empty for pictures in memory
    int width = 0;             // frames as decoded, stood upright (EXIF orientation, a clip's rotation)
    int height = 0;
    int displayWidth = 0;      // the same frames as they are shown: square pixels (a clip's sample
    int displayHeight = 0;     // aspect ratio applied, then its rotation)
    bool isClip = false;       // a video or an image sequence; else a single picture
    bool sequence = false;     // numbered pictures read as one clip
    Rational frameRate;        // clips: the constant rate they are rendered at (see ProbeClip)
    bool variableRate = false; // clips whose frames are not evenly spaced
    double startSeconds = 0.0; // clips: where frame 0 is taken, on the clip's own time line
    double fileStartSeconds = 0.0;  // clips: where the file's time line starts (its earliest stream;
                                    // 1.4 s in MPEG-TS), which ffmpeg's seeks count from
    int64_t frameCount = -1;   // clips: the stored frames as the container counts them (as the packets
                               // do where it states no length), -1 when unknown
    // Clips: about how many frames the render makes (duration times frame rate), -1 when unknown.
    int64_t estimatedFrames = -1;
    double duration = 0.0;     // clips: seconds, as stated or else found from the packets; 0 when unknown
    bool seekable = true;      // clips: ffmpeg can seek in it (a raw H.264 or HEVC stream has no times
                               // to seek by: it is read from its start)
    bool hasAlpha = false;     // the frames carry transparency
    std::vector<AudioStream> audio;
    bool decodeVp9Alpha = false;  // VP9 with an alpha channel: only libvpx's decoder keeps it
    ColourCoding colour;          // clips
    DynamicRange range = DynamicRange::Sdr;
    int bitDepth = 8;             // bits per colour sample as stored
    bool interlaced = false;      // clips whose frames are made of two fields
};

class FrameSource {
public:
    virtual ~FrameSource() = default;
    const SourceInfo& Info() const { return info; }

    // The next frame, placed: the picture's area of the canvas, premultiplied, rows bottom-up.
    // False after the last one. Throws a run-time Failure when the input cannot be read, also
    // half way through.
    virtual bool Read(Pixels& placed) = 0;

    // CPU seconds a decoder spent outside this process so far (for the stage timings).
    virtual double ExternalCpuSeconds() const { return 0.0; }

protected:
    SourceInfo info;
};

// A source that hands out one placed picture, `count` times (1 for a still).
class PictureSource : public FrameSource {
public:
    PictureSource(Pixels placed, SourceInfo description, int64_t count);
    bool Read(Pixels& placed) override;

private:
    Pixels picture;
    int64_t remaining;
};

}  // namespace corvanecli
