// Videos and GIFs, encoded by ffmpeg from the frames it is handed over a pipe.
//
// .mp4 and .mkv: H.264 in 4:2:0; .mov: ProRes 4444 with alpha; .webm: VP9 with alpha; .gif: one
// palette made from the whole clip (the frames wait for it in a lossless file beside the output,
// not in memory). The colours are converted to YUV with the BT.709 matrix for
// HD sizes (BT.601 for smaller ones) and the stream is tagged with it, in limited range, or in
// full range where the input was and the codec keeps it. Frames that keep HDR go out in 10 bits
// with the input's HDR tags: HEVC Main 10 in .mp4 and .mkv, ProRes 4444 in .mov. Pixels are square.
// The input's audio is carried over as it is, re-encoded only where the container cannot hold
// its codec.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tools/common/sinks/Sink.h"
#include "tools/common/sinks/Yuv420.h"
#include "tools/common/sources/Source.h"

namespace corvanecli {

struct VideoFormat {
    std::string container;  // "mp4", "mov", "webm", "mkv" or "gif"
    bool alpha = false;     // the format keeps transparency
    bool evenSize = false;  // 4:2:0 chroma: both sides must be even
    const char* description = "";  // e.g. "H.264 in 4:2:0"
};

// The format for an output path by its extension, or nullopt.
std::optional<VideoFormat> VideoFormatFor(const std::string& path);

// Whether the format carries HDR (10 bits and the tags); .webm and .gif do not here.
bool CarriesHdr(const VideoFormat& format);


struct VideoSettings {
    VideoFormat format;
    int width = 0;
    int height = 0;
    Rational frameRate;
    bool fullRange = false;     // YUV in full range (H.264, VP9), as the input had it
    DynamicRange hdr = DynamicRange::Sdr;  // frames that keep HDR: 16 bits a channel, BT.2020
    // H.264: the encoder takes 4:2:0 planes in the output's coding: frames packed by the GL, or
    // RGBA frames packed here.
    bool yuv420Frames = false;
    int crf = -1;               // H.264, HEVC and VP9; -1 for the encoder's default here
    std::string encoderSpeed;   // x264 preset ("veryfast", "medium", ...); empty for the default
    const SourceInfo* audioFrom = nullptr;  // a clip whose audio streams are carried over
    bool cutAudioToVideo = false;           // the video is shorter than the clip
};

// The matrix a video of this size is coded with: BT.709 for HD and larger, BT.601 below.
bool CodedBt709(int width, int height);
// Whether the encoder of these settings takes its frames as 8-bit 4:2:0 planes (H.264 of SDR
// frames), with `yuv420Frames` then set; and their coding.
bool CanTakeYuv420Frames(const VideoSettings& settings);
YuvCoding Yuv420Coding(const VideoSettings& settings);

std::unique_ptr<FrameSink> MakeVideoSink(const std::string& path, const VideoSettings& settings);

}  // namespace corvanecli
