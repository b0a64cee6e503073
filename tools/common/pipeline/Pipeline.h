// The render pipeline: four stages on threads of their own, joined by small bounded queues, so
// that the slowest stage sets the pace and the others work meanwhile.
//
//   decode       the source hands out the next frame, placed (ffmpeg decodes clips in a process
//                of its own)
//   upload       the placed picture goes into one of a few input textures, in a GL context that
//                shares its objects with the effect's
//   effect       the plugin renders the frame at its moment of effect time; read back (for an
//                H.264 encoder, packed into 4:2:0 planes by the GL first). Or the CPU renderer
//                draws it (CpuEffect): then there is no GL at all, no upload and no read-back,
//                and the frame goes on as the GL's read-back would give it. Or, for an opaque
//                picture into a 4:2:0 encoder, the frames stay in the encoder's own format from
//                decoder to encoder: the source hands out the picture's Y'CbCr planes and the CPU
//                renderer draws the output's planes from them (PipelineJob::planes).
//   encode       the sink writes the frame (ffmpeg encodes videos in a process of its own)
//
// Pixels move through pixel buffer objects, two for each direction, so that the upload of the next
// frame and the read-back of the one before overlap the frame that renders: no stage waits for the
// GPU to finish a frame it is not using.
//
// The effect stage runs on the calling thread, whose GL context must be current. The upload stage
// has a thread and a context of its own (PipelineJob::uploadContext) where a GPU draws. Between the
// two contexts, which share their objects, the hand-over rule is:
//   - An object goes from one context to the other only behind a fence: the giving context makes
//     it after its last command on the object and flushes, the taking context waits on it
//     (glWaitSync) before its first. So the input textures go to the upload context when made and
//     each time the effect has read them, and to the effect's context each time they are filled.
//     The fence is deleted by the context that waited on it (by the effect's when never taken).
//   - Pixel buffers are never handed over: each pair belongs to one context, and a buffer is mapped
//     and unmapped within one step, before the fence of its frame, so no mapping outlives a
//     hand-over.
//   - An object is deleted in the context that made it, once no context uses it any more: the
//     upload context's commands are complete (glFinish) before its thread ends, and the textures
//     are deleted after that, by the effect's context.
// Where the device draws in software (Mesa's llvmpipe) there is no upload context: the effect's
// thread uploads each frame itself, in its own context. Whenever a buffer or texture is mapped,
// llvmpipe looks through the command lists of every context on the device without their owners'
// locks, while an owner that starts its next list frees the last one's: two contexts at work on
// two threads race inside the driver, however well they fence their objects (the one crash of the
// tool seen under load, with two contexts, was inside swrast_dri.so).
// tests/drivers/SharedContextUploads.cpp does what the pipeline did with two contexts, and nothing
// else, for the driver alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "host/GLContext.h"
#include "tools/common/cpu/CpuEffect.h"
#include "tools/common/effect/Effect.h"
#include "tools/common/pipeline/YuvPacker.h"
#include "tools/common/placement/Placement.h"
#include "tools/common/sinks/Sink.h"
#include "tools/common/sources/Source.h"

namespace corvanecli {

struct PipelineJob {
    FrameSource* source = nullptr;
    EffectInstance* effect = nullptr;
    CpuEffect* cpuEffect = nullptr;            // instead of effect: drawn by the CPU, no GL needed
    FrameSink* sink = nullptr;
    // Shares objects with the current context; uploads on a thread of their own in it (GL only). None:
    // the effect's thread uploads, in its context (software devices).
    host::GLContext* uploadContext = nullptr;
    PlacedRect area;                           // where the source's placed pictures go on the canvas
    int outputWidth = 0;                       // canvas and output size
    int outputHeight = 0;
    int textureWidth = 0;                      // input texture allocation, at least the canvas
    int textureHeight = 0;
    bool deep = false;                         // 16 bits a channel through RGBA16F textures (HDR)
    bool pixelBuffers = true;                  // transfers through pixel buffer objects; else direct
    // Frames for an 8-bit 4:2:0 encoder, packed into their planes by the GL (YuvPacker::Fits
    // must hold for the output size); else RGBA.
    std::optional<YuvCoding> packYuv;
    // Frames in the encoder's own format (CPU renderer only): the source's placed pictures are
    // Y'CbCr planes in this format, and the frames handed to the sink 4:2:0 planes in its coding.
    std::optional<PlaneFormat> planes;
    Rational frameRate;                        // frame k is rendered at startNs + k / frameRate
    int64_t startNs = 0;
};

// What one stage took: seconds of work (not waiting for its neighbours) and the CPU time it
// used, on the stage's own thread and in a child process where it has one.
struct StageTime {
    double seconds = 0.0;
    double cpu = 0.0;
    double externalCpu = 0.0;  // the decoder's or the encoder's ffmpeg
};

struct StageTimes {
    StageTime decode;
    StageTime upload;
    StageTime effect;    // the CPU of the GL driver's own threads included (a software renderer's)
    StageTime readBack;
    StageTime encode;
    double wall = 0.0;   // the whole run
    double cpu = 0.0;    // the whole process and its children
};

class Pipeline {
public:
    // Runs the job to its end; throws the first failure of any stage after stopping the others.
    StageTimes Run(const PipelineJob& job);

    // Frames written by the sink so far; may be read from any thread.
    int64_t FramesDone() const { return framesDone.load(); }

private:
    StageTimes RunOnCpu(const PipelineJob& job);

    std::atomic<int64_t> framesDone{0};
};

}  // namespace corvanecli
